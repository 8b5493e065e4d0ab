/*
 * Tests drive a SimulatedAudioThread through its render callback, which gets a block number and
 * returns whether to go on. Each test builds the thread, may attach a processor's transport, then
 * starts it and either waits for it to end or stops it. What the callback records on the audio
 * thread is read only after isRunning() is false, so the test never reads while the callback could
 * still write.
 */
#include "testbench/SimulatedAudioThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// The simulated audio thread stands in for a DAW's audio device in the host, the soak tool and
// the scaling benchmark; what they measure rests on its blocks, its transport and its stopping.
namespace
{
using tessarune::testbench::SimulatedAudioThread;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480; // 10 ms

bool waitUntilEnded (const SimulatedAudioThread& thread)
{
    // Polls up to 500 times at 10 ms, about five seconds. A thread still running yields false, so
    // the ASSERT ends the test before it reads the recorded vectors.
    for (int i = 0; i < 500 && thread.isRunning(); ++i)
        juce::Thread::sleep (10);

    return ! thread.isRunning();
}

TEST (SimulatedAudioThread, RendersBlocksInOrderOnItsOwnThreadUntilARenderSaysStop)
{
    std::vector<juce::int64> numbers;
    std::atomic<int> onOtherThreads { 0 };
    SimulatedAudioThread thread ("test audio", sampleRate, blockSize, SimulatedAudioThread::Pacing::catchUp,
                                 [&] (juce::int64 blockNumber) {
                                     numbers.push_back (blockNumber);

                                     if (! SimulatedAudioThread::isCurrentThreadASimulatedAudioThread())
                                         ++onOtherThreads;

                                     // Returning false at block 4 ends the thread, so blocks 0 to
                                     // 4 render: five calls in all.
                                     return blockNumber < 4;
                                 });
    thread.start();
    ASSERT_TRUE (waitUntilEnded (thread));

    EXPECT_EQ (numbers, (std::vector<juce::int64> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ (thread.getBlocks(), 5);
    EXPECT_EQ (onOtherThreads.load(), 0);
    EXPECT_FALSE (SimulatedAudioThread::isCurrentThreadASimulatedAudioThread());
}

TEST (SimulatedAudioThread, TheTransportPlaysAtEachBlocksFirstSample)
{
    // Any processor carries a play head; the graph's input node is one that needs no set-up.
    juce::AudioProcessorGraph::AudioGraphIOProcessor processor (juce::AudioProcessorGraph::AudioGraphIOProcessor::audioInputNode);
    std::vector<juce::int64> positions;
    bool alwaysPlaying = true;
    SimulatedAudioThread thread ("test audio", sampleRate, blockSize, SimulatedAudioThread::Pacing::catchUp,
                                 [&] (juce::int64 blockNumber) {
                                     const auto position = processor.getPlayHead()->getPosition();
                                     // A missing time is recorded as -1, so it cannot match any
                                     // expected position.
                                     positions.push_back (position->getTimeInSamples().orFallback (-1));
                                     alwaysPlaying = alwaysPlaying && position->getIsPlaying();
                                     return blockNumber < 2;
                                 });
    thread.attachTransport (processor);
    thread.start();
    ASSERT_TRUE (waitUntilEnded (thread));

    // With 480-sample blocks, block n starts at n * 480: blocks 0, 1 and 2 start at 0, 480 and
    // 960.
    EXPECT_EQ (positions, (std::vector<juce::int64> { 0, blockSize, 2 * blockSize }));
    EXPECT_TRUE (alwaysPlaying);
}

TEST (SimulatedAudioThread, StopEndsAPausedBlockAtOnce)
{
    std::atomic<bool> pausing { false }, pauseSaidStop { false };
    SimulatedAudioThread thread ("test audio", sampleRate, blockSize, SimulatedAudioThread::Pacing::skipAhead,
                                 [&] (juce::int64) {
                                     pausing = true;
                                     // The pause would last 60 s, well past the 5 s bound below,
                                     // unless stop() cuts it short; a false return is read as stop
                                     // having ended it.
                                     pauseSaidStop = ! thread.pause (60000);
                                     return true;
                                 });
    thread.start();

    // Waits until the first block is inside its pause, so stop() meets a paused block.
    while (! pausing)
        juce::Thread::sleep (1);

    const auto before = juce::Time::getMillisecondCounterHiRes();
    thread.stop (10000);

    EXPECT_FALSE (thread.isRunning());
    EXPECT_TRUE (pauseSaidStop.load());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 5000.0);
    // The first render was still paused when stop() came, so no second block began.
    EXPECT_EQ (thread.getBlocks(), 1);
}
} // namespace
