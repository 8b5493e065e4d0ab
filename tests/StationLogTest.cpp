/*
 * Checks that StationLog::parseLine splits each kind of station log line into its parts and its
 * two times, and turns down text that is not a log line. It also checks that StationLogFollower,
 * reading a file that is still being written, hands out a line only once its newline has arrived.
 */
#include "testbench/StationLog.h"

#include <gtest/gtest.h>

// The station's log is what the host's timings, the soak's checks, the scaling benchmark and the
// host scenarios read the station's side from; a misread line would pass unseen there.
namespace
{
using tessarune::testbench::StationLog;
using tessarune::testbench::StationLogFollower;

// Builds the expected local-time milliseconds for an hour, minute, second and millisecond on the
// day the test lines carry. juce::Time counts months from zero, so 11 here is the twelfth month,
// as in the lines. The final true asks for local rather than UTC time.
juce::int64 localMs (int hours, int minutes, int seconds, int milliseconds)
{
    return juce::Time (2026, 11, 11, hours, minutes, seconds, milliseconds, true).toMilliseconds();
}

// One log line and what it must split into. An empty string means that part is absent for this
// kind of line, so the comparisons expect an empty juce::String.
struct LogLineCase
{
    const char* name;
    const char* text;
    const char* marker;
    const char* peer;
    const char* address;
    const char* tags;
    const char* firstArgument;
    const char* event;
    // The "+…s" offset after the timestamp, parsed as a double.
    double seconds;
};

class StationLogLines : public ::testing::TestWithParam<LogLineCase>
{
};

TEST_P (StationLogLines, AreSplitIntoTheirParts)
{
    const auto& expected = GetParam();
    const auto line = StationLog::parseLine (expected.text);
    ASSERT_TRUE (line.has_value());

    EXPECT_EQ (line->marker, juce::String (expected.marker));
    EXPECT_EQ (line->peer, juce::String (expected.peer));
    EXPECT_EQ (line->address, juce::String (expected.address));
    EXPECT_EQ (line->tags, juce::String (expected.tags));
    // A quoted argument keeps its quotes, and one with a blank inside stays a single argument.
    // With no arguments after the tags, argument (0) is empty.
    EXPECT_EQ (line->argument (0), juce::String (expected.firstArgument));
    // Only "--" lines have an event, their first word ("linked"); every other kind yields an empty
    // one.
    EXPECT_EQ (line->event(), juce::String (expected.event));
    EXPECT_DOUBLE_EQ (line->seconds, expected.seconds);
    // Every case uses the same timestamp, so each must convert to the same local time.
    EXPECT_EQ (line->timeMs, localMs (15, 40, 1, 123));
}

INSTANTIATE_TEST_SUITE_P (
    Kinds,
    StationLogLines,
    ::testing::Values (
        LogLineCase { "Received", "2026-12-11T15:40:01.123 +1.002s <- 10.77.0.1:45123 /plugin/connect ,i 40211",
                      "<-", "10.77.0.1:45123", "/plugin/connect", ",i", "40211", "", 1.002 },
        LogLineCase { "SentWithAQuotedString", "2026-12-11T15:40:01.123 +1.379s -> 10.77.0.1:40211 /plugin/connected ,s \"a1\"",
                      "->", "10.77.0.1:40211", "/plugin/connected", ",s", "\"a1\"", "", 1.379 },
        LogLineCase { "QuotedStringWithABlankIsOneArgument",
                      "2026-12-11T15:40:01.123 +2.5s <- 10.77.0.1:40211 /plugin/a1/target ,s \"Lead vox\"",
                      "<-", "10.77.0.1:40211", "/plugin/a1/target", ",s", "\"Lead vox\"", "", 2.5 },
        LogLineCase { "NoArguments", "2026-12-11T15:40:01.123 +3.000s <- 10.77.0.1:40211 /plugin/a1/ping ,",
                      "<-", "10.77.0.1:40211", "/plugin/a1/ping", ",", "", "", 3.0 },
        LogLineCase { "Event", "2026-12-11T15:40:01.123 +1.879s -- linked plug-in a1 at 10.77.0.1:40211",
                      "--", "", "", "", "", "linked", 1.879 },
        LogLineCase { "Problem", "2026-12-11T15:40:01.123 +0.010s !! malformed datagram from 10.77.0.1:40211",
                      "!!", "", "", "", "", "", 0.01 }),
    [] (const ::testing::TestParamInfo<LogLineCase>& testInfo) { return std::string (testInfo.param.name); });

TEST (StationLog, LinesThatAreNotLogLinesAreLeftOut)
{
    // Each text misses one thing a log line needs: any content, a leading timestamp, the 'T'
    // between date and time, the '+' before the offset, digits in the milliseconds, or anything
    // after the offset.
    for (const auto* text : { "", "station listening on 0.0.0.0:29176",
                              "2026-12-11 15:40:01.123 +1.002s <- 10.77.0.1:1 /pong ,",
                              "2026-12-11T15:40:01.123 1.002s <- 10.77.0.1:1 /pong ,",
                              "2026-12-11T15:40:01.12x +1.002s <- 10.77.0.1:1 /pong ,",
                              "2026-12-11T15:40:01.123 +1.002s" })
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (StationLog::parseLine (text).has_value());
    }
}

// Lines in one second share its conversion from local time; a line of another second, before or
// after, must get its own.
TEST (StationLog, EachLineGetsTheTimeOfItsOwnSecond)
{
    const std::pair<const char*, juce::int64> lines[] {
        { "2026-12-11T15:40:01.123 +1.000s -- a", localMs (15, 40, 1, 123) },
        { "2026-12-11T15:40:01.999 +1.876s -- b", localMs (15, 40, 1, 999) },
        { "2026-12-11T15:40:02.000 +1.877s -- c", localMs (15, 40, 2, 0) },
        { "2026-12-11T15:39:59.500 +0.001s -- d", localMs (15, 39, 59, 500) },
        { "2026-12-11T16:40:02.000 +3600s -- e", localMs (16, 40, 2, 0) },
    };

    // The lines come in order, then go back a second, then jump an hour ahead. This catches a
    // cached conversion being reused for the wrong second.
    for (const auto& [text, expectedMs] : lines)
    {
        SCOPED_TRACE (text);
        const auto line = StationLog::parseLine (text);
        ASSERT_TRUE (line.has_value());
        EXPECT_EQ (line->timeMs, expectedMs);
    }
}

TEST (StationLogFollower, HandsOutOnlyWholeLinesAsTheFileGrows)
{
    const juce::TemporaryFile log ("station.log");
    StationLogFollower follower (log.getFile());
    // A file with nothing in it yields no lines.
    EXPECT_TRUE (follower.readNewLines().empty());

    // The second line stops in the middle of its offset, so only the first may come out.
    log.getFile().appendText ("2026-12-11T15:40:01.123 +1.002s <- 10.77.0.1:1 /plugin/connect ,i 4\n2026-12-11T15:40:01.200 +1.0");
    auto lines = follower.readNewLines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].address, "/plugin/connect");

    // Without a new newline, the held fragment must not be handed out.
    EXPECT_TRUE (follower.readNewLines().empty());

    // This completes the held line. The follower must join "+1.0" and "79s" into one offset of
    // 1.079 seconds, not parse either piece alone.
    log.getFile().appendText ("79s -- linked plug-in a1 at 10.77.0.1:1\n");
    lines = follower.readNewLines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].event(), "linked");
    EXPECT_DOUBLE_EQ (lines[0].seconds, 1.079);
}
} // namespace
