#include "testbench/HermeticNetwork.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Every plug-in instance broadcasts discovery; never let that leave a private namespace.
    if (! tessarune::testbench::checkHermeticNetwork ("tessarune_tests"))
        return 3;

    ::testing::InitGoogleTest (&argc, argv);

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto result = RUN_ALL_TESTS();

    // Let posted deletions and timers finish before the leak detector runs.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return result;
}
