#pragma once

#include "testbench/HostedPlugin.h"

#include <vector>

namespace tessarune::host
{
//==============================================================================
/** What came back from a run of blocks through the plug-in. */
struct PassThroughReport
{
    bool identical = true;
    int blocks = 0;
    int channels = 0;
    int outputOnlyChannels = 0;
    juce::String firstMismatch;

    /** One line: "bit-identical (...)" or "MISMATCH ..." with the first differing sample. Any thread. */
    juce::String describe() const;
};

//==============================================================================
/** Sends a deterministic test signal through the plug-in and checks that every sample comes back
    with exactly the bits it was sent with. */
class PassThroughCheck
{
public:
    /** Allocates the buffers for the plug-in's current channel counts. Message thread only. */
    PassThroughCheck (int numInputChannels, int numOutputChannels, int maximumBlockSize);

    /** The given number of full blocks, then an empty block and blocks of odd sizes. Any thread. */
    static std::vector<int> makeBlockSizes (int fullBlocks, int maximumBlockSize);

    /** Describes the block sizes briefly, e.g. "8 x 512, 0, 1, 127, 511 samples". Any thread. */
    static juce::String describeBlockSizes (const std::vector<int>& blockSizes);

    /** Runs the blocks through the prepared plug-in and compares each channel bit for bit. Runs on
        the thread that stands for the audio thread (here the message thread); it does not allocate
        between blocks. */
    PassThroughReport run (testbench::HostedPlugin& plugin, const std::vector<int>& blockSizes, bool bypassed);

private:
    float nextSample() noexcept;
    void fillBlock (int numSamples) noexcept;
    juce::String findFirstMismatch (int numSamples) const;

    const int numInputs;
    const int numOutputs;
    juce::AudioBuffer<float> sent;
    juce::AudioBuffer<float> returned;
    juce::uint32 noiseState = 0x7e55a12eu;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PassThroughCheck)
};
} // namespace tessarune::host
