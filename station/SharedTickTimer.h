#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

//==============================================================================
/** One timer on the message thread for the periodic ticks of every instance in the process.
    Each client keeps its own phase: its first tick comes one period after it was added, and
    the next ones a period apart from there, each at most a few tens of milliseconds early so
    that clients due close together share one wake-up. */
class SharedTickTimer
{
public:
    /** Ticked on the message thread. */
    struct Client
    {
        virtual ~Client() = default;
        virtual void tick() = 0;
    };

    /** Any thread. */
    SharedTickTimer();
    /** Any thread. */
    ~SharedTickTimer();

    /** Any thread: the client's first tick comes periodMs from now. */
    void add (Client& client, int periodMs);
    /** Any thread: returns once the client is not being ticked and never will be again. */
    void remove (Client& client);

private:
    struct State;
    class Timer;

    std::shared_ptr<State> state;
    std::unique_ptr<Timer> timer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedTickTimer)
};
