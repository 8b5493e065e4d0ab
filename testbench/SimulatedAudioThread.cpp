/*
 * Drives block rendering on its own thread: run() moves the shared transport to each block's first
 * sample, calls the caller's renderBlock, counts the block, and then sleeps until the next block
 * is due on a steady clock. Lateness is measured against that schedule, and the pacing mode
 * decides whether missed time is made up or dropped. The destructor must stop the thread before it
 * detaches the play heads that attachTransport() set.
 */
#include "SimulatedAudioThread.h"

#include <chrono>
#include <cmath>

namespace tessarune::testbench
{
SimulatedAudioThread::SimulatedAudioThread (const juce::String& nameOfThread, double sampleRateToUse, int blockSizeToUse,
                                            Pacing pacingToUse, RenderBlock renderBlockToUse)
    : juce::Thread (nameOfThread),
      sampleRate (sampleRateToUse),
      blockSize (blockSizeToUse),
      pacing (pacingToUse),
      renderBlock (std::move (renderBlockToUse)),
      transport (sampleRateToUse)
{
}

SimulatedAudioThread::~SimulatedAudioThread()
{
    // Waits without a time limit, so run() has ended before any processor loses the transport it
    // may still be reading.
    stop (-1);

    for (auto* processor : attached)
        processor->setPlayHead (nullptr);
}

void SimulatedAudioThread::attachTransport (juce::AudioProcessor& processor)
{
    jassert (! isThreadRunning());
    processor.setPlayHead (&transport);
    attached.push_back (&processor);
}

void SimulatedAudioThread::start (juce::Thread::Priority priorityToUse)
{
    startThread (priorityToUse);
}

void SimulatedAudioThread::stop (int timeoutMs)
{
    stopThread (timeoutMs);
}

bool SimulatedAudioThread::pause (int milliseconds)
{
    // Returns false at once if asked to end, without waiting.
    if (threadShouldExit())
        return false;

    wait (milliseconds);
    // The wait also ends on wake() or on the signal stopThread() sends, so the exit flag is
    // checked again.
    return ! threadShouldExit();
}

void SimulatedAudioThread::run()
{
    onSimulatedAudioThread = true;
    using Clock = std::chrono::steady_clock;
    // One block's length in time; for example, 512 samples at 48000 Hz is about 10.67 ms.
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
    // Starts the schedule now, so the first block renders without a wait.
    auto due = Clock::now();

    for (juce::int64 blockNumber = 0; ! threadShouldExit(); ++blockNumber)
    {
        transport.setPosition (blockNumber * blockSize);
        const auto goOn = renderBlock (blockNumber);
        // Counted before the check below, so a block whose renderBlock returned false is still
        // counted.
        blocks.store (blockNumber + 1, std::memory_order_relaxed);

        if (! goOn)
            break;

        due += period;
        const auto now = Clock::now();

        // Late only by more than a whole period. With catchUp, due stays behind, the waits below
        // come out negative, and blocks render back to back until the schedule is met.
        if (now > due + period)
        {
            lateBlocks.fetch_add (1, std::memory_order_relaxed);

            if (pacing == Pacing::skipAhead)
                due = now;
        }

        // Waits on the thread's own event, so that stop() ends the wait at once.
        const auto waitMs = std::chrono::duration<double, std::milli> (due - Clock::now()).count();

        // Rounds up, so a 0.3 ms remainder waits 1 ms rather than 0, and the thread never wakes
        // before the block is due. A wake() also cuts this wait short.
        if (waitMs > 0.0)
            wait ((int) std::ceil (waitMs));
    }
}
} // namespace tessarune::testbench
