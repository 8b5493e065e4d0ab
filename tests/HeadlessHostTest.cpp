/*
 * Runs the headless host on the built VST3 bundle and checks the lines it prints: factory
 * identity, the unique ID derived from the processor's class ID, parameter numbering and listing,
 * bus defaults, audio pass-through on several channel layouts, and rejection of bad command lines.
 * Each test calls runHost with arguments and reads the resulting HostRun's exit code, its full
 * output, and single lines found by their leading text. The stereo info run is made once and
 * shared by the tests that only read it. The layout and bad-invocation tests start runs of their
 * own.
 */
#include "HostRun.h"

#include "host/JuceInternals.h"
#include "plugin/ParameterIds.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <array>

// These tests run the headless host on the built bundle, so everything they check crossed the
// VST3 module boundary the way it does in a DAW.
namespace
{
using tessarune::hosttest::HostRun;
using tessarune::hosttest::runHost;

// Arguments for the info command on the bundle path the build defines, with the channel layout
// named; "5.1" gives, for example, info BUNDLE --layout 5.1.
juce::StringArray infoArguments (const juce::String& layout)
{
    return { "info", TESSARUNE_VST3_BUNDLE, "--layout", layout };
}

const HostRun& stereoInfo()
{
    // The function-local static runs the host only on the first call, so every test that shares it
    // costs one process and sees the same exit code and output.
    static const auto run = runHost (infoArguments ("stereo"));
    return run;
}

juce::String utf8 (const char* text)
{
    // The literal is read explicitly as UTF-8, so an escaped multi-byte character becomes one
    // character and can be compared with the host's output text.
    return juce::String (juce::CharPointer_UTF8 (text));
}

// JUCE 7.0.5: the hash that the VST3 hosting reports as the unique ID: the class ID read as four
// big-endian words, folded with factor 31.
juce::uint32 juceUniqueIdForClassId (const std::array<juce::uint8, 16>& classId)
{
    juce::uint32 value = 0;

    // Each pass reads four bytes as one big-endian word and folds it in, giving ((w0*31 + w1)*31 +
    // w2)*31 + w3, with unsigned arithmetic wrapping modulo 2^32 rather than overflowing.
    for (size_t word = 0; word < 4; ++word)
        value = value * 31u + juce::ByteOrder::bigEndianInt (classId.data() + word * 4);

    return value;
}
} // namespace

//==============================================================================
TEST (HeadlessHostInfo, ReportsTheFactoryIdentity)
{
    const auto& run = stereoInfo();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const char* const expectedLines[] = {
        "format: VST3",
        "name: TESSARUNE",
        "vendor: VORKALINDE",
        "version: 1.1.1",
        "category: Fx|External|Network|NoOfflineProcess|Spatial|Stereo|Surround|Tools|Up-Downmix",
        "instrument: no",
        "midi: in=no out=no",
        "programs: 0",
    };

    for (const auto* expected : expectedLines)
    {
        SCOPED_TRACE (expected);
        const juce::String line (expected);
        // Each expected line is looked up by its key, the text up to and including ": ", so "name:
        // TESSARUNE" is compared with whatever line starts with "name: ".
        EXPECT_EQ (run.findLine (line.upToFirstOccurrenceOf (": ", true, false)), line) << run.output;
    }
}

TEST (HeadlessHostInfo, ReportsTheProcessorClassIdThroughItsUniqueId)
{
    const auto& run = stereoInfo();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const std::array<juce::uint8, 16> processorClassId { 0xab, 0xcd, 0xef, 0x01, 0x91, 0x82, 0xfa, 0xeb,
                                                         'V', 'o', 'r', 'k', 'T', 's', 'r', 'n' };
    // Widening to int64 keeps a hash with its top bit set positive for toHexString, and the
    // padding to eight digits keeps leading zeros, so the line always shows a full 32-bit value.
    const auto expected = "uid: 0x" + juce::String::toHexString ((juce::int64) juceUniqueIdForClassId (processorClassId)).paddedLeft ('0', 8);
    EXPECT_EQ (run.findLine ("uid: "), expected);
}

