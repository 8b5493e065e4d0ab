#include "WakeUpSignal.h"

#include <cerrno>
#include <climits>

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

void WakeUpSignal::wait() noexcept
{
   #if JUCE_LINUX || JUCE_BSD
    while (sem_wait (&semaphore) != 0 && errno == EINTR) {}
   #elif JUCE_WINDOWS
    WaitForSingleObject (semaphore, INFINITE);
   #else
    event.wait (-1);
   #endif
}
