#pragma once

#include "station/WakeUpSignal.h"

#include <juce_core/juce_core.h>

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
    /** An instance's stream of work; runOneRound() is called on the send thread. */
    struct Client
    {
        virtual ~Client() = default;
        /** Handles everything waiting; true if there were parameter changes among it. */
        virtual bool runOneRound() = 0;
    };

    /** Any thread. */
    SharedSendThread();
    /** Any thread; joins the send thread. */
    ~SharedSendThread() override;

    /** Any thread; never waits for a round in progress: the client joins at the next one. */
    void add (Client& client);
    /** Any thread but the send thread: returns once the client's round, if one runs, is over. */
    void remove (Client& client);

    /** Any thread, real-time safe. */
    void wakeUp() noexcept { signal.signal(); }

    /** Any thread. */
    bool isRunning() const { return isThreadRunning(); }

private:
    void run() override;
    bool runOneRound();

    WakeUpSignal signal;
    // Held while the list changes and during each round, so remove() waits for a running round.
    std::mutex lock;
    std::vector<Client*> clients;
    // Clients added since the last round began; this lock is never held across a round.
    std::mutex joiningLock;
    std::vector<Client*> joining;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedSendThread)
};
