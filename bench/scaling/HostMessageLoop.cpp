#include "HostMessageLoop.h"

#include "host/JuceInternals.h"

#include <poll.h>

namespace tessarune::bench
{
/** Runs the message loop for the given time the way a host's loop runs: blocked until a message
    comes. Message thread only. */
void runBlockingMessageLoopFor (int milliseconds)
{
    bool done = false;
    juce::Timer::callAfterDelay (milliseconds, [&done] { done = true; });

    while (! done)
        juce::dispatchNextMessageOnSystemQueue (false);
}

/** Blocks until one of the message loop's descriptors is readable, dispatching nothing.
    JUCE 7.0.5: the descriptors come from the framework's internal LinuxEventLoopInternal. */
void waitForMessages (int timeoutMs)
{
    std::vector<pollfd> descriptors;

    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        descriptors.push_back ({ fd, POLLIN, 0 });

    ::poll (descriptors.data(), (nfds_t) descriptors.size(), timeoutMs);
}

/** Runs the message loop as a host's runs, blocked until something comes, while the condition
    holds, and times each dispatch: one go at whatever is pending, the queued messages and the
    descriptors that the plug-ins registered with the host's run loop. Message thread only. */
void runTimedMessageLoopWhile (const std::function<bool()>& condition, DispatchTimes& times)
{
    while (condition())
        if (! times.time ([] { return juce::dispatchNextMessageOnSystemQueue (true); }))
            waitForMessages (10);
}
} // namespace tessarune::bench
