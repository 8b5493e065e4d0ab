#pragma once

#include "testbench/StationLog.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <map>
#include <vector>

namespace tessarune::bench
{
/** The longest time between two pings of any of the instances, over the stretch from the first
    marker to the second; one that stopped pinging counts up to the second marker. */
struct PingGaps
{
    std::map<juce::String, std::vector<double>> pingsById;
    double fromSeconds = -1.0, toSeconds = -1.0;

    void read (const testbench::StationLog::Line& line, const juce::String& fromMarker, const juce::String& toMarker)
    {
        if (line.words[2] == "--" && line.words[3] == fromMarker)
            fromSeconds = line.seconds;
        else if (line.words[2] == "--" && line.words[3] == toMarker)
            toSeconds = line.seconds;
        else if (line.words[2] == "<-" && line.words[4].startsWith ("/plugin/") && line.words[4].endsWith ("/ping"))
            pingsById[line.words[4].fromFirstOccurrenceOf ("/plugin/", false, false).upToFirstOccurrenceOf ("/", false, false)]
                .push_back (line.seconds);
    }

    /** The longest gap of one instance that overlaps the stretch. */
    double longestOf (const juce::String& id) const
    {
        const auto found = pingsById.find (id);

        if (found == pingsById.end() || fromSeconds < 0.0 || toSeconds < 0.0)
            return toSeconds - fromSeconds;

        auto times = found->second;
        times.push_back (toSeconds);
        std::sort (times.begin(), times.end());
        double longest = 0.0;

        for (size_t i = 1; i < times.size(); ++i)
            if (times[i] > fromSeconds && times[i - 1] <= toSeconds)
                longest = juce::jmax (longest, times[i] - times[i - 1]);

        return longest;
    }
};
} // namespace tessarune::bench
