#pragma once

#include "editor/EditorFrameClock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

//==============================================================================
/** Keeps an editor's controls on their parameters. In each of its turns on the editors' frame
    clock it reads every followed parameter's value on the message thread, moves the controls
    whose parameter changed since the last turn and paints them at once. Nothing listens to a
    parameter on the editor's behalf, so a change made on the audio thread costs that thread no
    lock, no posted message and no system call, however many windows are open.

    A control the user moves sets its parameter as the framework's attachments do: a drag is one
    gesture, a click on a switch is a gesture of its own, a value typed into a slider's box or a
    double-click sets the value. Message thread. */
class ParameterFollower : private EditorFrameClock::Client
{
public:
    /** The controls are children of the holder, whose window the follower paints. Message thread. */
    ParameterFollower (juce::AudioProcessorValueTreeState& state, juce::Component& holder);
    ~ParameterFollower() override;

    /** Binds the slider to the parameter both ways, taking over its range, text and default
        from the parameter, and shows the parameter's value at once. Message thread. */
    void follow (juce::Slider& slider, const juce::String& parameterId);

    /** Binds the switch to the parameter both ways and shows the parameter's value at once.
        Message thread. */
    void follow (juce::Button& button, const juce::String& parameterId);

    /** Unbinds every control; the controls must not go before this. Message thread. */
    void clear();

    /** Moves every control whose parameter changed since the last look, the follower's work in
        one frame; true if any moved. Message thread. */
    bool update();

    class Link;

private:
    void onFrame() override;

    juce::AudioProcessorValueTreeState& state;
    juce::Component& holder;
    juce::SharedResourcePointer<EditorFrameClock> clock;
    std::vector<std::unique_ptr<Link>> links;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterFollower)
};
