#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessarune::testbench
{
//==============================================================================
/** The simulated station's log, read back by the tools, the benchmarks and the tests. Each line
    starts with the local date and time to the millisecond, the seconds since the station's start
    and a marker: "<-" received, "->" sent, "--" an event, "!!" a problem; a message's line goes
    on with the peer, the OSC address, the type tags and the arguments:

        2026-12-11T15:40:01.123 +1.002s <- 10.77.0.1:45123 /plugin/connect ,i 40211 */
class StationLog
{
public:
    struct Line
    {
        juce::int64 timeMs = 0; // milliseconds since the epoch
        double seconds = 0.0; // since the station's start
        juce::StringArray words; // blank-separated, a quoted string one word with its quotes
        juce::String marker;
        juce::String peer; // "ip:port" for "<-" and "->"
        juce::String address; // the OSC address for "<-" and "->"
        juce::String tags; // the type tags, ",f" say, for "<-" and "->"
        juce::String rest; // everything after the marker

        /** True for a message the station received ("<-") or sent ("->"). */
        bool isMessage() const { return marker == "<-" || marker == "->"; }

        /** A message's argument at this index as written (a string with its quotes), or "". */
        juce::String argument (int index) const { return isMessage() ? words[6 + index] : juce::String(); }

        /** For an event ("--"), its first word: "linked", "automation-start" and so on. */
        juce::String event() const { return marker == "--" ? words[3] : juce::String(); }
    };

    /** Parses one log line; nothing if it is not one. Any thread. */
    static std::optional<Line> parseLine (const juce::String& text);

    /** Reads the whole file as it is now; lines that do not parse are left out. Any thread. */
    static StationLog read (const juce::File& file);

    /** The first line at or after fromMs that the predicate accepts. Any thread. */
    template <typename Predicate>
    std::optional<Line> findFirst (juce::int64 fromMs, Predicate&& accepts) const
    {
        for (const auto& line : lines)
            if (line.timeMs >= fromMs && accepts (line))
                return line;

        return std::nullopt;
    }

    std::vector<Line> lines;
};

//==============================================================================
/** Follows a station's log file as it grows: each call hands out the whole lines written since
    the last. One thread at a time. */
class StationLogFollower
{
public:
    explicit StationLogFollower (const juce::File& fileToFollow) : file (fileToFollow) {}

    /** The lines in about the next maxBytes of the file; a line not yet ended waits for the next call. */
    std::vector<StationLog::Line> readNewLines (juce::int64 maxBytes = std::numeric_limits<juce::int64>::max());

private:
    juce::File file;
    juce::int64 position = 0;
    std::string pending;
};
} // namespace tessarune::testbench
