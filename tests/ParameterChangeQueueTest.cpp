#include "station/ParameterChangeQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Change = ParameterChangeQueue::Change;

std::vector<Change> drainAll (ParameterChangeQueue& queue)
{
    std::vector<Change> delivered;
    queue.drain ([&delivered] (const Change& change) { delivered.push_back (change); });
    return delivered;
}

void drainInto (ParameterChangeQueue& queue, std::vector<Change>& delivered)
{
    for (const auto& change : drainAll (queue))
        delivered.push_back (change);
}

/** The values each parameter received, in the order they arrived. */
std::map<int, std::vector<float>> byParameter (const std::vector<Change>& changes)
{
    std::map<int, std::vector<float>> values;

    for (const auto& change : changes)
        values[change.parameterIndex].push_back (change.value);

    return values;
}

/** Reserves the first cell as a preempted writer would, then fills every other cell that values
    may take with rising values of parameter 1; returns the reserved cell. */
size_t fillBehindAHeldWriter (ParameterChangeQueue& queue)
{
    size_t held = 0;
    EXPECT_TRUE (queue.tryClaim (held));

    for (size_t i = 1; i < ParameterChangeQueue::valueCapacity; ++i)
        queue.push (1, (float) i);

    EXPECT_EQ (0u, queue.getNumOverflows());
    return held;
}

//==============================================================================
TEST (ParameterChangeQueueOverflow, ParkedLatestValuesKeepEachParametersOrderAndLastValue)
{
    ParameterChangeQueue queue;
    constexpr int numParameters = 14;
    constexpr int changesEach = (int) ParameterChangeQueue::capacity; // many times what the queue holds in all

    for (int step = 0; step < changesEach; ++step)
        for (int p = 0; p < numParameters; ++p)
            queue.push (p, (float) step);

    EXPECT_GT (queue.getNumOverflows(), 0u);
    const auto values = byParameter (drainAll (queue));
    ASSERT_EQ ((size_t) numParameters, values.size());

    for (const auto& [p, received] : values)
    {
        SCOPED_TRACE (p);
        EXPECT_TRUE (std::is_sorted (received.begin(), received.end()));
        EXPECT_EQ ((float) (changesEach - 1), received.back());
    }

    EXPECT_TRUE (drainAll (queue).empty());
}

TEST (ParameterChangeQueueOverflow, AWriterHeldBetweenClaimAndFillNeverLetsItsOlderValueArriveLast)
{
    // A writer of parameter 0 reserves a cell and is preempted before it fills it; others fill
    // the queue behind it, and the next value of parameter 0 has to be parked.
    ParameterChangeQueue queue;
    const auto held = fillBehindAHeldWriter (queue);
    queue.push (0, 2.0f);
    ASSERT_EQ (1u, queue.getNumOverflows());

    auto delivered = drainAll (queue);
    queue.publish (held, { 0, 1.0f });
    drainInto (queue, delivered);

    const auto values = byParameter (delivered);
    EXPECT_EQ ((std::vector<float> { 1.0f, 2.0f }), values.at (0));
    EXPECT_EQ (ParameterChangeQueue::valueCapacity - 1, values.at (1).size());
    EXPECT_EQ ((float) (ParameterChangeQueue::valueCapacity - 1), values.at (1).back());
}

TEST (ParameterChangeQueueOverflow, ParkedValuesGoOutOnTheirSideOfAMarker)
{
    ParameterChangeQueue queue;
    const auto held = fillBehindAHeldWriter (queue);
    queue.push (0, 10.0f); // parked before the marker
    queue.publish (held, { 1, 0.0f });

    // While the consumer drains, another thread pushes a marker into a cell kept for markers and then
    // a change that has to be parked behind it.
    std::vector<Change> delivered;

    queue.drain ([&] (const Change& change)
    {
        if (delivered.empty())
        {
            EXPECT_TRUE (queue.tryPushMarker());
            queue.push (2, 20.0f);
        }

        delivered.push_back (change);
    });

    const auto indexOf = [&delivered] (int parameterIndex)
    {
        return std::find_if (delivered.begin(), delivered.end(), [=] (const Change& c) { return c.parameterIndex == parameterIndex; }) - delivered.begin();
    };

    ASSERT_EQ (ParameterChangeQueue::valueCapacity + 3, delivered.size());
    EXPECT_LT (indexOf (0), indexOf (ParameterChangeQueue::markerIndex));
    EXPECT_LT (indexOf (ParameterChangeQueue::markerIndex), indexOf (2));
    EXPECT_EQ (20.0f, delivered.back().value);
}

