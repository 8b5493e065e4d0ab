#pragma once

#include "SoakParameters.h"
#include "testbench/HostedPlugin.h"
#include "testbench/SimulatedAudioThread.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace tessarune::soak
{
//==============================================================================
/** The host's audio work: on the simulated audio thread, every block period it automates
    parameters of each instance through the host's parameter objects, the way a DAW plays back
    automation, then processes one block of each and checks that the audio came through unchanged.
    Construct, start and stop on the message thread; everything else is lock-free and may be
    called from any thread. */
class HostAudio
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int numParameters = SoakParameters::count;

    /** The instances stay owned by the caller and must outlive stop(). parameters[i] holds the
        host's parameter objects of instance i in ParameterIds order. */
    HostAudio (std::vector<testbench::HostedPlugin*> instances,
               std::vector<std::array<juce::AudioProcessorParameter*, numParameters>> parameters,
               juce::int64 seed);
    ~HostAudio();

    void start();
    void stop();

    /** Random automation on or off; forced values are applied either way. */
    void setAutomationEnabled (bool enabled) noexcept { automationEnabled.store (enabled); }

    /** Sets one parameter to a normalised value at the start of the next block. */
    void force (size_t instance, size_t parameter, float normalisedValue) noexcept;

    /** True once every forced value has been applied. */
    bool forcedValuesApplied() const noexcept;

    long long blocks() const noexcept { return thread.getBlocks(); }
    long long changes() const noexcept { return changeCount.load(); }
    long long lateBlocks() const noexcept { return thread.getLateBlocks(); }
    long long alteredBlocks() const noexcept { return alteredCount.load(); }

private:
    struct Ramp
    {
        int parameter = -1;
        int blocksLeft = 0;
        float phase = 0.0f, step = 0.0f, centre = 0.5f, depth = 0.4f;
    };

    struct Lane
    {
        testbench::HostedPlugin* plugin = nullptr;
        std::array<juce::AudioProcessorParameter*, numParameters> parameters {};
        // The message thread writes the value, then raises the flag with release order; the audio
        // thread takes the flag with acquire order before reading it, so it never sees half a hand-off.
        std::array<std::atomic<float>, numParameters> forcedValue {};
        std::array<std::atomic<bool>, numParameters> forcedPending {};
        Ramp ramp;
    };

    bool renderBlock (long long blockNumber);
    void automate (Lane& lane);
    void set (Lane& lane, int parameter, float value);
    void fillBlock (long long blockNumber);
    bool blockUnchanged (long long blockNumber) const;
    float nextRandom() noexcept;

    std::vector<std::unique_ptr<Lane>> lanes;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::uint64 randomState;
    std::atomic<bool> automationEnabled { true };
    std::atomic<long long> changeCount { 0 }, alteredCount { 0 };
    testbench::SimulatedAudioThread thread { "soak audio", sampleRate, blockSize, testbench::SimulatedAudioThread::Pacing::skipAhead,
                                             [this] (juce::int64 blockNumber) { return renderBlock (blockNumber); } };
};
} // namespace tessarune::soak
