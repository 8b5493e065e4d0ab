#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tessarune::soak
{
//==============================================================================
/** The plug-in's own saved state as it crosses the VST3 boundary: JUCE's host wraps the
    component's block (the plug-in's block plus the wrapper's private trailer) as base64 in a
    "VST3PluginState" document. This opens that wrapping to read or change the plug-in's XML,
    and closes it again so the host can hand it back. Message thread. */
class PluginState
{
public:
    /** Reads a block that the host's getStateInformation returned; isValid() says whether it
        held the plug-in's XML. */
    explicit PluginState (const juce::MemoryBlock& hostBlock);

    bool isValid() const noexcept { return xml != nullptr; }

    /** The plug-in's root element; change it in place before wrap(). */
    juce::XmlElement& getXml() { return *xml; }
    const juce::XmlElement& getXml() const { return *xml; }

    /** The host block with the (possibly changed) plug-in XML, ready for setStateInformation. */
    juce::MemoryBlock wrap() const;

    /** The value of the PARAM child with this id in its own units, or nan if there is none. */
    double parameterValue (const juce::String& id) const;

private:
    std::unique_ptr<juce::XmlElement> host;
    std::unique_ptr<juce::XmlElement> xml;
    juce::MemoryBlock trailer;
};
} // namespace tessarune::soak
