#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tessarune::soak
{
//==============================================================================
/** What the simulated station has seen and done, rebuilt from its log lines: the last value it
    received for every target address, which plug-ins are linked, and counts of the traffic.
    It lives across restarts of the station process, since the plug-ins' receive ports do.
    Any thread; every member takes the one internal lock. */
class StationRecord
{
public:
    /** The last value received for one address: float32 or int32. */
    struct Value
    {
        bool isInt = false;
        int intValue = 0;
        float floatValue = 0.0f;
    };

    struct Counts
    {
        long long parameterMessages = 0; // values the plug-ins sent under /plugin/ID
        long long targetAnnouncements = 0;
        long long pings = 0;
        long long pongs = 0;
        long long valuesSent = 0; // values and touches the station sent to plug-ins
        long long firstLinks = 0;
        long long relinks = 0;
        long long drops = 0;
        long long problems = 0;
        std::string lastProblem;
    };

    /** Takes in one line of the station's log. The station's reader thread. */
    void consume (const std::string& line);

    /** Forgets what belongs to one station process (identifiers and their targets); call when a
        new station process starts. */
    void stationRestarted();

    /** The last value received for an address without the /plugin/ID part, or false. */
    bool lastValue (const std::string& address, Value& result) const;

    /** The identifier that most recently announced this target, or "". */
    std::string identifierOf (const std::string& targetPrefix) const;

    /** The number of plug-in receive ports that are linked now. */
    int linkedCount() const;

    Counts counts() const;

    /** The last lines read, oldest first, for a report after a failure. */
    std::vector<std::string> recentLines() const;

private:
    static double secondsNow();

    struct Port
    {
        bool linked = false;
        bool everLinked = false;
        double linkedAt = 0.0; // seconds on the steady clock
    };

    mutable std::mutex lock;
    std::map<std::string, Value> values;
    std::map<int, Port> ports;
    std::map<std::string, std::string> targetOfIdentifier;
    std::map<std::string, std::string> identifierOfTarget;
    Counts totals;
    std::vector<std::string> recent;
    size_t recentNext = 0;
};
} // namespace tessarune::soak
