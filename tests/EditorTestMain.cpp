#include "testbench/HermeticNetwork.h"
#include "testbench/VirtualDisplay.h"
#include "testbench/XErrorHandler.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <iostream>
#include <memory>

int main (int argc, char** argv)
{
    // Every plug-in instance broadcasts discovery; never let that leave a private namespace.
    if (! tessarune::testbench::checkHermeticNetwork ("tessarune_editor_tests"))
        return 3;

    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests needs no display; everything else gets its own before JUCE opens one.
    std::unique_ptr<tessarune::testbench::VirtualDisplay> display;

    if (! ::testing::GTEST_FLAG (list_tests))
    {
        display = std::make_unique<tessarune::testbench::VirtualDisplay>();

        if (! display->isRunning())
        {
            std::cerr << "tessarune_editor_tests: " << display->error << '\n';
            return 4;
        }
    }

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        // A host installs its own X error handler; the tests stand in for the host.
        tessarune::testbench::installHostLikeXErrorHandler();
        result = RUN_ALL_TESTS();

        // Let posted deletions and timers finish before the leak detector runs.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return result;
}
