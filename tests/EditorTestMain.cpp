#include "VirtualDisplay.h"
#include "testbench/HermeticNetwork.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <iostream>
#include <memory>

namespace
{
/** Xlib's default error handler ends the process. A host installs its own. JUCE 7.0.5: it does
    so only for stand-alone applications, so the tests stand in for the host and note the errors
    instead: without a window manager some window properties name atoms that do not exist. */
int noteXError (void*, void*)
{
    return 0;
}

void installHostLikeXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetErrorHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
            setErrorHandler (noteXError);
}
} // namespace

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
        installHostLikeXErrorHandler();
        result = RUN_ALL_TESTS();

        // Let posted deletions and timers finish before the leak detector runs.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return result;
}
