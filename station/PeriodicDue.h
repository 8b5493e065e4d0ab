#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** When a client's periodic work is next due, on the wrapping monotonic millisecond counter.
    Each client keeps its own phase; work due within a few tens of milliseconds is done a little
    early, so that clients due close together share one wake-up instead of one each. */
struct PeriodicDue
{
    static constexpr juce::uint32 coalesceMs = 40;

    juce::uint32 periodMs = 0;
    juce::uint32 dueMs = 0;

    /** The first time comes one period from now. */
    static PeriodicDue startingAt (juce::uint32 now, juce::uint32 periodMs) noexcept { return { periodMs, now + periodMs }; }

    /** True if the work is due now or within the coalescing window; then the next time is set,
        in phase, or a period from now after a stall longer than a period. */
    bool takeIfDue (juce::uint32 now) noexcept
    {
        if (! isDue (dueMs, now + coalesceMs))
            return false;

        dueMs += periodMs;

        if (isDue (dueMs, now))
            dueMs = now + periodMs;

        return true;
    }

    /** Milliseconds until the work is due, 0 if it already is. */
    int msUntilDue (juce::uint32 now) const noexcept { return juce::jmax (0, (int) (juce::int32) (dueMs - now)); }

private:
    static bool isDue (juce::uint32 due, juce::uint32 now) noexcept { return (juce::int32) (now - due) >= 0; }
};
