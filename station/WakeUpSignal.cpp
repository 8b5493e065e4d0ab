#include "WakeUpSignal.h"

#include <cerrno>
#include <climits>
#include <ctime>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

WakeUpSignal::WakeUpSignal()
{
   #if JUCE_LINUX || JUCE_BSD
    sem_init (&semaphore, 0, 0);
   #elif JUCE_WINDOWS
    semaphore = CreateSemaphoreW (nullptr, 0, LONG_MAX, nullptr);
   #endif
}

WakeUpSignal::~WakeUpSignal()
{
   #if JUCE_LINUX || JUCE_BSD
    sem_destroy (&semaphore);
   #elif JUCE_WINDOWS
    CloseHandle (semaphore);
   #endif
}

void WakeUpSignal::signal() noexcept
{
    // The caller's store of its work and this load of the flag, against the worker's store of
    // the flag and its load of the work, are a store-buffering pair: without a full fence on
    // each side both loads may see the old values, and the worker sleeps on work that waits.
    std::atomic_thread_fence (std::memory_order_seq_cst);

    if (raised.exchange (true, std::memory_order_acq_rel))
        return;

   #if JUCE_LINUX || JUCE_BSD
    sem_post (&semaphore);
   #elif JUCE_WINDOWS
    ReleaseSemaphore (semaphore, 1, nullptr);
   #else
    event.signal();
   #endif
}

void WakeUpSignal::wait (int timeoutMs) noexcept
{
   #if JUCE_LINUX || JUCE_BSD
    if (timeoutMs < 0)
    {
        while (sem_wait (&semaphore) != 0 && errno == EINTR) {}
        return;
    }

    // Against the monotonic clock, so that a step of the wall clock neither stretches nor cuts
    // the wait.
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

    if (deadline.tv_nsec >= 1000000000L)
    {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }

    while (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {}
   #elif JUCE_WINDOWS
    WaitForSingleObject (semaphore, timeoutMs < 0 ? INFINITE : (DWORD) timeoutMs);
   #else
    event.wait ((double) timeoutMs);
   #endif
}
