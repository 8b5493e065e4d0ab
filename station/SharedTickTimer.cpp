#include "SharedTickTimer.h"

#include "PeriodicDue.h"

#include <algorithm>

//==============================================================================
struct SharedTickTimer::State
{
    struct Entry
    {
        Client* client = nullptr;
        PeriodicDue due;
    };

    // Recursive, and held while clients tick: remove() from another thread waits for a tick in
    // progress, and a tick may add or remove clients itself.
    juce::CriticalSection lock;
    std::vector<Entry> entries;
    bool closed = false;
};

//==============================================================================
/** The framework's timer, rescheduled for the earliest due client after every callback. It
    reaches the clients only through the shared state, so a callback that the framework has
    already begun when the owner goes away finds the state closed instead of freed memory. */
class SharedTickTimer::Timer final : public juce::Timer
{
public:
    explicit Timer (std::shared_ptr<State> stateToUse) : state (std::move (stateToUse)) {}

    /** Any thread, with the state locked: (re)starts the timer for the earliest due client. */
    void schedule()
    {
        if (state->closed || state->entries.empty())
        {
            stopTimer();
            return;
        }

        const auto now = juce::Time::getMillisecondCounter();
        auto wait = std::numeric_limits<juce::int32>::max();

        for (const auto& entry : state->entries)
            wait = juce::jmin (wait, entry.due.msUntilDue (now));

        startTimer (juce::jmax (1, wait));
    }

    void timerCallback() override
    {
        const juce::ScopedLock guard (state->lock);

        if (state->closed)
            return;

        const auto now = juce::Time::getMillisecondCounter();

        // By index, because a tick may change the list.
        for (size_t i = 0; i < state->entries.size(); ++i)
        {
            auto& entry = state->entries[i];

            if (! entry.due.takeIfDue (now))
                continue;

            auto* client = entry.client;
            client->tick();
        }

        schedule();
    }

private:
    std::shared_ptr<State> state;
};

//==============================================================================
SharedTickTimer::SharedTickTimer()
    : state (std::make_shared<State>()),
      timer (std::make_unique<Timer> (state))
{
}

SharedTickTimer::~SharedTickTimer()
{
    {
        const juce::ScopedLock guard (state->lock);
        state->closed = true;
        timer->stopTimer();
    }

    // The framework may be about to call the timer on the message thread; only there is it
    // certain that no call is under way, so it is deleted there.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        // The message owns the timer, so it is freed with the message: on the message thread
        // once delivered, or wherever the queue is dropped when that thread stops first (a
        // plug-in's own message thread may stop right after its last instance goes).
        juce::MessageManager::callAsync ([leaving = std::shared_ptr<Timer> (timer.release())] {});
    }
}

void SharedTickTimer::add (Client& client, int periodMs)
{
    const juce::ScopedLock guard (state->lock);
    state->entries.push_back ({ &client, PeriodicDue::startingAt (juce::Time::getMillisecondCounter(), (juce::uint32) periodMs) });
    timer->schedule();
}

void SharedTickTimer::remove (Client& client)
{
    const juce::ScopedLock guard (state->lock);
    auto& entries = state->entries;
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&client] (const State::Entry& e) { return e.client == &client; }),
                   entries.end());
    timer->schedule();
}
