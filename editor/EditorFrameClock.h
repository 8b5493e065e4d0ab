#pragma once

#include <juce_events/juce_events.h>

#include <vector>

//==============================================================================
/** The one frame clock of every open editor in the process, held through a
    juce::SharedResourcePointer. Each frame it gives its clients their turn, one after another,
    until the frame's budget is spent, and the next frame goes on where this one stopped. So a
    few windows all follow every frame, and many windows take turns rather than hold the host's
    UI thread: the time a frame takes stays near the budget, whatever the number of windows.

    JUCE 7.0.5: the framework calls every timer that is due in one message, for up to 100 ms,
    and its Linux queue runs its messages until empty in one go of the host's loop; a timer per
    window would have every window's frame fall into that one go. Message thread. */
class EditorFrameClock : private juce::Timer
{
public:
    /** What the clock gives a turn. Message thread. */
    struct Client
    {
        virtual ~Client() = default;
        /** The client's turn in a frame. */
        virtual void onFrame() = 0;
    };

    static constexpr int framesPerSecond = 60;
    /** The time a frame may spend on its clients, a quarter of a frame; the last turn started
        runs to its end. */
    static constexpr double budgetMs = 2.0;

    EditorFrameClock() = default;
    ~EditorFrameClock() override;

    /** Gives the client a turn in every frame from now on; the clock runs while it has clients.
        Message thread. */
    void add (Client& client);

    /** The client gets no more turns, from this frame on. Message thread. */
    void remove (Client& client);

    /** One frame: turns from where the last frame stopped, until every client has had one or
        the budget is spent; at least one turn. The timer calls it. Message thread. */
    void tick();

    /** Sets the budget, for a test. Message thread. */
    void setBudgetMs (double milliseconds) { frameBudgetMs = milliseconds; }

private:
    void timerCallback() override { tick(); }

    std::vector<Client*> clients;
    size_t next = 0;
    double frameBudgetMs = budgetMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorFrameClock)
};
