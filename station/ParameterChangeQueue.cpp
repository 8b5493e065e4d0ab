#include "ParameterChangeQueue.h"

ParameterChangeQueue::ParameterChangeQueue()
{
    for (size_t i = 0; i < capacity; ++i)
        cells[i].sequence.store (i, std::memory_order_relaxed);
}

void ParameterChangeQueue::push (int parameterIndex, float value) noexcept
{
    if (! juce::isPositiveAndBelow (parameterIndex, maxParameters))
        return;

    auto& slot = overflow[(size_t) parameterIndex];

    // While an earlier value of this parameter is parked, later ones must not pass it in the queue.
    if (! slot.pending.load (std::memory_order_acquire) && tryEnqueue ({ parameterIndex, value }))
        return;

    slot.latest.store (value, std::memory_order_release);
    slot.pending.store (true, std::memory_order_release);
    overflows.fetch_add (1, std::memory_order_relaxed);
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

bool ParameterChangeQueue::pop (Change& change) noexcept
{
    const auto position = dequeuePosition.load (std::memory_order_relaxed);
    auto& cell = cells[position & (capacity - 1)];
    const auto sequence = cell.sequence.load (std::memory_order_acquire);

    if ((std::ptrdiff_t) sequence - (std::ptrdiff_t) (position + 1) < 0)
        return false;

    change = cell.change;
    cell.sequence.store (position + capacity, std::memory_order_release);
    dequeuePosition.store (position + 1, std::memory_order_relaxed);
    return true;
}
