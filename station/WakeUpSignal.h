#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

#if JUCE_LINUX || JUCE_BSD
 #include <semaphore.h>
#endif

//==============================================================================
/** Wakes a worker thread from any thread, the host's audio thread included.

    signal() takes no lock and makes at most one non-blocking system call per burst: once
    raised, further signals are free until the worker has woken and cleared the flag. */
class WakeUpSignal
{
public:
    WakeUpSignal();
    ~WakeUpSignal();

    /** Any thread, real-time safe. */
    void signal() noexcept;

    /** Worker thread: waits until signalled or the time-out passes (-1 waits for ever), then
        clears the flag so that the next signal wakes it again. */
    void wait (int timeoutMs) noexcept;

private:
    std::atomic<bool> raised { false };

   #if JUCE_LINUX || JUCE_BSD
    // sem_post is lock-free and async-signal-safe, unlike a condition variable's notify,
    // which needs the mutex that the waiting thread may hold.
    sem_t semaphore;
   #else
    juce::WaitableEvent event;
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WakeUpSignal)
};
