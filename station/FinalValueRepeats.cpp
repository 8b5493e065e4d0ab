/*
 * Keeps one pending message per parameter slot and works out when its repeats fall due: 300 ms of
 * quiet after the last send, then 1200 ms after the first repeat, each plus an offset of its own.
 */
#include "FinalValueRepeats.h"

void FinalValueRepeats::sent (int parameterIndex, const juce::OSCMessage& message, juce::uint32 nowMs, Moment moment)
{
    if (! juce::isPositiveAndBelow (parameterIndex, maxParameters))
        return;

    // A new send replaces any pending message and starts the repeat count again from zero.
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
    // Stays -1 when no slot holds a message.
    auto soonest = -1;

    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].message.has_value())
            soonest = soonest < 0 ? msUntil (i, nowMs) : juce::jmin (soonest, msUntil (i, nowMs));

    return soonest;
}

int FinalValueRepeats::msUntil (size_t index, juce::uint32 nowMs) const noexcept
{
    const auto& entry = entries[index];
    // A step that is prime to the spread gives every parameter of an instance another offset.
    const auto offset = (offsetSalt + (juce::uint32) index * 37u) % spreadMs;
    // With salt 0, index 2 gets offset 74 % 150 = 74, so its first repeat is due 374 ms after the
    // send; at 100 ms elapsed this returns 274.
    const auto quietFor = (entry.repeatsSent == 0 ? firstRepeatAfterMs : secondRepeatAfterMs) + offset;
    // Unsigned, so that the millisecond counter's wrap costs nothing.
    const auto elapsed = nowMs - entry.sentAtMs;
    return elapsed >= quietFor ? 0 : (int) (quietFor - elapsed);
}
