#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <limits>

//==============================================================================
/** Carries parameter changes from any thread, the host's audio thread included, to the one
    thread that sends them, in one stream with markers: points at which the consumer acts on
    something else (a new target, a new link) in order with the changes around them. Pushing a
    change never blocks, allocates or makes a system call.

    The queue is bounded. When it is full, a change is parked in a per-parameter slot that
    holds the latest value together with the place in the stream where it belongs, and the
    consumer hands it over exactly there: after everything pushed before it and before any
    marker pushed after it. So a parameter's changes never overtake each other, its last value
    is never lost, and only intermediate values are dropped.

    A parked value that a marker has passed is the value at that marker (the old target's
    last, say), so it is never overwritten: a value parked behind the marker takes a second
    slot, and no further marker goes in while a second slot is full. */
class ParameterChangeQueue
{
public:
    static constexpr int maxParameters = 16;
    // Far more than the sending thread ever lags behind at audio-rate automation; small, because
    // every instance carries one.
    static constexpr size_t capacity = 256;
    /** Cells that only markers may take, so that a flood of values never keeps a new target or
        link waiting for room. */
    static constexpr size_t markerReserve = 32;
    /** How many values the queue holds before it parks them. */
    static constexpr size_t valueCapacity = capacity - markerReserve;
    /** The most a drain can find waiting: every cell, and each parameter's two parked values. */
    static constexpr int maxWaiting = (int) capacity + 2 * maxParameters;
    /** The parameter index of a marker. */
    static constexpr int markerIndex = -1;

    struct Change
    {
        int parameterIndex = -1;
        float value = 0.0f;
    };

    ParameterChangeQueue();

    /** Any thread, real-time safe. */
    void push (int parameterIndex, float value) noexcept;

    /** Any thread: puts a marker behind every change pushed before the call; false when the
        queue is full or a value parked behind the last marker still waits, and then nothing
        was pushed. */
    bool tryPushMarker() noexcept;

    /** The two halves of a push into the queue, apart so that tests can hold a writer between
        them as a preempted thread would: reserve the next cell for a value (false when the
        values' part is full), then fill it. */
    bool tryClaim (size_t& position) noexcept { return tryClaimWithin (position, valueCapacity); }
    void publish (size_t position, const Change& change) noexcept;

    /** Consumer thread only: hands waiting changes and markers to the callback, in stream
        order, parked values at their place, until about maxItems were handed over (parked values
        at one place go together). Stops at a cell that a writer has reserved but not yet filled;
        the rest follows on the next drain. Returns the number of parameter changes (not markers)
        handed over. */
    template <typename Callback>
    int drain (Callback&& callback, int maxItems = std::numeric_limits<int>::max())
    {
        int count = 0;

        for (int handed = 0; handed < maxItems; ++handed)
        {
            const auto position = dequeuePosition.load (std::memory_order_relaxed);
            auto& cell = cells[position & (capacity - 1)];

            // Acquire the cell first: a value its writer parked before filling it is then
            // visible below, and goes out before it.
            const auto ready = cell.sequence.load (std::memory_order_acquire) == position + 1;
            const auto parked = collectParked (position, callback);
            count += parked;
            handed += parked;

            if (! ready)
                return count;

            const auto change = cell.change;
            cell.sequence.store (position + capacity, std::memory_order_release);
            dequeuePosition.store (position + 1, std::memory_order_relaxed);
            callback (change);

            if (change.parameterIndex != markerIndex)
                ++count;
        }

        return count;
    }

    /** Any thread: roughly how many changes wait in the queue (exact when nobody pushes or drains). */
    size_t approximateSize() const noexcept
    {
        const auto in = enqueuePosition.load (std::memory_order_relaxed);
        const auto out = dequeuePosition.load (std::memory_order_relaxed);
        return in > out ? in - out : 0;
    }

    /** Any thread: how many changes had to be parked because the queue was full. */
    juce::uint64 getNumOverflows() const noexcept { return overflows.load (std::memory_order_relaxed); }

private:
    // A bounded multi-producer queue after Dmitry Vyukov: each cell's sequence number tells
    // producers and the consumer whose turn it is, so no lock is needed.
    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        Change change;
    };

    // One word, so that the consumer never sees a value with another value's place: the
    // pending bit, 31 bits of the stream position where the value belongs, the float's bits.
    struct OverflowSlot
    {
        std::atomic<juce::uint64> state { 0 };
    };

    static constexpr juce::uint64 pendingBit = juce::uint64 (1) << 63;
    static constexpr juce::uint32 placeMask = 0x7fffffffu;

    static juce::uint64 parkedState (size_t place, float value) noexcept;
    static float parkedValue (juce::uint64 state) noexcept;
    static bool isPending (juce::uint64 state) noexcept;
    static juce::uint32 placeOf (juce::uint64 state) noexcept;
    /** True when the parked place lies at or before the position, also across the wrap. */
    static bool isAtOrBefore (juce::uint64 state, size_t position) noexcept;

    template <typename Callback>
    int collectParked (size_t position, Callback& callback)
    {
        int count = 0;

        for (int i = 0; i < maxParameters; ++i)
        {
            // The first slot's place always lies before the second's.
            for (auto* slot : { &overflow[(size_t) i], &behindMarker[(size_t) i] })
            {
                auto state = slot->state.load (std::memory_order_acquire);

                // A writer may park a newer value meanwhile; then the exchange fails and that
                // value, with its own later place, waits for its turn.
                if (isPending (state) && isAtOrBefore (state, position)
                    && slot->state.compare_exchange_strong (state, 0, std::memory_order_acq_rel))
                {
                    callback (Change { i, parkedValue (state) });
                    ++count;
                }
            }
        }

        return count;
    }

    bool tryEnqueue (const Change& change) noexcept;
    /** Claims the next cell if fewer than `limit` cells are taken. */
    bool tryClaimWithin (size_t& position, size_t limit) noexcept;

    std::array<Cell, capacity> cells;
    alignas (64) std::atomic<size_t> enqueuePosition { 0 };
    alignas (64) std::atomic<size_t> dequeuePosition { 0 };
    std::array<OverflowSlot, maxParameters> overflow;
    std::array<OverflowSlot, maxParameters> behindMarker;
    // The place of the last marker, and whether one is being pushed: a writer that parks
    // while either says a marker may lie behind the first slot's value keeps that value.
    std::atomic<juce::uint64> lastMarker { 0 };
    std::atomic<bool> markerInFlight { false };
    std::atomic<juce::uint64> overflows { 0 };

    static_assert ((capacity & (capacity - 1)) == 0, "capacity must be a power of two");
    static_assert (capacity < placeMask / 4, "places are compared within a fraction of their range");
    static_assert (std::atomic<juce::uint64>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterChangeQueue)
};
