#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** A float parameter that also says how the station's values are converted and whether
    the station currently holds a change gesture open on it. */
class AudioProcessorParameterOscFloat : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;
    ~AudioProcessorParameterOscFloat() override;

    const juce::String oscType { "float" };

    /** Message thread only: true while a gesture that the station opened is in progress. */
    bool gestureActive = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioProcessorParameterOscFloat)
};

//==============================================================================
/** The on/off counterpart of AudioProcessorParameterOscFloat. */
class AudioProcessorParameterOscBool : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;
    ~AudioProcessorParameterOscBool() override;

    const juce::String oscType { "bool" };

    /** Message thread only: true while a gesture that the station opened is in progress. */
    bool gestureActive = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioProcessorParameterOscBool)
};
