#include "ParameterChangeQueue.h"

#include <cstring>

ParameterChangeQueue::ParameterChangeQueue()
{
    for (size_t i = 0; i < capacity; ++i)
        cells[i].sequence.store (i, std::memory_order_relaxed);
}

void ParameterChangeQueue::push (int parameterIndex, float value) noexcept
{
    if (! juce::isPositiveAndBelow (parameterIndex, maxParameters))
        return;

    if (tryEnqueue ({ parameterIndex, value }))
        return;

    // Full. Every cell claimed so far lies before the current end, and every later one after
    // it, so the end is this value's place in the stream. An older parked value of the same
    // parameter is overwritten: only the latest matters.
    const auto place = enqueuePosition.load (std::memory_order_relaxed);
    overflow[(size_t) parameterIndex].state.store (parkedState (place, value), std::memory_order_release);
    overflows.fetch_add (1, std::memory_order_relaxed);
}

bool ParameterChangeQueue::tryPushMarker() noexcept
{
    return tryEnqueue ({ markerIndex, 0.0f });
}

bool ParameterChangeQueue::tryEnqueue (const Change& change) noexcept
{
    size_t position;

    if (! tryClaim (position))
        return false;

    publish (position, change);
    return true;
}

bool ParameterChangeQueue::tryClaim (size_t& position) noexcept
{
    position = enqueuePosition.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& cell = cells[position & (capacity - 1)];
        const auto sequence = cell.sequence.load (std::memory_order_acquire);
        const auto difference = (std::ptrdiff_t) sequence - (std::ptrdiff_t) position;

        if (difference == 0)
        {
            if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                return true;
        }
        else if (difference < 0)
        {
            return false;
        }
        else
        {
            position = enqueuePosition.load (std::memory_order_relaxed);
        }
    }
}

void ParameterChangeQueue::publish (size_t position, const Change& change) noexcept
{
    auto& cell = cells[position & (capacity - 1)];
    cell.change = change;
    cell.sequence.store (position + 1, std::memory_order_release);
}

//==============================================================================
juce::uint64 ParameterChangeQueue::parkedState (size_t place, float value) noexcept
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return pendingBit | ((juce::uint64) ((juce::uint32) place & placeMask) << 32) | bits;
}

float ParameterChangeQueue::parkedValue (juce::uint64 state) noexcept
{
    const auto bits = (juce::uint32) state;
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

bool ParameterChangeQueue::isAtOrBefore (juce::uint64 state, size_t position) noexcept
{
    const auto place = (juce::uint32) (state >> 32) & placeMask;
    return (((juce::uint32) position - place) & placeMask) <= placeMask / 2;
}
