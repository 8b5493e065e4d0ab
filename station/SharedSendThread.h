#pragma once

#include "station/PeriodicDue.h"
#include "station/WakeUpSignal.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <vector>

//==============================================================================
/** One thread that sends for every instance in the process: it drains each registered
    client's own lock-free stream of work, and sleeps when none holds any.

    Any thread wakes it with wakeUp(), which is real-time safe and costs one atomic exchange
    while the thread is awake; so a burst of changes costs at most one system call. */
class SharedSendThread : private juce::Thread
{
public:
    /** An instance's stream of work; both calls come on the send thread. */
    struct Client
    {
        virtual ~Client() = default;
        /** Handles what waits, or a share of it; true if there were parameter changes among
            it or work was left behind, so that the thread comes back soon. */
        virtual bool runOneRound() = 0;
        /** Called once a period for a client added with one. */
        virtual void runPeriodic() {}
        /** Send thread: milliseconds until the client has work of its own clock, 0 for now, -1
            for none; the thread sleeps no longer than that. */
        virtual int msUntilWork (juce::uint32 nowMs)
        {
            juce::ignoreUnused (nowMs);
            return -1;
        }
    };

    /** Any thread. */
    SharedSendThread();
    /** Any thread; joins the send thread. */
    ~SharedSendThread() override;

    /** Any thread; never waits for a round in progress: the client joins at the next one. With
        a period, its runPeriodic() comes that long after the call and every period from then,
        whatever the other threads of the process do. */
    void add (Client& client, int periodMs = 0);
    /** Any thread but the send thread: returns once the client's own turn, if one runs, is over;
        never waits for the other clients' work. */
    void remove (Client& client);

    /** Any thread, real-time safe. */
    void wakeUp() noexcept { signal.signal(); }

    /** Any thread. */
    bool isRunning() const { return isThreadRunning(); }

private:
    struct Entry
    {
        Client* client = nullptr;
        // A period of 0: no periodic work.
        PeriodicDue due;
    };

    void run() override;
    bool runOneRound();
    /** Send thread: how long it may sleep before a client's period or its own work is due; -1 for
        as long as it likes. */
    int msUntilNextWork();

    WakeUpSignal signal;
    // Guards the list and which client's turn runs; never held across a client's turn.
    std::mutex lock;
    std::vector<Entry> clients;
    Client* running = nullptr;
    std::condition_variable turnOver;
    // Clients added since the last round began; this lock is never held across a round.
    std::mutex joiningLock;
    std::vector<Entry> joining;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedSendThread)
};