// Where the host's UI thread is reached only through its run loop, the plug-in calls the host's
// component handler itself, naming each parameter by the number the VST3 wrapper gave it.
TEST (HeadlessHostInfo, ParameterNumbersAreTheOnesTheStationsGesturesAreSentUnder)
{
    const auto& run = stereoInfo();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (size_t index = 0; index < ParameterIds::all.size(); ++index)
    {
        const juce::String id (ParameterIds::all[index]);
        SCOPED_TRACE (id);
        // The line for index i starts "param i id ", and the trailing space makes the id match
        // whole; the number after its last " vst=" is the one read below.
        const auto line = run.findLine ("param " + juce::String ((int) index) + " " + id + " ");
        ASSERT_TRUE (line.isNotEmpty()) << run.output;
        // The printed number must equal what JuceInternals::vst3ParameterIdFor gives for the same
        // string id.
        EXPECT_EQ (line.fromLastOccurrenceOf (" vst=", false, false).getLargeIntValue(),
                   (juce::int64) JuceInternals::vst3ParameterIdFor (id));
    }
}

TEST (HeadlessHostInfo, ReportsStereoBusesThatAreNotActiveByDefault)
{
    const auto& run = stereoInfo();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // One input and one output bus, both stereo by default and both off until a host enables them.
    EXPECT_EQ (run.findLine ("bus in 0 "), "bus in 0 \"Input\" default=\"Stereo\" (L R) active-by-default=no enabled=no");
    EXPECT_EQ (run.findLine ("bus out 0 "), "bus out 0 \"Output\" default=\"Stereo\" (L R) active-by-default=no enabled=no");
    // No second bus: findLine gives an empty string when no line starts with the prefix.
    EXPECT_EQ (run.findLine ("bus in 1 "), "");
    EXPECT_EQ (run.findLine ("bus out 1 "), "");
}

TEST (HeadlessHostInfo, ListsTheFourteenParametersInHostOrderThenTheWrappersBypass)
{
    const auto& run = stereoInfo();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    struct ExpectedParameter
    {
        const char* id;
        const char* name;
        const char* label;
        juce::String defaultText;
        const char* steps;
    };

    const auto degrees = utf8 ("0.0 \xc2\xb0"); // U+00B0 DEGREE SIGN
    // Fifteen entries: the processor's fourteen in host order, then the wrapper's bypass at index
    // 14, so the count line must read 15.
    const ExpectedParameter expected[] = {
        { "gain", "Gain", "Gain", "+0.00 dB", "continuous" },
        { "azim", "Azimuth", "Azimuth", degrees, "continuous" },
        { "elev", "Elevation", "Elevation", degrees, "continuous" },
        { "dist", "Distance", "Distance", "1.0 m", "continuous" },
        { "x", "X", "X", "0.0 m", "continuous" },
        { "y", "Y", "Y", "0.0 m", "continuous" },
        { "z", "Z", "Z", "0.0 m", "continuous" },
        { "mute", "Mute", "", "Off", "steps=2" },
        { "custom1", "Custom 1", "", "0.00", "continuous" },
        { "custom2", "Custom 2", "", "0.00", "continuous" },
        { "custom3", "Custom 3", "", "0.00", "continuous" },
        { "custom4", "Custom 4", "", "0.00", "continuous" },
        { "custom5", "Custom 5", "", "0.00", "continuous" },
        { "custom6", "Custom 6", "", "0.00", "continuous" },
        { "byps", "Bypass", "", "Off", "steps=2" },
    };

    EXPECT_EQ (run.findLine ("parameters: "), "parameters: " + juce::String ((int) std::size (expected)));

    for (int index = 0; index < (int) std::size (expected); ++index)
    {
        const auto& parameter = expected[index];
        SCOPED_TRACE (parameter.id);
        const auto line = run.findLine ("param " + juce::String (index) + " ");

        // Only the opening fields are matched as a prefix, so the default value printed after
        // default= need not be spelled out here.
        EXPECT_TRUE (line.startsWith ("param " + juce::String (index) + " " + parameter.id + " \"" + parameter.name
                                      + "\" label=\"" + parameter.label + "\" default="))
            << line;
        // A fresh instance stands at its defaults, so both texts must agree.
        EXPECT_TRUE (line.contains (" default-text=\"" + parameter.defaultText + "\" text=\"" + parameter.defaultText + "\" "
                                    + parameter.steps + " automatable"))
            << line;
        // Only index 14, the wrapper's bypass, may carry the bypass flag.
        EXPECT_EQ (line.contains (" bypass "), index == 14) << line;
    }
}

//==============================================================================
struct LayoutCase
{
    // The layout as passed to --layout, the expected bus description printed after it, and the
    // audio summary expected from both plain and bypassed processing.
    const char* layout;
    const char* channels;
    const char* audioSummary;
};

