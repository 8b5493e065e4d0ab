#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

//==============================================================================
/** Carries parameter changes from any thread, the host's audio thread included, to the one
    thread that sends them. Pushing never blocks, allocates or makes a system call.

    The queue is bounded. When it is full, a change is parked in a per-parameter slot that
    always holds the latest value, and that parameter keeps using its slot until the consumer
    has collected it; so a parameter's changes never overtake each other and its last value is
    never lost, only intermediate ones. */
class ParameterChangeQueue
{
public:
    static constexpr int maxParameters = 16;
    static constexpr size_t capacity = 1024;

    struct Change
    {
        int parameterIndex = -1;
        float value = 0.0f;
    };

    ParameterChangeQueue();

    /** Any thread, real-time safe. */
    void push (int parameterIndex, float value) noexcept;

    /** The two halves of a push into the queue, apart so that tests can hold a writer between
        them as a preempted thread would: reserve the next cell (false when full), then fill it. */
    bool tryClaim (size_t& position) noexcept;
    void publish (size_t position, const Change& change) noexcept;

    /** Consumer thread only: hands every waiting change to the callback, queued ones first,
        then the parked latest values. Returns the number handed over. */
    template <typename Callback>
    int drain (Callback&& callback)
    {
        int count = 0;
        Change change;

        while (pop (change))
        {
            callback (change);
            ++count;
        }

        // A slot is cleared before its value is read, so a value parked meanwhile raises
        // the flag again and is collected on the next drain rather than lost.
        for (int i = 0; i < maxParameters; ++i)
        {
            auto& slot = overflow[(size_t) i];

            if (slot.pending.exchange (false, std::memory_order_acq_rel))
            {
                callback (Change { i, slot.latest.load (std::memory_order_acquire) });
                ++count;
            }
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

    struct OverflowSlot
    {
        std::atomic<float> latest { 0.0f };
        std::atomic<bool> pending { false };
    };

    bool tryEnqueue (const Change& change) noexcept;
    bool pop (Change& change) noexcept;

    std::array<Cell, capacity> cells;
    alignas (64) std::atomic<size_t> enqueuePosition { 0 };
    alignas (64) std::atomic<size_t> dequeuePosition { 0 };
    std::array<OverflowSlot, maxParameters> overflow;
    std::atomic<juce::uint64> overflows { 0 };

    static_assert ((capacity & (capacity - 1)) == 0, "capacity must be a power of two");
    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterChangeQueue)
};
