#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

#if JUCE_LINUX || JUCE_BSD
 #include <semaphore.h>
#endif

//==============================================================================
/** Wakes a worker thread from any thread, the host's audio thread included.

    signal() takes no lock and makes a system call (a non-blocking post) only when the worker
    has announced that it is going to sleep; while the worker is awake, signals cost one
    atomic exchange. */
class WakeUpSignal
{
public:
    WakeUpSignal();
    ~WakeUpSignal();

    /** Any thread, real-time safe: posts only when the worker has said it is going to sleep. */
    void signal() noexcept;

    /** Worker thread: blocks until signalled, or until the time-out passes when it is not
        negative. The flag stays raised, so while the worker keeps looking for work by itself,
        signals cost nothing. */
    void wait (int timeoutMs = -1) noexcept;

    /** Worker thread: announces that it is about to wait; from now on a signal posts. The
        worker must look for work once more after this and before waiting. */
    void prepareToWait() noexcept
    {
        raised.store (false, std::memory_order_seq_cst);
        // Pairs with the fence in signal(): the worker's next look for work sees what was
        // pushed before a signal that found the flag still raised.
        std::atomic_thread_fence (std::memory_order_seq_cst);
    }

private:
    std::atomic<bool> raised { false };

   #if JUCE_LINUX || JUCE_BSD
    // sem_post is lock-free and async-signal-safe, unlike a condition variable's notify,
    // which needs the mutex that the waiting thread may hold.
    sem_t semaphore;
   #elif JUCE_WINDOWS
    // A Win32 semaphore (a HANDLE): ReleaseSemaphore never blocks, unlike juce::WaitableEvent's
    // signal(), which takes a mutex.
    void* semaphore = nullptr;
   #else
    juce::WaitableEvent event;
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WakeUpSignal)
};