std::ostream& operator<< (std::ostream& os, const LayoutCase& c)
{
    return os << c.layout;
}

class HeadlessHostLayouts : public ::testing::TestWithParam<LayoutCase>
{
};

// Both the plain and the bypassed path must return every sample bit for bit, denormals and
// negative zero included, on whatever layout the host enables.
TEST_P (HeadlessHostLayouts, EnablesTheLayoutAndGetsTheAudioBackBitIdentical)
{
    const auto& param = GetParam();
    const auto run = runHost (infoArguments (param.layout));

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.findLine ("layout: "), juce::String ("layout: ") + param.layout + " " + utf8 (param.channels));
    EXPECT_EQ (run.findLine ("latency: "), "latency: 0 samples");
    // Eight full blocks, then blocks of 0, 1, 127 and 511 samples, twelve in all, as each summary
    // counts; the empty and odd-sized blocks test edge sizes.
    EXPECT_EQ (run.findLine ("blocks: "), "blocks: 8 x 512, 0, 1, 127, 511 samples");
    EXPECT_EQ (run.findLine ("audio: "), juce::String ("audio: ") + param.audioSummary);
    EXPECT_EQ (run.findLine ("audio bypassed: "), juce::String ("audio bypassed: ") + param.audioSummary);
}

INSTANTIATE_TEST_SUITE_P (
    AllLayouts,
    HeadlessHostLayouts,
    ::testing::Values (
        LayoutCase { "stereo", "in=\"Stereo\" (L R) out=\"Stereo\" (L R)", "bit-identical (12 blocks, 2 channels)" },
        LayoutCase { "mono", "in=\"Mono\" (C) out=\"Mono\" (C)", "bit-identical (12 blocks, 1 channel)" },
        LayoutCase { "5.1", "in=\"5.1 Surround\" (L R C Lfe Ls Rs) out=\"5.1 Surround\" (L R C Lfe Ls Rs)",
                     "bit-identical (12 blocks, 6 channels)" },
        LayoutCase { "mono-stereo", "in=\"Mono\" (C) out=\"Stereo\" (L R)",
                     "bit-identical (12 blocks, 1 channel, 1 output-only channel silent)" },
        LayoutCase { "7.1-quad", "in=\"7.1 Surround\" (L R C Lfe Lss Rss Lrs Rrs) out=\"Quadraphonic\" (L R Ls Rs)",
                     "bit-identical (12 blocks, 4 channels)" }),
    [] (const ::testing::TestParamInfo<LayoutCase>& testInfo)
    {
        // gtest names allow only letters, digits and underscores, so "7.1-quad" becomes 7_1_quad.
        return juce::String (testInfo.param.layout).replaceCharacters (".-", "__").toStdString();
    });

//==============================================================================
TEST (HeadlessHostCommandLine, RejectsBadInvocationsWithExitCodeTwoAndAReason)
{
    struct BadInvocation
    {
        juce::StringArray arguments;
        const char* reason;
    };

    // Each bad command line, paired with text its output must contain; every one must exit with 2
    // and load nothing.
    const BadInvocation cases[] = {
        { {}, "usage: tessarune-host" },
        { { "play", TESSARUNE_VST3_BUNDLE }, "unknown command \"play\"" },
        { { "info" }, "info needs exactly one BUNDLE" },
        { { "info", "/nonexistent/TESSARUNE.vst3" }, "not a VST3 bundle: /nonexistent/TESSARUNE.vst3" },
        { { "info", TESSARUNE_VST3_BUNDLE, "--layout", "quad" }, "unknown layout \"quad\"" },
        { { "info", TESSARUNE_VST3_BUNDLE, "--blocks=many" }, "option --blocks needs a whole number" },
        { { "info", TESSARUNE_VST3_BUNDLE, "--layout" }, "option --layout needs a value" },
        { { "info", TESSARUNE_VST3_BUNDLE, "--speed", "2" }, "unknown option --speed" },
    };

    for (const auto& invocation : cases)
    {
        SCOPED_TRACE (invocation.arguments.joinIntoString (" ").toStdString());
        const auto run = runHost (invocation.arguments);

        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains (invocation.reason)) << run.output;
        // The absence of a "name: " line shows that the bundle was never loaded.
        EXPECT_EQ (run.findLine ("name: "), "") << "nothing may be loaded after a bad invocation";
    }
}
