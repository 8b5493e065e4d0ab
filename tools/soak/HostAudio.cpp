/*
 * Runs one simulated audio thread whose callback, renderBlock, visits each lane in turn. For each
 * lane it applies values handed over by force and may play random ramps and jumps on that lane's
 * parameters. It then refills the shared stereo buffer with a test signal that can be recomputed,
 * processes it through the lane's plug-in and counts blocks that come out different. Only the
 * audio thread touches the random state; other threads use atomic value/flag pairs and counters.
 */
#include "HostAudio.h"

#include <cmath>

namespace tessarune::soak
{
namespace
{
constexpr int muteIndex = SoakParameters::muteIndex;
constexpr float rampChancePerBlock = 0.02f;
constexpr float jumpChancePerBlock = 0.03f;

float testSignal (int channel, int sample, long long blockNumber)
{
    // Position counts from the first block, so the sine runs on across blocks: block 2, sample 3
    // gives n = 2 * 512 + 3 = 1027. It depends only on its arguments, so blockUnchanged can
    // recompute it.
    const auto n = (double) (blockNumber * HostAudio::blockSize + sample);
    return (float) (0.5 * std::sin (n * 0.0137 * (channel + 1)) + 0.01 * (double) channel);
}
} // namespace

// Seed 0 maps to random state 1; from state 0, xorshift would return only zeros.
HostAudio::HostAudio (std::vector<testbench::HostedPlugin*> instances,
                      std::vector<std::array<juce::AudioProcessorParameter*, numParameters>> parameters,
                      juce::int64 seed)
    : randomState ((juce::uint64) seed * 0x9e3779b97f4a7c15ull + 1)
{
    for (size_t i = 0; i < instances.size(); ++i)
    {
        // Lanes sit behind unique_ptr because their atomics can be neither copied nor moved, which
        // a growing vector of Lane values would need.
        auto lane = std::make_unique<Lane>();
        lane->plugin = instances[i];
        lane->parameters = parameters[i];
        lanes.push_back (std::move (lane));
    }
}

HostAudio::~HostAudio()
{
    stop();
}

void HostAudio::start()
{
    thread.start();
}

void HostAudio::stop()
{
    thread.stop (-1);
}

void HostAudio::force (size_t instance, size_t parameter, float normalisedValue) noexcept
{
    auto& lane = *lanes[instance];
    // The value is stored before the flag, so two calls before the next block leave only the later
    // value to be applied.
    lane.forcedValue[parameter].store (normalisedValue, std::memory_order_relaxed);
    lane.forcedPending[parameter].store (true, std::memory_order_release);
}

bool HostAudio::forcedValuesApplied() const noexcept
{
    for (const auto& lane : lanes)
        for (const auto& pending : lane->forcedPending)
            if (pending.load (std::memory_order_acquire))
                return false;

    return true;
}

float HostAudio::nextRandom() noexcept
{
    // xorshift64*: no allocation and no lock, fit for the audio thread.
    randomState ^= randomState >> 12;
    randomState ^= randomState << 25;
    randomState ^= randomState >> 27;
    return (float) ((randomState * 0x2545f4914f6cdd1dull) >> 40) / (float) (1 << 24);
}

void HostAudio::set (Lane& lane, int parameter, float value)
{
    // setValue is what a host's automation playback calls. JUCE 7.0.5: the VST3 host passes it to
    // the plug-in's processor in the next block and to its controller from the message thread.
    lane.parameters[(size_t) parameter]->setValue (value);
    changeCount.fetch_add (1, std::memory_order_relaxed);
}

void HostAudio::automate (Lane& lane)
{
    auto& ramp = lane.ramp;

    if (ramp.blocksLeft <= 0 && nextRandom() < rampChancePerBlock)
    {
        // The modulo keeps the index in range if float rounding lifts the product to
        // numParameters. Mute gets no ramp, so parameter 0 takes its place.
        ramp.parameter = (int) (nextRandom() * numParameters) % numParameters;

        if (ramp.parameter == muteIndex)
            ramp.parameter = 0;

        // Ramps last 50 to 299 blocks. A centre of 0.3 to 0.7 and a depth of 0.05 to 0.3 keep the
        // value within 0..1; the highest is 0.7 + 0.3.
        ramp.blocksLeft = 50 + (int) (nextRandom() * 250.0f);
        ramp.phase = 0.0f;
        ramp.step = 0.01f + nextRandom() * 0.2f;
        ramp.centre = 0.3f + nextRandom() * 0.4f;
        ramp.depth = 0.05f + nextRandom() * 0.25f;
    }

    if (ramp.blocksLeft > 0)
    {
        --ramp.blocksLeft;
        ramp.phase += ramp.step;
        set (lane, ramp.parameter, ramp.centre + ramp.depth * std::sin (ramp.phase));
    }

    if (nextRandom() < jumpChancePerBlock)
    {
        const auto parameter = (int) (nextRandom() * numParameters) % numParameters;
        set (lane, parameter, parameter == muteIndex ? (nextRandom() < 0.5f ? 0.0f : 1.0f) : nextRandom());
    }
}

void HostAudio::fillBlock (long long blockNumber)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < blockSize; ++i)
            samples[i] = testSignal (channel, i, blockNumber);
    }
}

bool HostAudio::blockUnchanged (long long blockNumber) const
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        for (int i = 0; i < blockSize; ++i)
            if (samples[i] != testSignal (channel, i, blockNumber))
                return false;
    }

    return true;
}

bool HostAudio::renderBlock (long long blockNumber)
{
    for (auto& lane : lanes)
    {
        for (size_t p = 0; p < numParameters; ++p)
            if (lane->forcedPending[p].exchange (false, std::memory_order_acquire))
                set (*lane, (int) p, lane->forcedValue[p].load (std::memory_order_relaxed));

        if (automationEnabled.load (std::memory_order_relaxed))
            automate (*lane);

        // The buffer is refilled for each lane, so each plug-in gets the test signal and not the
        // previous plug-in's output.
        fillBlock (blockNumber);
        lane->plugin->process (buffer, false);

        if (! blockUnchanged (blockNumber))
            alteredCount.fetch_add (1, std::memory_order_relaxed);
    }

    return true;
}
} // namespace tessarune::soak
