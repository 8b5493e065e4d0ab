#pragma once

#include "host/HostNotifier.h"
#include "host/Vst3HostConnection.h"
#include "plugin/AudioProcessorParameterOsc.h"
#include "plugin/OutgoingParameterMessages.h"
#include "plugin/ParameterIds.h"
#include "plugin/SavedState.h"
#include "plugin/StationMessageHandler.h"
#include "station/OscSendAndReceive.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <atomic>
#include <optional>

//==============================================================================
/** One plug-in instance: passes audio through untouched and keeps its parameters in step
    with the station's target. Owns all long-lived state of the instance. */
// The send stream, the repeats and the station's marks keep a fixed slot per parameter, and the
// notifier a bit: a parameter beyond them would never reach the station.
static_assert (ParameterIds::all.size() <= (size_t) ParameterChangeQueue::maxParameters
                   && ParameterIds::all.size() <= (size_t) FinalValueRepeats::maxParameters
                   && ParameterIds::all.size() <= 32,
               "every parameter needs a slot in the send stream, the repeats and the notifier");

class TessaruneAudioProcessor : public juce::AudioProcessor,
                                public juce::VST3ClientExtensions,
                                private juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>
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

    /** Audio thread: leaves every input channel exactly as handed in and silences output
        channels that have no input. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    /** Audio thread: the same passthrough. */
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
    /** Stores the target, derives its two flags and announces it to the station. Message
        thread, or the thread that restores the state. */
    void setCurrentTarget (const juce::String& name, const juce::String& oscPrefix);
    /** Any thread except the audio thread. */
    juce::String getCurrentTargetOscPrefix() const;
    /** Any thread except the audio thread. */
    juce::String getCurrentTargetName() const;
    /** Any thread, real-time safe: is there a station and a target to talk to? */
    bool isConnectedAndTargeted() const noexcept;

    /** Message thread: the connection manager publishes the link here (empty when lost). */
    void setStationIpAddress (const juce::String& address);

    /** Message thread, or the thread that restores the state: hands the current custom
        settings to the sending side. Call after writing customParameterSettings. */
    void customParameterSettingsChanged();

    /** Message thread: a station message other than the handshake's. */
    void oscMessageReceived (const juce::OSCMessage& message) override;

    /** Host thread: the VST3 host's component handler and context, through which the
        station's gestures reach the host where JUCE's message thread is not the host's. */
    void setIComponentHandler (Steinberg::FUnknown* handler) override;
    void setIHostApplication (Steinberg::FUnknown* context) override;

    /** Host thread. JUCE 7.0.5: the VST3 wrapper's controller joins here, and through it the
        plug-in finds a component handler that the host sets after connecting. */
    void addListener (juce::AudioProcessorListener* listener) override;
    void removeListener (juce::AudioProcessorListener* listener) override;

    /** Sending thread: the station message for one parameter change, without the plug-in prefix. */
    std::optional<juce::OSCMessage> formatParameterMessage (int parameterIndex, float value) const;

    //==============================================================================
    /** The station's IP address text while linked, empty otherwise. Message thread. */
    juce::Value stationIpAddress;
    /** Void, or the station's targets as an array of objects with "name" and "oscPrefix". Message thread. */
    juce::Value targetList;
    /** Written with the target; atomics because the editor paints while a restore may run. */
    std::atomic<bool> targetHasPosition { false };
    std::atomic<bool> hasTarget { false };
    /** "id", "address", "min", "max" for custom1 to custom6. Guarded by modelLock. */
    std::array<juce::DynamicObject, ParameterIds::numCustom> customParameterSettings;
    /** "name" and "oscPrefix" of the chosen target; no properties until one is chosen. Guarded by modelLock. */
    juce::DynamicObject currentTarget;
    /** Guards currentTarget and customParameterSettings between the message thread and a host
        thread that saves or restores. Never taken on the audio thread or by a parameter listener. */
    juce::CriticalSection modelLock;

private:
    // Owned by the sending thread; changed only by tasks posted to it, in order with the sends.
    OutgoingParameterMessages outgoing;
    std::atomic<bool> stationLinked { false };

public:
    OscSendAndReceive oscSendAndReceive;
    juce::AudioProcessorValueTreeState parameters;

    /** The host's handler, context and run loop, as the VST3 wrapper hands them over. */
    Vst3HostConnection hostConnection;
    /** Hands the station's gestures and values to the host on a thread the host owns. */
    HostNotifier hostNotifier;

private:
    /** Hears one parameter and knows its index in the station's order, so that a change on
        the audio thread reaches the send queue without looking its name up. */
    class ParameterForwarder final : private juce::AudioProcessorParameter::Listener
    {
    public:
        ParameterForwarder (TessaruneAudioProcessor& owner, juce::RangedAudioParameter& parameter, int index);
        ~ParameterForwarder() override;

    private:
        void parameterValueChanged (int, float normalisedValue) override;
        void parameterGestureChanged (int, bool) override {}

        TessaruneAudioProcessor& owner;
        juce::RangedAudioParameter& parameter;
        const int index;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterForwarder)
    };

    /** Any thread, the host's audio thread included. */
    void forwardParameterChange (int index, float value) noexcept;
    void clearOutputOnlyChannels (juce::AudioBuffer<float>& buffer) const noexcept;

    StationMessageHandler stationMessages;
    std::vector<std::unique_ptr<ParameterForwarder>> forwarders;
    SavedState savedState { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessaruneAudioProcessor)
};
