#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace tessarune::testbench
{
//==============================================================================
/** A channel layout for the main input and output bus that the host can ask for by name. */
struct NamedLayout
{
    juce::String name;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
};

/** Every layout the host knows, "stereo" first. Any thread. */
const std::vector<NamedLayout>& getNamedLayouts();

/** The layout with this name, or nullptr. Any thread. */
const NamedLayout* findNamedLayout (const juce::String& name);

/** The names of all layouts joined with "|", for usage texts. Any thread. */
juce::String getNamedLayoutChoices();
} // namespace tessarune::testbench
