#pragma once

#include <juce_core/juce_core.h>

#include <memory>

//==============================================================================
/** The state reader that the plug-in used before it read its state with expat: JUCE's
    XmlDocument behind a hand-written pre-scanner. Kept only to compare the two readers, in
    the tests and the benchmark; the plug-in no longer contains it. */
namespace PreviousStateReader
{
/** The root element of the document that a state block holds, or nullptr, as the previous
    reader gave it. */
std::unique_ptr<juce::XmlElement> readDocument (const void* data, int sizeInBytes);
} // namespace PreviousStateReader
