#pragma once

#include "HostLayouts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace tessarune::testbench
{
//==============================================================================
/** One plug-in instance loaded from a VST3 bundle through JUCE's VST3 hosting, so that every
    call crosses the same module boundary that a DAW's calls cross. */
class HostedPlugin
{
public:
    /** A bus as the plug-in declared it, before the host changed anything. */
    struct BusReport
    {
        bool isInput = true;
        int index = 0;
        juce::String name;
        juce::AudioChannelSet defaultLayout;
        bool activeByDefault = false;
        bool enabled = false;
    };

    /** Loads the first plug-in class of the bundle; returns nullptr with the reason in error if that
        fails. Message thread only. */
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, juce::String& error);

    /** Releases the instance before the module goes. Message thread only. */
    ~HostedPlugin();

    /** What the module's factory says about the plug-in. Any thread. */
    const juce::PluginDescription& getDescription() const noexcept { return description; }

    /** The hosted instance, for the calls this class does not wrap. Message thread only. */
    juce::AudioPluginInstance& getInstance() const noexcept { return *instance; }

    /** The buses as they were right after loading. Any thread. */
    const std::vector<BusReport>& getBusesAsLoaded() const noexcept { return busesAsLoaded; }

    /** Enables every bus and gives the main input and output the layout's channel sets; false if the
        plug-in refuses. Call before prepare. Message thread only. */
    bool applyLayout (const NamedLayout& layout);

    /** Activates processing for blocks of at most maximumBlockSize samples. Message thread only. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Deactivates processing. Message thread only. */
    void release();

    /** Processes one block in place, through the plug-in's bypass when asked. The thread that stands
        for the audio thread; this tool uses the message thread. */
    void process (juce::AudioBuffer<float>& buffer, bool bypassed);

    /** The parameters in the host's order, the wrapper's bypass included. Any thread. */
    const juce::Array<juce::AudioProcessorParameter*>& getParameters() const;

    /** The plug-in's own ID of the parameter when the host recognises it, otherwise "vst:" and the
        VST3 parameter number. Any thread. */
    juce::String getParameterId (const juce::AudioProcessorParameter& parameter) const;

    /** The VST3 parameter number that the host sees. Any thread. */
    static juce::uint32 getVst3ParameterNumber (const juce::AudioProcessorParameter& parameter);

    /** The value in the parameter's own units for a normalised value, read from the plug-in's own
        text for it, as a DAW shows it; a switch's text holds no number, so it is taken as off or
        on. Message thread only. */
    static double ownValueOf (const juce::AudioProcessorParameter& parameter, float normalised);

    /** Finds a parameter by the plug-in's own ID, by "vst:" and its VST3 number, or nullptr. Any thread. */
    juce::AudioProcessorParameter* findParameter (const juce::String& id) const;

    /** True for the parameter that the plug-in flags as its bypass. Any thread. */
    bool isBypassParameter (const juce::AudioProcessorParameter& parameter) const;

private:
    HostedPlugin (std::unique_ptr<juce::VST3PluginFormat> formatToUse,
                  const juce::PluginDescription& descriptionToUse,
                  std::unique_ptr<juce::AudioPluginInstance> instanceToUse);

    std::unique_ptr<juce::VST3PluginFormat> format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::vector<BusReport> busesAsLoaded;
    juce::MidiBuffer midi;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostedPlugin)
};
} // namespace tessarune::testbench
