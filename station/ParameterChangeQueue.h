#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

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
    slot, and no further marker goes in while a second slot is full.

    A marker that finds no room waits beside the stream instead, with the latest value of each
    parameter pushed after it, and every value and marker after it follows it there until the
    consumer has taken it; so whoever puts a marker in never waits for the consumer. */
class ParameterChangeQueue
{
    struct MarkerAside;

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

    /** Any thread but the audio thread, one call at a time: puts a marker behind every change
        pushed before the call. Never waits for the consumer; it takes a short lock, and
        allocates when the stream has no room for the marker. */
    void pushMarker();

    /** The part of pushMarker() that stays in the stream, for tests: false when the queue is
        full or a value parked behind the last marker still waits, and then nothing was pushed. */
    bool tryPushMarker() noexcept;

    /** Where a writer puts its value: the stream, or the values after a marker aside. */
    struct WritePlace
    {
        MarkerAside* aside = nullptr;
    };

    /** The two halves of push(), apart so that tests can hold a writer between them as a
        preempted thread would: look where values go now, then put the value there. */
    WritePlace enter() noexcept;
    void put (WritePlace place, int parameterIndex, float value) noexcept;

    /** The two halves of a push into the stream, apart so that tests can hold a writer between
        them as a preempted thread would: reserve the next cell for a value (false when the
        values' part is full or they go beside it), then fill it. */
    bool tryClaim (size_t& position) noexcept;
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
            if (taken != nullptr)
            {
                // Its values are complete only once no writer that may have found it is inside.
                if (! noWriterInside())
                    return count;

                const auto after = collectAll (*taken, callback);
                taken.reset();
                count += after;
                handed += after;
                continue;
            }

            const auto position = dequeuePosition.load (std::memory_order_relaxed);
            auto& cell = cells[position & (capacity - 1)];

            // Acquire the cell first: a value its writer parked before filling it is then
            // visible below, and goes out before it.
            const auto ready = cell.sequence.load (std::memory_order_acquire) == position + 1;
            const auto parked = collectParked (position, callback);
            count += parked;
            handed += parked;

            if (! ready)
            {
                if (! takeMarkerAside (position, callback))
                    return count;

                continue;
            }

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

    /** Consumer thread only: true while a marker waits beside the stream, or the values pushed
        after one still wait for their writers to leave. */
    bool hasMarkersAside() const noexcept
    {
        return taken != nullptr || valuesGoAside.load (std::memory_order_relaxed) != nullptr;
    }

    /** Consumer thread only: nothing waits, in the stream, parked or beside it. */
    bool isEmpty() const noexcept { return approximateSize() == 0 && ! hasMarkersAside() && ! anyParked(); }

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

    /** A marker that found no room in the stream, and the latest value of each parameter pushed
        after it, before the next marker. */
    struct MarkerAside
    {
        std::array<OverflowSlot, maxParameters> valuesAfter;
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

    template <typename Callback>
    static int collectAll (MarkerAside& marker, Callback& callback)
    {
        int count = 0;

        for (int i = 0; i < maxParameters; ++i)
        {
            const auto state = marker.valuesAfter[(size_t) i].state.exchange (0, std::memory_order_acq_rel);

            if (isPending (state))
            {
                callback (Change { i, parkedValue (state) });
                ++count;
            }
        }

        return count;
    }

    /** At the stream's end: hands over the first marker aside once the stream before it is
        complete; false when there is none, or a writer may still add to what lies before it. */
    template <typename Callback>
    bool takeMarkerAside (size_t position, Callback& callback)
    {
        if (valuesGoAside.load (std::memory_order_seq_cst) == nullptr || ! noWriterInside())
            return false;

        // With values going aside, a writer that came in since the stream's end was read has
        // left by now; what it added goes out first.
        if (enqueuePosition.load (std::memory_order_relaxed) != position)
            return cells[position & (capacity - 1)].sequence.load (std::memory_order_acquire) == position + 1;

        if (anyParked())
            return true;

        {
            const std::lock_guard<std::mutex> lock (asideLock);
            taken = std::move (aside.front());
            aside.pop_front();

            if (aside.empty())
                valuesGoAside.store (nullptr, std::memory_order_seq_cst);
        }

        callback (Change { markerIndex, 0.0f });
        return true;
    }

    bool noWriterInside() const noexcept { return writersInside.load (std::memory_order_seq_cst) == 0; }
    /** Ends what enter() began. */
    void leave() noexcept;
    bool anyParked() const noexcept;
    void pushIntoStream (int parameterIndex, float value) noexcept;
    bool tryEnqueue (const Change& change) noexcept;
    void fill (size_t position, const Change& change) noexcept;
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

    // Markers that found no room, in order. Posters and the consumer take the lock briefly; the
    // audio thread never does: it finds the last one through valuesGoAside, and counts itself in
    // writersInside while it may use it, so that the consumer frees none that a writer holds.
    std::mutex asideLock;
    std::deque<std::unique_ptr<MarkerAside>> aside;
    std::atomic<MarkerAside*> valuesGoAside { nullptr };
    alignas (64) std::atomic<int> writersInside { 0 };
    // Consumer only: the marker handed over last from aside, whose values go out next.
    std::unique_ptr<MarkerAside> taken;

    static_assert ((capacity & (capacity - 1)) == 0, "capacity must be a power of two");
    static_assert (capacity < placeMask / 4, "places are compared within a fraction of their range");
    static_assert (std::atomic<juce::uint64>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterChangeQueue)
};
