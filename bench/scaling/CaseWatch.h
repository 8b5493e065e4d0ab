#pragma once

#include "EditorSession.h"
#include "HostMessageLoop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tessarune::bench
{
/** Takes a case's measurements on a clock of its own, off the message thread, so that they are
    taken on time even while a plug-in holds that thread. If the thread is still held some time
    after the last measurement, the figures are printed from here and the process ends without
    waiting for it; otherwise the message thread prints them. */
class CaseWatch : public juce::Thread
{
public:
    CaseWatch (EditorSession& sessionToUse, std::function<void()> measureToUse, std::function<void()> printToUse)
        : juce::Thread ("bench watch"), session (sessionToUse), measure (std::move (measureToUse)), print (std::move (printToUse))
    {
    }

    ~CaseWatch() override { stopThread (-1); }

    /** Runs the timed message loop until the measurements are taken, then prints. Message thread. */
    void runMessageLoop (DispatchTimes& times)
    {
        startThread();
        runTimedMessageLoopWhile ([this] { return ! measured.load(); }, times);

        if (! printed.exchange (true))
            print();
        else
            for (;;) // the watch has printed and ends the process
                juce::Thread::sleep (1000);
    }

    void run() override
    {
        measure();
        measured.store (true);

        for (int i = 0; i < heldForMs / 100 && ! printed.load(); ++i)
            wait (100);

        if (printed.exchange (true))
            return;

        std::printf ("figure held-at-end yes\n");
        print();
        std::fflush (stdout);
        session.abandon();
        std::_Exit (0);
    }

private:
    static constexpr int heldForMs = 30000;
    EditorSession& session;
    const std::function<void()> measure, print;
    std::atomic<bool> measured { false }, printed { false };
};
} // namespace tessarune::bench