/** Parameter 0's values and the markers, in the order they were handed over. */
std::vector<std::string> parameterZeroAndMarkers (const std::vector<Change>& changes)
{
    std::vector<std::string> sequence;

    for (const auto& change : changes)
        if (change.parameterIndex == ParameterChangeQueue::markerIndex)
            sequence.push_back ("marker");
        else if (change.parameterIndex == 0)
            sequence.push_back (juce::String (change.value).toStdString());

    return sequence;
}

TEST (ParameterChangeQueueOverflow, AValueParkedBeforeAMarkerIsNotOverwrittenByOneParkedAfterIt)
{
    // Parameter 0 is parked at 10, a target switch follows, then parameter 0 is parked at 20:
    // the old target must still get the 10 it had at the switch. A second switch while the 20
    // waits would cut it off in turn, so it has to wait.
    ParameterChangeQueue queue;
    const auto held = fillBehindAHeldWriter (queue);
    queue.push (0, 10.0f);
    queue.publish (held, { 1, 0.0f });

    std::vector<Change> delivered;
    std::vector<bool> markersTaken;

    queue.drain ([&] (const Change& change)
    {
        if (delivered.empty())
        {
            markersTaken.push_back (queue.tryPushMarker());
            queue.push (0, 20.0f);
        }
        else if (delivered.size() == 1)
        {
            markersTaken.push_back (queue.tryPushMarker());
            queue.push (0, 30.0f);
        }

        delivered.push_back (change);
    });

    EXPECT_EQ ((std::vector<bool> { true, false }), markersTaken);
    EXPECT_EQ ((std::vector<std::string> { "10", "marker", "20", "30" }), parameterZeroAndMarkers (delivered));
}

/** Fills every cell that values may take, parks 10 for parameter 0, puts a marker in the cells
    kept for markers and parks 20 behind it: a second marker then finds no room in the stream. */
void fillUpToAMarkerAside (ParameterChangeQueue& queue)
{
    for (size_t i = 0; i < ParameterChangeQueue::valueCapacity; ++i)
        queue.push (1, (float) i);

    queue.push (0, 10.0f);
    queue.pushMarker();
    queue.push (0, 20.0f);
    ASSERT_FALSE (queue.tryPushMarker());
}

TEST (ParameterChangeQueueAside, MarkersWithNoRoomWaitBesideTheStreamInOrderAndTheStreamTakesOverAfterThem)
{
    ParameterChangeQueue queue;
    fillUpToAMarkerAside (queue);
    queue.pushMarker();
    queue.push (0, 30.0f);
    queue.push (0, 31.0f); // only the latest between two markers matters
    queue.pushMarker();
    queue.push (0, 40.0f);

    auto delivered = drainAll (queue);
    queue.push (0, 50.0f);
    queue.pushMarker();
    queue.push (0, 60.0f);
    drainInto (queue, delivered);

    EXPECT_EQ ((std::vector<std::string> { "10", "marker", "20", "marker", "31", "marker", "40", "50", "marker", "60" }),
               parameterZeroAndMarkers (delivered));
    EXPECT_EQ (ParameterChangeQueue::valueCapacity, byParameter (delivered).at (1).size());
}

