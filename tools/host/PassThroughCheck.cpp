/*
 * Feeds deterministic noise through the plug-in and checks that each sample comes back with
 * exactly the bits it was sent with. Each block is written to the sent buffer and copied into the
 * returned buffer, and the plug-in then processes the returned buffer in place. Sent stays as the
 * reference, and findFirstMismatch compares the two bit for bit. run() repeats this for every
 * block size, keeps a count and stops at the first difference, which it records in the
 * PassThroughReport.
 */
#include "PassThroughCheck.h"

#include <cstring>

namespace tessarune::host
{
namespace
{
// memcpy reads the float's bits without breaking aliasing rules; comparing bits tells -0.0 from
// +0.0 and notices altered denormals, which float == would treat as equal.
juce::uint32 getBits (float value) noexcept
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float fromBits (juce::uint32 bits) noexcept
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

juce::String toHex (juce::uint32 bits)
{
    // Widening to int64 makes the whole unsigned 32-bit value print as hex, so 0x80000000 keeps
    // all eight digits.
    return "0x" + juce::String::toHexString ((juce::int64) bits).paddedLeft ('0', 8);
}

juce::String plural (int count, const char* noun)
{
    // Zero takes the plural, so the result reads "0 blocks" and "1 block".
    return juce::String (count) + " " + noun + (count == 1 ? "" : "s");
}
} // namespace

//==============================================================================
juce::String PassThroughReport::describe() const
{
    if (! identical)
        return "MISMATCH in " + firstMismatch;

    auto text = "bit-identical (" + plural (blocks, "block") + ", " + plural (channels, "channel");

    if (outputOnlyChannels > 0)
        text << ", " << plural (outputOnlyChannels, "output-only channel") << " silent";

    return text + ")";
}

//==============================================================================
PassThroughCheck::PassThroughCheck (int numInputChannels, int numOutputChannels, int maximumBlockSize)
    : numInputs (numInputChannels),
      numOutputs (numOutputChannels),
      sent (juce::jmax (numInputChannels, numOutputChannels), maximumBlockSize),
      returned (juce::jmax (numInputChannels, numOutputChannels), maximumBlockSize)
{
}

// With (8, 512) the result is eight 512s, then 0, 1, 127 and 511. jmin caps the odd sizes at the
// maximum, so a maximum of 64 gives 0, 1, 64 and 64.
std::vector<int> PassThroughCheck::makeBlockSizes (int fullBlocks, int maximumBlockSize)
{
    std::vector<int> sizes ((size_t) fullBlocks, maximumBlockSize);

    // Hosts send empty blocks to flush parameter changes, and odd sizes at loop points and ends.
    for (const auto size : { 0, 1, 127, 511 })
        sizes.push_back (juce::jmin (size, maximumBlockSize));

    return sizes;
}

juce::String PassThroughCheck::describeBlockSizes (const std::vector<int>& blockSizes)
{
    juce::StringArray parts;

    // Groups runs of equal neighbours, so {512, 512, 0, 1} gives "2 x 512, 0, 1 samples"; an empty
    // vector gives just " samples".
    for (size_t i = 0; i < blockSizes.size();)
    {
        auto run = i;

        while (run < blockSizes.size() && blockSizes[run] == blockSizes[i])
            ++run;

        const auto count = (int) (run - i);
        parts.add (count > 1 ? juce::String (count) + " x " + juce::String (blockSizes[i])
                             : juce::String (blockSizes[i]));
        i = run;
    }

    return parts.joinIntoString (", ") + " samples";
}

//==============================================================================
float PassThroughCheck::nextSample() noexcept
{
    // xorshift32: the same signal on every run, so a failure can be replayed.
    const auto next = [this]
    {
        // The xorshift shifts never map a nonzero state to zero, and the state starts nonzero, so
        // the sequence never sticks at zero.
        noiseState ^= noiseState << 13;
        noiseState ^= noiseState >> 17;
        noiseState ^= noiseState << 5;
        return noiseState;
    };

    // Two draws go into each sample: choice picks the kind of value and its exponent, and random
    // gives the sign and the mantissa.
    const auto choice = next();
    const auto random = next();
    const auto sign = random & 0x80000000u;

    // Denormals and negative zero expose any arithmetic on the way (flush-to-zero, x + 0, gain 1);
    // the rest is full-mantissa audio from 2^-32 to just under 1. Never NaN or infinity.
    switch (choice % 16)
    {
        // Roughly 1 in 16 samples has a zero exponent field with the mantissa forced nonzero by
        // the low bit, so it is always a denormal and never zero.
        case 0:  return fromBits (sign | (random & 0x007fffffu) | 1u);
        // Another 1 in 16 is a signed zero, negative zero whenever the top bit of random is set.
        case 1:  return fromBits (sign);
        // The exponent field is 0x5f plus the top five bits of choice, which gives 95 to 126; for
        // example choice >> 27 = 31 gives field 126, a value in [0.5, 1). The case is picked from
        // the low bits of choice, so it does not depend on this exponent.
        default: return fromBits (sign | ((0x5fu + (choice >> 27)) << 23) | (random & 0x007fffffu));
    }
}

void PassThroughCheck::fillBlock (int numSamples) noexcept
{
    // Sent has max(inputs, outputs) channels, and every one of them is filled, output-only
    // channels included.
    for (int channel = 0; channel < sent.getNumChannels(); ++channel)
    {
        auto* samples = sent.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = nextSample();
    }

    // The plug-in later overwrites returned in place, while sent is kept untouched as the
    // reference.
    for (int channel = 0; channel < returned.getNumChannels(); ++channel)
        std::memcpy (returned.getWritePointer (channel), sent.getReadPointer (channel), sizeof (float) * (size_t) numSamples);
}

juce::String PassThroughCheck::findFirstMismatch (int numSamples) const
{
    // Only output channels are compared; input channels beyond the output count never come back
    // and are not checked.
    for (int channel = 0; channel < numOutputs; ++channel)
    {
        // JUCE 7.0.5: the VST3 host clears output channels that have no input before the plug-in
        // sees them.
        const auto isOutputOnly = channel >= numInputs;

        for (int i = 0; i < numSamples; ++i)
        {
            // An output-only channel is expected to hold +0.0, whose bits are all zero.
            const auto expected = isOutputOnly ? 0u : getBits (sent.getSample (channel, i));
            const auto got = getBits (returned.getSample (channel, i));

            if (expected != got)
                return "channel " + juce::String (channel) + ", sample " + juce::String (i)
                     + (isOutputOnly ? " (output only): expected " : ": sent ") + toHex (expected)
                     + ", got " + toHex (got);
        }
    }

    // An empty string means every compared sample matched.
    return {};
}

PassThroughReport PassThroughCheck::run (testbench::HostedPlugin& plugin, const std::vector<int>& blockSizes, bool bypassed)
{
    PassThroughReport report;
    report.channels = juce::jmin (numInputs, numOutputs);
    report.outputOnlyChannels = juce::jmax (0, numOutputs - numInputs);

    for (const auto numSamples : blockSizes)
    {
        jassert (numSamples <= sent.getNumSamples());
        fillBlock (numSamples);

        // Wraps returned's channel pointers at this block's length without allocating; a 0-sample
        // block reaches the plug-in as an empty buffer.
        juce::AudioBuffer<float> block (returned.getArrayOfWritePointers(), returned.getNumChannels(), numSamples);
        plugin.process (block, bypassed);

        const auto mismatch = findFirstMismatch (numSamples);
        // The block is counted before it is judged, so the block number in the mismatch text
        // starts from 1.
        ++report.blocks;

        if (mismatch.isNotEmpty())
        {
            report.identical = false;
            report.firstMismatch = "block " + juce::String (report.blocks) + " (" + plural (numSamples, "sample")
                                 + "), " + mismatch;
            // Checking stops at the first mismatch, so blocks reports how far the run got.
            break;
        }
    }

    return report;
}
} // namespace tessarune::host
