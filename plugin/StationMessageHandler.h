#pragma once

#include "host/HostNotifier.h"
#include "plugin/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_osc/juce_osc.h>

#include <array>

class TessaruneAudioProcessor;

//==============================================================================
/** Turns the station's messages into the target list and into parameter values and change
    gestures, which reach the host through the HostNotifier. */
class StationMessageHandler
{
public:
    /** Message thread. */
    StationMessageHandler (TessaruneAudioProcessor& processor, HostNotifier& hostNotifier);

    /** Message thread: a station message other than the handshake's. */
    void handle (const juce::OSCMessage& message);

    /** Any thread: the index of a parameter ID in ParameterIds::all, or -1. */
    static int indexOfParameter (const juce::String& parameterID) noexcept;

private:
    struct ParameterHandle
    {
        juce::RangedAudioParameter* parameter = nullptr;
        juce::String oscType;
        bool* gestureActive = nullptr;
    };

    void receiveTargetList (const juce::OSCMessage& message);
    void receiveTouch (const juce::String& parameterID, const juce::OSCMessage& message);
    void receiveValue (const juce::String& remainder, const juce::OSCMessage& message);
    void applyGestureRule (int index, float touch);
    void setParameter (int index, float value);
    void recomputeCartesianPosition();
    float currentValue (const char* parameterID) const;

    TessaruneAudioProcessor& processor;
    HostNotifier& notifier;
    std::array<ParameterHandle, ParameterIds::all.size()> handles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StationMessageHandler)
};
