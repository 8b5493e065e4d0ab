#include "FinalValueRepeats.h"

void FinalValueRepeats::sent (int parameterIndex, const juce::OSCMessage& message, juce::uint32 nowMs, Moment moment)
{
    if (! juce::isPositiveAndBelow (parameterIndex, maxParameters))
        return;

    auto& entry = entries[(size_t) parameterIndex];
    entry.message = message;
    entry.sentAtMs = nowMs;
    entry.repeatsSent = 0;
    entry.moment = moment;
}

void FinalValueRepeats::cancel (int parameterIndex) noexcept
{
    if (juce::isPositiveAndBelow (parameterIndex, maxParameters))
        entries[(size_t) parameterIndex].message.reset();
}

int FinalValueRepeats::msUntilDue (juce::uint32 nowMs) const noexcept
{
    auto soonest = -1;

    for (const auto& entry : entries)
        if (entry.message.has_value())
            soonest = soonest < 0 ? msUntil (entry, nowMs) : juce::jmin (soonest, msUntil (entry, nowMs));

    return soonest;
}

int FinalValueRepeats::msUntil (const Entry& entry, juce::uint32 nowMs) noexcept
{
    const auto quietFor = entry.repeatsSent == 0 ? firstRepeatAfterMs : secondRepeatAfterMs;
    // Unsigned, so that the millisecond counter's wrap costs nothing.
    const auto elapsed = nowMs - entry.sentAtMs;
    return elapsed >= quietFor ? 0 : (int) (quietFor - elapsed);
}
