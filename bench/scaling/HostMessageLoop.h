#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include <time.h>

namespace tessarune::bench
{
/** How long each dispatch of the message loop took: the longest exactly, the rest in 10 us steps.
    The steps are allocated and touched up front, so counting adds nothing to the memory measured. */
class DispatchTimes
{
public:
    /** Times one dispatch. Message thread. */
    template <typename Dispatch>
    bool time (Dispatch&& dispatch)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        const auto cpuStart = threadCpuMs();
        startTicks.store (start);
        const auto dispatched = dispatch();
        startTicks.store (0);

        if (dispatched)
        {
            const auto milliseconds = 1000.0 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
            const auto cpuMs = threadCpuMs() - cpuStart;
            count.store (count.load() + 1);
            totalMs.store (totalMs.load() + milliseconds);
            totalCpuMs.store (totalCpuMs.load() + cpuMs);
            longestMs.store (juce::jmax (longestMs.load(), milliseconds));
            longestCpuMs.store (juce::jmax (longestCpuMs.load(), cpuMs));
            ++steps[(size_t) juce::jlimit (0, (int) steps.size() - 1, (int) (milliseconds / stepMs))];
        }

        return dispatched;
    }

    /** The longest dispatch, the one still running included. Any thread. */
    double getLongestMs() const
    {
        const auto start = startTicks.load();
        const auto runningMs = start != 0 ? 1000.0 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) : 0.0;
        return juce::jmax (longestMs.load(), runningMs);
    }

    /** The most CPU time that one finished dispatch took: the wall-clock figure without the
        time the thread waited for a core. */
    double getLongestCpuMs() const { return longestCpuMs.load(); }

    /** The time spent in dispatches so far, the one still running included. Any thread. */
    double getTotalMs() const
    {
        const auto start = startTicks.load();
        const auto runningMs = start != 0 ? 1000.0 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) : 0.0;
        return totalMs.load() + runningMs;
    }

    /** The CPU time of the finished dispatches so far: the time without the waits for a core. Any thread. */
    double getTotalCpuMs() const { return totalCpuMs.load(); }

    bool isDispatching() const { return startTicks.load() != 0; }
    long long getCount() const { return count.load(); }

    /** The upper edge of the step below which the given share of the dispatches lies. The message
        thread, or another while that one is held in a dispatch. */
    double getPercentileMs (double share) const
    {
        const auto wanted = (long long) std::ceil (share * (double) count);
        long long seen = 0;

        for (size_t i = 0; i < steps.size(); ++i)
        {
            seen += steps[i];

            if (seen >= wanted)
                return juce::jmin (longestMs.load(), (double) (i + 1) * stepMs);
        }

        return longestMs.load();
    }

private:
    static constexpr double stepMs = 0.01;
    std::vector<long long> steps = std::vector<long long> (20000); // up to 200 ms; above that the longest tells
    std::atomic<long long> count { 0 };
    std::atomic<double> longestMs { 0.0 }, longestCpuMs { 0.0 }, totalMs { 0.0 }, totalCpuMs { 0.0 };

    static double threadCpuMs()
    {
        timespec now {};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec * 1.0e-6;
    }

    std::atomic<juce::int64> startTicks { 0 };
};

/** Runs the message loop for the given time the way a host's loop runs: blocked until a message
    comes. Message thread only. */
void runBlockingMessageLoopFor (int milliseconds);

/** Blocks until one of the message loop's descriptors is readable, dispatching nothing. */
void waitForMessages (int timeoutMs);

/** Runs the message loop as a host's runs, blocked until something comes, while the condition
    holds, and times each dispatch: one go at whatever is pending, the queued messages and the
    descriptors that the plug-ins registered with the host's run loop. Message thread only. */
void runTimedMessageLoopWhile (const std::function<bool()>& condition, DispatchTimes& times);
} // namespace tessarune::bench
