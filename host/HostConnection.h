#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/** What the notifier needs of the host beyond the processor: the host's run loop, if it offers
    one, and its component handler. Kept apart so the notifier's rules know no plug-in format. */
class HostConnection
{
public:
    enum class Call : juce::uint8
    {
        begin,
        value,
        end
    };

    virtual ~HostConnection() = default;

    /** Any thread: true once the host's run loop watches our wake-ups. */
    virtual bool hasRunLoop() const noexcept = 0;

    /** Message thread: wakes the host's UI thread, which then runs the wake-up callback. */
    virtual void wakeRunLoop() noexcept = 0;

    /** Host's UI thread, when woken; set on the message thread before anything can wake it. */
    virtual void setWakeUpCallback (std::function<void()> callback) = 0;

    /** Host thread: asks the host once more for a run loop, which some hosts offer late. */
    virtual void lookForRunLoop() = 0;

    /** Host's UI thread: calls the host's component handler directly, if the host gave one. */
    virtual void callHost (Call call, int parameterIndex, float value) = 0;
};
