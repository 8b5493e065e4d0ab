#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>
#include <vector>

namespace tessarune::bench
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int settleMs = 3000;

/** An instance of the described plug-in, stereo in and out, prepared as a host prepares it; nothing
    on failure, said on stderr. Message thread. */
std::unique_ptr<juce::AudioPluginInstance> createPreparedInstance (juce::VST3PluginFormat& format,
                                                                   const juce::PluginDescription& description);

/** The plug-in in a VST3 bundle, or nothing, said on stderr. */
std::unique_ptr<juce::PluginDescription> findPlugin (juce::VST3PluginFormat& format, const juce::File& bundle);

/** Runs this program again with the arguments; its output's lines, nothing if it did not start. */
juce::StringArray runSelf (const juce::StringArray& arguments);

/** The before and after bundles, in the order they run; an empty bundle is left out. */
std::vector<std::pair<juce::String, juce::String>> buildsToCompare (const juce::String& beforeBundle);
} // namespace tessarune::bench
