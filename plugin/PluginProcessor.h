#pragma once

#include "plugin/AudioProcessorParameterOsc.h"
#include "plugin/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_osc/juce_osc.h>

#include <array>

//==============================================================================
/** One plug-in instance: passes audio through untouched and keeps its parameters in step
    with the station's target. Owns all long-lived state of the instance. */
class TessaruneAudioProcessor : public juce::AudioProcessor,
                                private juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>,
                                private juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Message thread. */
    TessaruneAudioProcessor();
    /** Message thread. */
    ~TessaruneAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    /** Audio thread: leaves the buffer exactly as handed in. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    /** Audio thread: the same passthrough; output channels without a matching input keep what they held. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The station's IP address text while linked, empty otherwise. Message thread. */
    juce::Value stationIpAddress;
    /** Void, or the station's targets as an array of objects with "name" and "oscPrefix". Message thread. */
    juce::Value targetList;
    bool targetHasPosition = false;
    bool hasTarget = false;
    /** "id", "address", "min", "max" for custom1 to custom6. */
    std::array<juce::DynamicObject, ParameterIds::numCustom> customParameterSettings;
    /** "name" and "oscPrefix" of the chosen target; no properties until one is chosen. */
    juce::DynamicObject currentTarget;
    juce::AudioProcessorValueTreeState parameters;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void oscMessageReceived (const juce::OSCMessage& message) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessaruneAudioProcessor)
};
