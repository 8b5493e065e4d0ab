#include "ParameterChangeQueue.h"

#include <cstring>

ParameterChangeQueue::ParameterChangeQueue()
{
    for (size_t i = 0; i < capacity; ++i)
        cells[i].sequence.store (i, std::memory_order_relaxed);
}

void ParameterChangeQueue::push (int parameterIndex, float value) noexcept
{
    if (juce::isPositiveAndBelow (parameterIndex, maxParameters))
        put (enter(), parameterIndex, value);
}

ParameterChangeQueue::WritePlace ParameterChangeQueue::enter() noexcept
{
    // Counted in before the look: a consumer that then sees nobody inside knows that every
    // writer still to come sees where values go now.
    writersInside.fetch_add (1, std::memory_order_seq_cst);
    return { valuesGoAside.load (std::memory_order_seq_cst) };
}

void ParameterChangeQueue::put (WritePlace place, int parameterIndex, float value) noexcept
{
    if (place.aside != nullptr)
    {
        place.aside->valuesAfter[(size_t) parameterIndex].state.store (parkedState (0, value), std::memory_order_release);
        overflows.fetch_add (1, std::memory_order_relaxed);
    }
    else
    {
        pushIntoStream (parameterIndex, value);
    }

    leave();
}

void ParameterChangeQueue::leave() noexcept
{
    writersInside.fetch_sub (1, std::memory_order_release);
}

void ParameterChangeQueue::pushIntoStream (int parameterIndex, float value) noexcept
{
    if (tryEnqueue ({ parameterIndex, value }))
        return;

    // Full. Every cell claimed so far lies before the current end, and every later one after
    // it, so the end is this value's place in the stream. An older parked value of the same
    // parameter on the same side of every marker is overwritten: only the latest matters.
    const auto place = enqueuePosition.load (std::memory_order_seq_cst);
    const auto parked = parkedState (place, value);
    auto& first = overflow[(size_t) parameterIndex];
    auto& second = behindMarker[(size_t) parameterIndex];
    const auto firstState = first.state.load (std::memory_order_seq_cst);

    // Loaded after the place: a marker claimed before this value's place is then seen here,
    // in flight or done. Taking the second slot when no marker lay between costs nothing: both
    // go out at their places, in order.
    const auto marker = lastMarker.load (std::memory_order_seq_cst);
    const auto markerBetween = markerInFlight.load (std::memory_order_seq_cst)
                               || (isPending (marker) && isAtOrBefore (firstState, (size_t) placeOf (marker)));

    if (isPending (second.state.load (std::memory_order_acquire)) || (isPending (firstState) && markerBetween))
        second.state.store (parked, std::memory_order_release);
    else
        first.state.store (parked, std::memory_order_release);

    overflows.fetch_add (1, std::memory_order_relaxed);
}

void ParameterChangeQueue::pushMarker()
{
    const std::lock_guard<std::mutex> lock (asideLock);

    // Once one marker is aside, the stream lies before it: every later one follows it there.
    if (aside.empty() && tryPushMarker())
        return;

    aside.push_back (std::make_unique<MarkerAside>());
    valuesGoAside.store (aside.back().get(), std::memory_order_seq_cst);
}

bool ParameterChangeQueue::tryPushMarker() noexcept
{
    // A second slot holds a value behind the last marker; another marker now could separate
    // it from its next value, which would then have nowhere to go.
    for (const auto& slot : behindMarker)
        if (isPending (slot.state.load (std::memory_order_acquire)))
            return false;

    markerInFlight.store (true, std::memory_order_seq_cst);
    size_t position = 0;
    const auto claimed = tryClaimWithin (position, capacity);

    if (claimed)
    {
        lastMarker.store (parkedState (position, 0.0f), std::memory_order_seq_cst);
        fill (position, { markerIndex, 0.0f });
    }

    markerInFlight.store (false, std::memory_order_seq_cst);
    return claimed;
}

bool ParameterChangeQueue::tryEnqueue (const Change& change) noexcept
{
    size_t position;

    if (! tryClaimWithin (position, valueCapacity))
        return false;

    fill (position, change);
    return true;
}

bool ParameterChangeQueue::tryClaim (size_t& position) noexcept
{
    if (enter().aside == nullptr && tryClaimWithin (position, valueCapacity))
        return true;

    leave();
    return false;
}

bool ParameterChangeQueue::anyParked() const noexcept
{
    for (const auto* slots : { &overflow, &behindMarker })
        for (const auto& slot : *slots)
            if (isPending (slot.state.load (std::memory_order_acquire)))
                return true;

    return false;
}

bool ParameterChangeQueue::tryClaimWithin (size_t& position, size_t limit) noexcept
{
    position = enqueuePosition.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& cell = cells[position & (capacity - 1)];
        const auto sequence = cell.sequence.load (std::memory_order_acquire);
        const auto difference = (std::ptrdiff_t) sequence - (std::ptrdiff_t) position;

        if (difference == 0)
        {
            // A stale read of the consumer's place only makes the queue look fuller.
            if (position - dequeuePosition.load (std::memory_order_relaxed) >= limit)
                return false;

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
    fill (position, change);
    leave();
}

void ParameterChangeQueue::fill (size_t position, const Change& change) noexcept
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

bool ParameterChangeQueue::isPending (juce::uint64 state) noexcept
{
    return (state & pendingBit) != 0;
}

juce::uint32 ParameterChangeQueue::placeOf (juce::uint64 state) noexcept
{
    return (juce::uint32) (state >> 32) & placeMask;
}

bool ParameterChangeQueue::isAtOrBefore (juce::uint64 state, size_t position) noexcept
{
    const auto place = placeOf (state);
    return (((juce::uint32) position - place) & placeMask) <= placeMask / 2;
}
