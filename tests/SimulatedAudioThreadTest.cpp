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

/** Just enough of a processor to carry a play head. */
struct PlayHeadHolder final : juce::AudioProcessor
{
    const juce::String getName() const override { return "holder"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

bool waitUntilEnded (const SimulatedAudioThread& thread)
{
    for (int i = 0; i < 500 && thread.isRunning(); ++i)
        juce::Thread::sleep (10);

    return ! thread.isRunning();
}

TEST (SimulatedAudioThread, RendersBlocksInOrderOnItsOwnThreadUntilARenderSaysStop)
{
    std::vector<juce::int64> numbers;
    std::atomic<int> onOtherThreads { 0 };
    SimulatedAudioThread thread ("test audio", sampleRate, blockSize, SimulatedAudioThread::Pacing::catchUp,
                                 [&] (juce::int64 blockNumber)
                                 {
                                     numbers.push_back (blockNumber);

                                     if (! SimulatedAudioThread::isCurrentThreadASimulatedAudioThread())
                                         ++onOtherThreads;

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
    PlayHeadHolder processor;
    std::vector<juce::int64> positions;
    bool alwaysPlaying = true;
    SimulatedAudioThread thread ("test audio", sampleRate, blockSize, SimulatedAudioThread::Pacing::catchUp,
                                 [&] (juce::int64 blockNumber)
                                 {
                                     const auto position = processor.getPlayHead()->getPosition();
                                     positions.push_back (position->getTimeInSamples().orFallback (-1));
                                     alwaysPlaying = alwaysPlaying && position->getIsPlaying();
                                     return blockNumber < 2;
                                 });
    thread.attachTransport (processor);
    thread.start();
    ASSERT_TRUE (waitUntilEnded (thread));

    EXPECT_EQ (positions, (std::vector<juce::int64> { 0, blockSize, 2 * blockSize }));
    EXPECT_TRUE (alwaysPlaying);
}

TEST (SimulatedAudioThread, StopEndsAPausedBlockAtOnce)
{
    std::atomic<bool> pausing { false }, pauseSaidStop { false };
    SimulatedAudioThread thread ("test audio", sampleRate, blockSize, SimulatedAudioThread::Pacing::skipAhead,
                                 [&] (juce::int64)
                                 {
                                     pausing = true;
                                     pauseSaidStop = ! thread.pause (60000);
                                     return true;
                                 });
    thread.start();

    while (! pausing)
        juce::Thread::sleep (1);

    const auto before = juce::Time::getMillisecondCounterHiRes();
    thread.stop (10000);

    EXPECT_FALSE (thread.isRunning());
    EXPECT_TRUE (pauseSaidStop.load());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 5000.0);
    EXPECT_EQ (thread.getBlocks(), 1);
}
} // namespace
