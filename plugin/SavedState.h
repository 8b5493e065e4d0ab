#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class TessaruneAudioProcessor;

//==============================================================================
/** Writes and reads the block that the host stores for an instance: the parameter tree as
    XML with the target and the custom settings on its root, in the framework's block layout. */
class SavedState
{
public:
    explicit SavedState (TessaruneAudioProcessor& processor);

    /** Host thread that saves: replaces destData with the instance's state block. */
    void write (juce::MemoryBlock& destData) const;

    /** Host thread that loads: restores the target, the custom settings and the parameter
        values from a block; anything that is not a state block changes nothing. */
    void restore (const void* data, int sizeInBytes);

    /** Host thread that loads: restores from a document already read from a block; nothing
        happens for nullptr or a root of another name. */
    void restore (std::unique_ptr<juce::XmlElement> document);

    /** Any thread: the root element of the document that a state block holds, or nullptr when
        the bytes hold none that may be read: no well-formed UTF-8 XML up to the root's end, a
        document type declaration, nesting deeper than 16 levels, more than 1024 attributes on one
        element, or text over 1 MiB. Bytes after the root are ignored, and so is character data.
        The root's name is not checked here. */
    static std::unique_ptr<juce::XmlElement> readDocument (const void* data, int sizeInBytes);

private:
    TessaruneAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavedState)
};
