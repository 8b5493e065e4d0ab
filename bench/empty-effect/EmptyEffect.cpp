// The yardstick of the scaling benchmark: the least a JUCE effect can be. Stereo in and out,
// audio passed through untouched, no parameters, no editor, built with the same JUCE library
// and the same VST3 wrapper as the plug-in.
//
// Built a second time with TESSARUNE_EMPTY_EFFECT_PARAMETERS=1 it holds fourteen plain float
// parameters in a parameter state and nothing else, which shows how much of the plug-in's cost
// per instance is simply that of having its parameters.

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
#if TESSARUNE_EMPTY_EFFECT_PARAMETERS
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 1; i <= 14; ++i)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "p" + juce::String (i), 1 },
                                                                 "Parameter " + juce::String (i),
                                                                 juce::NormalisableRange<float> (-100.0f, 100.0f), 0.0f));

    return layout;
}
#endif

class EmptyEffectProcessor final : public juce::AudioProcessor
{
public:
    EmptyEffectProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "Empty Effect"; }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
#if TESSARUNE_EMPTY_EFFECT_PARAMETERS
    juce::AudioProcessorValueTreeState parameters { *this, nullptr, "Parameters", createParameterLayout() };
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmptyEffectProcessor)
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new EmptyEffectProcessor();
}