TEST (ParameterChangeQueueAside, AMarkerAsideWaitsForAWriterThatFoundTheStreamBeforeIt)
{
    ParameterChangeQueue queue;
    const auto writer = queue.enter(); // preempted before it puts its value in the stream
    fillUpToAMarkerAside (queue);
    queue.pushMarker();
    queue.push (0, 30.0f);

    auto delivered = drainAll (queue);
    queue.put (writer, 0, 25.0f);
    drainInto (queue, delivered);

    EXPECT_EQ ((std::vector<std::string> { "10", "marker", "20", "25", "marker", "30" }), parameterZeroAndMarkers (delivered));
}

TEST (ParameterChangeQueueAside, TheValuesAfterAMarkerAsideWaitForAWriterThatFoundIt)
{
    ParameterChangeQueue queue;
    fillUpToAMarkerAside (queue);
    queue.pushMarker();
    const auto writer = queue.enter(); // preempted before it puts its value after that marker
    queue.pushMarker();
    queue.push (0, 40.0f);

    auto delivered = drainAll (queue);
    queue.put (writer, 0, 30.0f);
    drainInto (queue, delivered);

    EXPECT_EQ ((std::vector<std::string> { "10", "marker", "20", "marker", "30", "marker", "40" }), parameterZeroAndMarkers (delivered));
}

// Two writers push as fast as they can while markers go in and a slow consumer lets the stream
// fill, so that markers keep going aside and coming back. Each value knows how many markers
// were in before it was pushed and how many had begun after: it must go out between them, each
// writer's values in order, its last one delivered.
TEST (ParameterChangeQueueAside, ValuesFromTwoWritersGoOutBetweenTheMarkersOfTheirMoment)
{
    ParameterChangeQueue queue;
    constexpr int numWriters = 2, valuesEach = 100000, numMarkers = 3000;

    struct Moment
    {
        int markersIn = 0, markersBegun = 0;
    };

    std::vector<std::vector<Moment>> moments (numWriters, std::vector<Moment> ((size_t) valuesEach));
    std::atomic<int> markersBegun { 0 }, markersIn { 0 };
    std::atomic<bool> writersDone { false };

    std::vector<std::pair<int, Change>> delivered; // markers handed before, and the change
    std::thread consumer ([&]
    {
        int markers = 0;

        const auto take = [&] (const Change& change)
        {
            if (change.parameterIndex == ParameterChangeQueue::markerIndex)
                ++markers;
            else
                delivered.emplace_back (markers, change);
        };

        while (! writersDone.load() || markers < numMarkers)
        {
            queue.drain (take, 16);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        queue.drain (take);
    });

    std::vector<std::thread> writers;

    for (int w = 0; w < numWriters; ++w)
        writers.emplace_back ([&, w]
        {
            for (int k = 0; k < valuesEach; ++k)
            {
                const auto in = markersIn.load();
                queue.push (w, (float) k);
                moments[(size_t) w][(size_t) k] = { in, markersBegun.load() };
            }
        });

    for (int m = 1; m <= numMarkers; ++m)
    {
        markersBegun = m;
        queue.pushMarker();
        markersIn = m;

        if (m % 4 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (50));
    }

    for (auto& writer : writers)
        writer.join();

    writersDone = true;
    consumer.join();

    std::vector<float> last (numWriters, -1.0f);

    for (const auto& [markers, change] : delivered)
    {
        ASSERT_TRUE (juce::isPositiveAndBelow (change.parameterIndex, numWriters));
        const auto k = (int) change.value;
        ASSERT_GT (change.value, last[(size_t) change.parameterIndex]);
        last[(size_t) change.parameterIndex] = change.value;

        const auto& moment = moments[(size_t) change.parameterIndex][(size_t) k];
        ASSERT_TRUE (moment.markersIn <= markers && markers <= moment.markersBegun)
            << "value " << k << " of writer " << change.parameterIndex << ", pushed between markers " << moment.markersIn
            << " and " << moment.markersBegun << ", went out after " << markers;
    }

    for (const auto value : last)
        EXPECT_EQ ((float) (valuesEach - 1), value);
}
} // namespace
