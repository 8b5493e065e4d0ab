#pragma once

#include "testbench/PlayingTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace tessarune::testbench
{
//==============================================================================
/** Stands in for a DAW's audio device callback: a thread of its own that renders one block per
    block period, paced by the clock as a sound card paces it. What a block does (automation,
    processing, checks) is the caller's; this class owns the thread, the pacing, the count and the
    playing transport that the processors it is attached to see. Construct, start, stop and
    destroy on the message thread; the counters may be read from any thread. */
class SimulatedAudioThread : private juce::Thread
{
public:
    /** What to do when a block ends more than a period late: render the missed blocks at once, or,
        like a sound card that dropped out, count it and go on from now. */
    enum class Pacing
    {
        catchUp,
        skipAhead
    };

    /** Renders the block with this number, the transport already at its first sample; returning
        false ends the thread after this block. Called on this class's thread only. */
    using RenderBlock = std::function<bool (juce::int64 blockNumber)>;

    SimulatedAudioThread (const juce::String& nameOfThread, double sampleRate, int blockSize, Pacing pacing, RenderBlock renderBlock);

    /** Stops the thread and detaches the transport. */
    ~SimulatedAudioThread() override;

    /** Makes this thread's playing transport the processor's play head until this object goes.
        Before start() only. */
    void attachTransport (juce::AudioProcessor& processor);

    void start (juce::Thread::Priority priorityToUse = juce::Thread::Priority::highest);

    /** Asks the thread to end and waits for it, up to the time given (-1: as long as it takes). */
    void stop (int timeoutMs = 5000);

    /** Wakes a pause() early. Any thread. */
    void wake() { notify(); }

    /** Waits on the audio thread for up to the time given or until wake(); false once the thread
        is asked to end. Audio thread only. */
    bool pause (int milliseconds);

    bool isRunning() const { return isThreadRunning(); }
    using juce::Thread::getThreadName;

    /** Blocks rendered so far, and how often the thread fell more than a period behind. Any thread. */
    juce::int64 getBlocks() const noexcept { return blocks.load (std::memory_order_relaxed); }
    juce::int64 getLateBlocks() const noexcept { return lateBlocks.load (std::memory_order_relaxed); }

    /** True on any SimulatedAudioThread. Any thread. */
    static bool isCurrentThreadASimulatedAudioThread() noexcept { return onSimulatedAudioThread; }

private:
    void run() override;

    const double sampleRate;
    const int blockSize;
    const Pacing pacing;
    const RenderBlock renderBlock;
    PlayingTransport transport;
    std::vector<juce::AudioProcessor*> attached;
    std::atomic<juce::int64> blocks { 0 }, lateBlocks { 0 };
    static inline thread_local bool onSimulatedAudioThread = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimulatedAudioThread)
};
} // namespace tessarune::testbench
