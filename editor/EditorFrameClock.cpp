/*
 * Runs the shared frame clock. Clients join and leave a list of pointers, the timer starts with
 * the first client and stops when the list empties, and each tick hands out turns round-robin
 * starting at next.
 */
#include "editor/EditorFrameClock.h"

#include <algorithm>

EditorFrameClock::~EditorFrameClock()
{
    stopTimer();
}

void EditorFrameClock::add (Client& client)
{
    JUCE_ASSERT_MESSAGE_THREAD
    clients.push_back (&client);

    if (! isTimerRunning())
        startTimerHz (framesPerSecond);
}

void EditorFrameClock::remove (Client& client)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto found = std::find (clients.begin(), clients.end(), &client);

    if (found == clients.end())
        return;

    // The turns keep their order: whoever was next still is.
    if ((size_t) std::distance (clients.begin(), found) < next)
        --next;

    clients.erase (found);

    if (clients.empty())
        stopTimer();
}

void EditorFrameClock::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto start = juce::Time::getHighResolutionTicks();

    for (size_t turns = 0; turns < clients.size(); ++turns)
    {
        // The time check starts only from the second turn, so every frame serves at least one
        // client.
        if (turns > 0 && juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0 >= frameBudgetMs)
            break;

        if (next >= clients.size())
            next = 0;

        clients[next++]->onFrame();
    }
}
