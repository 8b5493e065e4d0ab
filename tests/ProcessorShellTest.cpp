/*
 * Checks TessaruneAudioProcessor as a bare shell: audio and MIDI pass through unchanged, every
 * requested bus layout is accepted, the declared buses and identity are as expected, program calls
 * with any index do nothing, and creating instances repeatedly does not grow the heap. The
 * passthrough test is parameterised: passthroughCases crosses the layouts table with block lengths
 * and the bypass flag, and INSTANTIATE_TEST_SUITE_P runs one test per combination. Each test
 * builds its own processor, so no state is shared between tests.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace
{
// One input set and one output set under a label that appears in the names of failing cases.
struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
};

struct PassthroughCase
{
    LayoutCase layout;
    int numSamples;
    bool bypassed;
};

// Lets gtest print a failing case readably, e.g. "stereo, 64 samples, bypassed".
std::ostream& operator<< (std::ostream& os, const PassthroughCase& c)
{
    return os << c.layout.name << ", " << c.numSamples << " samples" << (c.bypassed ? ", bypassed" : "");
}

// Input and output differ in the last two rows. Mono in, stereo out leaves channel 1 as an
// output-only channel. With 7.1 in and quad out, all 8 buffer channels are input channels, so all
// of them are compared.
const LayoutCase layouts[] = {
    { "mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
    { "stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
    { "5.1", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1() },
    { "mono in, stereo out", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
    { "7.1 in, quad out", juce::AudioChannelSet::create7point1(), juce::AudioChannelSet::quadraphonic() },
};

// Builds 5 layouts × 4 lengths × 2 bypass states = 40 cases. The lengths cover an empty block, one
// sample, and 511, just under the 512 passed to prepareToPlay.
std::vector<PassthroughCase> passthroughCases()
{
    std::vector<PassthroughCase> cases;

    for (const auto& layout : layouts)
        for (const auto numSamples : { 0, 1, 64, 511 })
            for (const auto bypassed : { false, true })
                cases.push_back ({ layout, numSamples, bypassed });

    return cases;
}

class AudioPassthrough : public ::testing::TestWithParam<PassthroughCase>
{
};

// Every sample of every input channel, denormals and infinities included, must come back bit
// for bit; output channels without an input come back silent rather than with whatever the
// wrapper's scratch memory held.
TEST_P (AudioPassthrough, LeavesInputChannelsBitIdenticalAndSilencesOutputOnlyChannels)
{
    const auto& param = GetParam();
    TessaruneAudioProcessor processor;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (param.layout.input);
    layout.outputBuses.add (param.layout.output);
    // ASSERT rather than EXPECT, because the checks below mean nothing if the layout was refused.
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 512);

    // The buffer has as many channels as the wider side, as a host buffer would: 2 for mono in,
    // stereo out.
    const auto numChannels = juce::jmax (param.layout.input.size(), param.layout.output.size());
    // The buffer is allocated with at least one sample and then sized down to the case's length,
    // which may be 0. Passing avoidReallocating keeps that allocation.
    juce::AudioBuffer<float> buffer (numChannels, juce::jmax (1, param.numSamples));
    buffer.setSize (numChannels, param.numSamples, true, false, true);
    // A fixed seed makes every run see the same samples.
    juce::Random random (42);

    // Every channel is filled, output-only ones too, so a zero found there afterwards proves the
    // processor cleared it. Samples 3, 20, 37… hold denorm_min, and samples 5, 34, 63… hold
    // infinity. The denormal test runs first, so it wins when both apply.
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < param.numSamples; ++i)
            buffer.setSample (ch, i, i % 17 == 3 ? std::numeric_limits<float>::denorm_min()
                                                 : i % 29 == 5 ? std::numeric_limits<float>::infinity()
                                                               : random.nextFloat() * 2.0f - 1.0f);

    juce::AudioBuffer<float> original;
    original.makeCopyOf (buffer);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    const auto midiBefore = midi.getNumEvents();

    if (param.bypassed)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);

    // memcmp compares bits, so it catches changes that == would miss, such as the sign of a zero.
    // With 0 samples it compares 0 bytes and passes.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ch < param.layout.input.size())
            EXPECT_EQ (0, std::memcmp (original.getReadPointer (ch), buffer.getReadPointer (ch), sizeof (float) * (size_t) param.numSamples))
                << "channel " << ch;
        else
            for (int i = 0; i < param.numSamples; ++i)
                ASSERT_EQ (0.0f, buffer.getSample (ch, i)) << "output-only channel " << ch << ", sample " << i;
    }

    // The single note-on must still be there, so the processor must neither drop nor add events.
    EXPECT_EQ (midiBefore, midi.getNumEvents());
    processor.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (LayoutsAndBlockLengths, AudioPassthrough, ::testing::ValuesIn (passthroughCases()));

// Crosses 5 inputs with 4 outputs, which makes 20 layouts. The same processor switches from each
// layout straight to the next.
TEST (ProcessorShell, AcceptsEveryRequestedLayout)
{
    TessaruneAudioProcessor processor;

    for (const auto& in : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(),
                            juce::AudioChannelSet::create7point1point2(), juce::AudioChannelSet::ambisonic (3) })
    {
        for (const auto& out : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::createLCR(),
                                 juce::AudioChannelSet::create5point1() })
        {
            SCOPED_TRACE ((in.getDescription() + " -> " + out.getDescription()).toStdString());
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (in);
            layout.outputBuses.add (out);
            EXPECT_TRUE (processor.checkBusesLayoutSupported (layout));
            EXPECT_TRUE (processor.setBusesLayout (layout));
        }
    }
}

// Exactly one bus per direction, both stereo by default and both disabled until enabled.
TEST (ProcessorShell, DeclaresTwoStereoBusesThatTheHostActivates)
{
    TessaruneAudioProcessor processor;

    ASSERT_EQ (1, processor.getBusCount (true));
    ASSERT_EQ (1, processor.getBusCount (false));

    const auto* input = processor.getBus (true, 0);
    const auto* output = processor.getBus (false, 0);
    EXPECT_EQ (juce::String ("Input"), input->getName());
    EXPECT_EQ (juce::String ("Output"), output->getName());
    EXPECT_EQ (juce::AudioChannelSet::stereo(), input->getDefaultLayout());
    EXPECT_EQ (juce::AudioChannelSet::stereo(), output->getDefaultLayout());
    EXPECT_FALSE (input->isEnabledByDefault());
    EXPECT_FALSE (output->isEnabledByDefault());
}

// Indices 1, -1 and 99 lie outside a zero-program list, and 0 is used even though there are no
// programs. Each must leave the current program at 0 and yield an empty name.
TEST (ProcessorShell, ReportsItsIdentityAndHasNoMidiOrPrograms)
{
    TessaruneAudioProcessor processor;

    EXPECT_EQ (juce::String ("TESSARUNE"), processor.getName());
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (0.0, processor.getTailLengthSeconds());
    EXPECT_EQ (0, processor.getLatencySamples());
    EXPECT_EQ (0, processor.getNumPrograms());

    for (const auto index : { 0, 1, -1, 99 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (0, processor.getCurrentProgram());
        EXPECT_EQ (juce::String(), processor.getProgramName (index));
    }
}

// A plug-in that leaks a little per instance grows without bound in a session where the
// user keeps adding and removing it; the heap in use must not grow with the count.
TEST (ProcessorShell, CreatingAndDestroyingManyInstancesLeaksNothing)
{
    // Each round creates and destroys one processor, then runs the message loop for 1 ms so
    // anything queued during destruction is handled before the heap is measured. The lambda
    // returns glibc's count of allocated heap bytes.
    const auto cycle = [] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            auto processor = std::make_unique<TessaruneAudioProcessor>();
            processor.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        return mallinfo2().uordblks;
    };

    // The first round absorbs one-time allocations, so that the baseline taken by the second round
    // excludes them.
    cycle (5);
    const auto before = cycle (5);
    const auto after = cycle (100);

    // The last round adds 100 instances, so a leak of more than about 655 bytes per instance (64
    // KiB / 100) fails.
    EXPECT_LT (after, before + 64 * 1024) << "heap in use grew from " << before << " to " << after << " bytes";
}
} // namespace
