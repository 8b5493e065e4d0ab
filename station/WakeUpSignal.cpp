#include "WakeUpSignal.h"

#include <cerrno>
#include <ctime>

WakeUpSignal::WakeUpSignal()
{
   #if JUCE_LINUX || JUCE_BSD
    sem_init (&semaphore, 0, 0);
   #endif
}

WakeUpSignal::~WakeUpSignal()
{
   #if JUCE_LINUX || JUCE_BSD
    sem_destroy (&semaphore);
   #endif
}

void WakeUpSignal::signal() noexcept
{
    if (raised.exchange (true, std::memory_order_acq_rel))
        return;

   #if JUCE_LINUX || JUCE_BSD
    sem_post (&semaphore);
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
    }
    else
    {
        timespec deadline {};
        clock_gettime (CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }

        while (sem_timedwait (&semaphore, &deadline) != 0 && errno == EINTR) {}
    }
   #else
    event.wait (timeoutMs);
   #endif

    // Cleared after waking and before the worker looks for work, so a signal raised while it
    // works posts again and the worker comes back.
    raised.store (false, std::memory_order_release);
}
