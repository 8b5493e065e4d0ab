#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace tessarune::host
{
//==============================================================================
/** The simulated station's log, read back for timings and for the link. Each line starts with
    the local date and time to the millisecond, the seconds since start and a marker: "<-"
    received, "->" sent, "--" an event, "!!" a problem. */
class StationLog
{
public:
    struct Line
    {
        juce::int64 timeMs = 0;   // milliseconds since the epoch
        juce::String marker;
        juce::String peer;        // "ip:port" for "<-" and "->"
        juce::String address;     // the OSC address for "<-" and "->"
        juce::String rest;        // everything after the marker
    };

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

    /** Parses one log line; nothing if it is not one. Any thread. */
    static std::optional<Line> parseLine (const juce::String& text);

    std::vector<Line> lines;
};
} // namespace tessarune::host
