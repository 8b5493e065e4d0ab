/*
 * Rebuilds what the station saw from its log lines. consume parses each line before taking the one
 * lock, keeps the raw line in a ring of the last 200, and then updates link state per receive
 * port, the two maps between identifiers and targets, the last value per address and the running
 * counts. The query methods read the same state under that lock and return copies, so consume on
 * the reader thread and queries from other threads each see whole updates. stationRestarted clears
 * only the identifier maps; ports, values and counts carry across station processes.
 */
#include "StationRecord.h"

#include "testbench/StationLog.h"

#include <cstdlib>

namespace tessarune::soak
{
namespace
{
// Size of the ring of raw lines; recentLines returns at most this many.
constexpr size_t recentCapacity = 200;
// Time after a link is answered during which a repeated connect request counts as a copy of that
// request, not as a drop.
constexpr double duplicateWindowSeconds = 0.5;
const std::string pluginPrefix = "/plugin/";

int portOf (const std::string& endpoint)
{
    const auto colon = endpoint.rfind (':');
    return colon == std::string::npos ? 0 : std::atoi (endpoint.c_str() + colon + 1);
}

// Removes one pair of surrounding double quotes, as the log writes strings; escapes inside are
// left as they are, and a lone quote is kept.
std::string unquote (const std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr (1, text.size() - 2);

    return text;
}
} // namespace

double StationRecord::secondsNow()
{
    // The steady clock is used so that link timings do not move when the wall clock is changed.
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

void StationRecord::consume (const std::string& line)
{
    // The line is parsed before the lock is taken, so the lock covers only the bookkeeping.
    const auto parsed = testbench::StationLog::parseLine (juce::String::fromUTF8 (line.data(), (int) line.size()));
    const std::lock_guard<std::mutex> guard (lock);

    if (recent.size() < recentCapacity)
        recent.push_back (line);
    else
        recent[recentNext] = line;

    recentNext = (recentNext + 1) % recentCapacity;

    // Lines the parser cannot read still go into the ring for the failure report, but change no
    // count.
    if (! parsed.has_value())
        return;

    const auto& marker = parsed->marker;

    if (marker == "!!")
    {
        ++totals.problems;
        totals.lastProblem = line;
        return;
    }

    if (! parsed->isMessage() || parsed->words.size() < 5)
        return;

    const auto endpoint = parsed->peer.toStdString();
    const auto address = parsed->address.toStdString();
    const auto tags = parsed->tags.toStdString();
    const auto argument = parsed->argument (0).toStdString();

    // Lines marked "->" are what the station sent to plug-ins.
    if (marker == "->")
    {
        if (address == "/plugin/connected")
        {
            // operator[] creates an unlinked entry the first time a port is seen.
            auto& port = ports[portOf (endpoint)];

            if (! port.linked)
            {
                // A port's first link counts as firstLinks and any later one as relinks; an answer
                // to a port that is already linked only refreshes linkedAt, so repeated answers
                // are not counted twice.
                ++(port.everLinked ? totals.relinks : totals.firstLinks);
                port.linked = port.everLinked = true;
            }

            port.linkedAt = secondsNow();
        }
        else if (address == "/pong")
        {
            ++totals.pongs;
        }
        else if (address != "/targetList")
        {
            ++totals.valuesSent;
        }

        return;
    }

    if (marker != "<-")
        return;

    if (address == "/plugin/connect")
    {
        // A linked plug-in that asks again has dropped the link. It asks once per interface each
        // second, so the copies of the request that was just answered arrive right after the
        // answer; they are not a drop.
        auto& port = ports[std::atoi (argument.c_str())];

        // Example: linked at 10.0 s, a request at 10.3 s is ignored, while one at 10.8 s unlinks
        // the port and counts one drop.
        if (port.linked && secondsNow() - port.linkedAt > duplicateWindowSeconds)
        {
            port.linked = false;
            ++totals.drops;
        }

        return;
    }

    // Only /plugin/ID/rest goes further; "/plugin/X/level" gives identifier "X" and rest "/level",
    // and "/plugin/X" with no further slash is ignored.
    if (address.compare (0, pluginPrefix.size(), pluginPrefix) != 0)
        return;

    const auto slash = address.find ('/', pluginPrefix.size());

    if (slash == std::string::npos)
        return;

    const auto identifier = address.substr (pluginPrefix.size(), slash - pluginPrefix.size());
    const auto rest = address.substr (slash);

    if (rest == "/ping")
    {
        ++totals.pings;
    }
    else if (rest == "/target")
    {
        const auto target = unquote (argument);
        // Both directions are updated; an earlier target of this identifier stays in
        // identifierOfTarget, which identifierOf checks against this map.
        targetOfIdentifier[identifier] = target;
        identifierOfTarget[target] = identifier;
        ++totals.targetAnnouncements;
    }
    else
    {
        Value value;

        // Only a single int or float tag is stored; other tags are neither stored nor counted.
        // Values are keyed by rest alone, so the same address from different plug-ins shares one
        // entry.
        if (tags == ",i")
        {
            value.isInt = true;
            value.intValue = std::atoi (argument.c_str());
        }
        else if (tags == ",f")
        {
            // No end pointer is checked, so text strtof cannot read stores 0.
            value.floatValue = std::strtof (argument.c_str(), nullptr);
        }
        else
        {
            return;
        }

        values[rest] = value;
        ++totals.parameterMessages;
    }
}

// Links, values and counts are left as they are, so totals run across restarts.
void StationRecord::stationRestarted()
{
    const std::lock_guard<std::mutex> guard (lock);
    targetOfIdentifier.clear();
    identifierOfTarget.clear();
}

bool StationRecord::lastValue (const std::string& address, Value& result) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = values.find (address);

    if (found == values.end())
        return false;

    result = found->second;
    return true;
}

std::string StationRecord::identifierOf (const std::string& targetPrefix) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = identifierOfTarget.find (targetPrefix);

    // A later announcement by the same identifier of another target makes this one stale.
    if (found == identifierOfTarget.end())
        return {};

    // Example: X announces A, then X announces B; identifierOfTarget still maps A to X, but X now
    // maps to B, so A gives "".
    const auto current = targetOfIdentifier.find (found->second);
    return current != targetOfIdentifier.end() && current->second == targetPrefix ? found->second : std::string();
}

int StationRecord::linkedCount() const
{
    const std::lock_guard<std::mutex> guard (lock);
    int count = 0;

    for (const auto& entry : ports)
        if (entry.second.linked)
            ++count;

    return count;
}

StationRecord::Counts StationRecord::counts() const
{
    // A copy is returned, so callers read the counts without holding the lock.
    const std::lock_guard<std::mutex> guard (lock);
    return totals;
}

std::vector<std::string> StationRecord::recentLines() const
{
    const std::lock_guard<std::mutex> guard (lock);

    // Until the ring is full it has never wrapped, so it is already oldest first.
    if (recent.size() < recentCapacity)
        return recent;

    // Once full, the oldest line sits at recentNext; with recentNext 3 the order is slots 3 to
    // 199, then 0 to 2.
    std::vector<std::string> ordered (recent.begin() + (long) recentNext, recent.end());
    ordered.insert (ordered.end(), recent.begin(), recent.begin() + (long) recentNext);
    return ordered;
}
} // namespace tessarune::soak
