#pragma once

#include "testbench/StationLog.h"
#include "testbench/StationProcess.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace tessarune::bench
{
//==============================================================================
/** The simulated station of one case: a process of its own that writes its log to a temporary
    file, which the case follows as it grows. Message thread. */
class CaseStation
{
public:
    CaseStation (const juce::File& executable, const std::vector<std::string>& options = {});

    /** True once the station runs and has begun its log; false with the reason on stderr. */
    bool waitUntilStarted();

    /** Stops the station and removes its log. */
    void stopAndForget();

    /** Sends one action line to the station's stdin. */
    void send (const std::string& action) { process.send (action); }

    /** The log's lines written since the last call, at most about maxBytes of them. */
    std::vector<testbench::StationLog::Line> readNewLines (juce::int64 maxBytes = std::numeric_limits<juce::int64>::max())
    {
        return follower.readNewLines (maxBytes);
    }

    /** How far the station has written its log. Any thread. */
    juce::int64 getLogSize() const { return logFile.getFile().getSize(); }

private:
    const juce::TemporaryFile logFile { "station.log" };
    testbench::StationProcess process;
    testbench::StationLogFollower follower { logFile.getFile() };
    bool started = false;

    JUCE_DECLARE_NON_COPYABLE (CaseStation)
};
} // namespace tessarune::bench
