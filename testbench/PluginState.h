#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tessarune::testbench
{
//==============================================================================
/** The plug-in's own state document as it travels inside the state that JUCE's VST3 hosting
    keeps for a DAW: an XML "VST3PluginState" whose "IComponent" child holds, in base64, the bytes
    that the plug-in's component wrote. Reading and writing it goes through getStateInformation
    and setStateInformation of the hosted instance, so everything crosses the module boundary. */
namespace PluginState
{
/** The plug-in's root element inside a block that the host's getStateInformation returned, or
        nullptr when it holds none. Any thread. */
std::unique_ptr<juce::XmlElement> fromHostState (const juce::MemoryBlock& hostState);

/** The host's block with the plug-in's document replaced and everything else (the host's
        wrapping, the wrapper's own bytes after the document) kept; empty when the block holds no
        component bytes. Any thread. */
juce::MemoryBlock replaceInHostState (const juce::MemoryBlock& hostState, const juce::XmlElement& document);

/** The plug-in's root element as it saves it now, or nullptr when its state cannot be read.
        Message thread only. */
std::unique_ptr<juce::XmlElement> read (juce::AudioPluginInstance& instance);

/** Hands the document to the plug-in as a state to restore, keeping the rest of the
        component's bytes (the wrapper's own data after the document) as they are now. False when
        the current state cannot be read. Message thread only. */
bool write (juce::AudioPluginInstance& instance, const juce::XmlElement& document);

/** The bytes the plug-in's component wrote with its document replaced, the wrapper's own bytes
        after it kept. Any thread. */
juce::MemoryBlock withDocument (const juce::MemoryBlock& componentBytes, const juce::XmlElement& document);

/** Reads and rewrites the plug-in's state with the target's root attributes changed, the way a
        project that names the target restores it. Message thread only. */
bool chooseTarget (juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& oscPrefix);

/** The value of the document's PARAM child with this id in its own units, or NaN if there is
        none. Any thread. */
double parameterValue (const juce::XmlElement& document, const juce::String& id);
} // namespace PluginState
} // namespace tessarune::testbench
