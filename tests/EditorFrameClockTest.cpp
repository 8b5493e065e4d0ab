#include "editor/EditorFrameClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** Notes its turns in a shared list, taking the given time over each. */
struct TurnTaker : EditorFrameClock::Client
{
    TurnTaker (int idToUse, std::vector<int>& turnsToNote, int msPerTurnToUse = 0)
        : id (idToUse), turns (turnsToNote), msPerTurn (msPerTurnToUse)
    {
    }

    void onFrame() override
    {
        turns.push_back (id);
        if (msPerTurn > 0)
            juce::Thread::sleep (msPerTurn);
    }

    const int id;
    std::vector<int>& turns;
    const int msPerTurn;
};
} // namespace

TEST (EditorFrameClock, FewQuickClientsEachTakeATurnEveryFrame)
{
    EditorFrameClock clock;
    std::vector<int> turns;
    TurnTaker a (0, turns), b (1, turns), c (2, turns);
    clock.add (a);
    clock.add (b);
    clock.add (c);

    clock.tick();
    EXPECT_EQ (std::vector<int> ({ 0, 1, 2 }), turns);
    clock.tick();
    EXPECT_EQ (std::vector<int> ({ 0, 1, 2, 0, 1, 2 }), turns);

    clock.remove (a);
    clock.remove (b);
    clock.remove (c);
}

// Turns that outlast the budget leave the rest to the next frames, which go on in order, so no
// window waits longer than its turn comes round and none is skipped.
TEST (EditorFrameClock, SlowClientsTakeTurnsAcrossFramesWithinTheBudget)
{
    EditorFrameClock clock;
    clock.setBudgetMs (1.0);
    std::vector<int> turns;
    TurnTaker a (0, turns, 3), b (1, turns, 3), c (2, turns, 3);
    clock.add (a);
    clock.add (b);
    clock.add (c);

    for (int frame = 0; frame < 5; ++frame)
        clock.tick();

    EXPECT_EQ (std::vector<int> ({ 0, 1, 2, 0, 1 }), turns);

    // One leaves; the one whose turn was next still is.
    clock.remove (a);
    turns.clear();
    clock.tick();
    clock.tick();
    EXPECT_EQ (std::vector<int> ({ 2, 1 }), turns);

    clock.remove (b);
    clock.remove (c);
}
