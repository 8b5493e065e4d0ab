#include "WakeUpSignal.h"

#include <cerrno>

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

void WakeUpSignal::wait() noexcept
{
   #if JUCE_LINUX || JUCE_BSD
    while (sem_wait (&semaphore) != 0 && errno == EINTR) {}
   #else
    event.wait (-1);
   #endif
}
