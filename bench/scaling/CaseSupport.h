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

//==============================================================================
/** What a case's child process starts with: broken pipes ignored (the parent may stop reading),
    the framework up and the plug-in found in its bundle. Message thread. */
class CaseProcess
{
public:
    explicit CaseProcess (const juce::File& bundle);

    /** False when the bundle held no plug-in, said on stderr. */
    bool foundPlugin() const { return description != nullptr; }

    /** A new prepared instance of the plug-in; nothing on failure, said on stderr. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance() { return createPreparedInstance (format, *description); }

private:
    struct BrokenPipesIgnored
    {
        BrokenPipesIgnored();
    };

    const BrokenPipesIgnored brokenPipesIgnored;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::VST3PluginFormat format;
    const std::unique_ptr<juce::PluginDescription> description;

    JUCE_DECLARE_NON_COPYABLE (CaseProcess)
};

/** Runs this program again with the arguments; its output's lines, nothing if it did not start. */
juce::StringArray runSelf (const juce::StringArray& arguments);

/** The before and after bundles, in the order they run; an empty bundle is left out. */
std::vector<std::pair<juce::String, juce::String>> buildsToCompare (const juce::String& beforeBundle);
} // namespace tessarune::bench
