/*
 * Runs one scaling case inside a child process and prints "key value" lines for the parent to
 * parse. Memory, PSS by kind, malloc'd bytes and the thread count are sampled before the first
 * instance. They are sampled again once every instance has linked (when linked) and the loop has
 * settled. CPU and context switches are then measured over a window of windowMs. When linked, the
 * station is told to go silent and then to resume, so the loss and relink times can be measured.
 * The follow lambda shares seen, lastSeenSeconds and markerSeconds with timeToAll, which resets
 * them before each action. Any failure returns 1, which the parent treats as a failed case.
 */
#include "CaseStation.h"
#include "CaseSupport.h"
#include "HostMessageLoop.h"
#include "ProcessMetrics.h"
#include "ScalingCases.h"
#include "testbench/MessageLoop.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <set>

namespace tessarune::bench
{
using testbench::runMessageLoopFor;
using testbench::runMessageLoopUntil;

/** One case in a child process: loads the instances, measures, prints "key value" lines. */
int runCase (const juce::File& bundle, int count, bool linked, int windowMs, const juce::File& stationExecutable)
{
    CaseProcess process (bundle);

    if (! process.foundPlugin())
        return 1;

    // Stays null in the unlinked case; follow and timeToAll dereference it, so they are only
    // called under linked.
    std::unique_ptr<CaseStation> station;

    if (linked)
    {
        station = std::make_unique<CaseStation> (stationExecutable);

        if (! station->waitUntilStarted())
            return 1;
    }

    // Counts the distinct instances that sent the given address since the marker, from the log.
    std::set<juce::String> seen;
    // A markerSeconds below zero means the marker has not been met yet. lastSeenSeconds holds the
    // station-clock time of the newest first sighting of a key.
    double lastSeenSeconds = 0.0, markerSeconds = -1.0;
    const auto follow = [&] (const juce::String& marker, const std::function<juce::String (const testbench::StationLog::Line&)>& keyOf) {
        for (const auto& line : station->readNewLines())
        {
            if (markerSeconds < 0.0)
            {
                // A station note has "--" as its third word. With an empty marker, the first line
                // fixes the start time and is counted too. With a marker, every line up to and
                // including the marker line is skipped.
                if (marker.isEmpty() || (line.words[2] == "--" && line.words.joinIntoString (" ").contains (marker)))
                    markerSeconds = line.seconds;

                if (marker.isNotEmpty())
                    continue;
            }

            const auto key = keyOf (line);

            // Only a key's first sighting moves lastSeenSeconds. For example, keys a at 1.0, b at
            // 1.4 and a again at 1.9 leave it at 1.4.
            if (key.isNotEmpty() && seen.insert (key).second)
                lastSeenSeconds = line.seconds;
        }

        // seen persists between calls, so repeated polls keep adding to one set until timeToAll
        // clears it.
        return (int) seen.size();
    };

    // A received message has "<-" as its third word and its address as the fifth.
    const auto receivedAddress = [] (const testbench::StationLog::Line& line) { return line.words[2] == "<-" ? line.words[4] : juce::String(); };
    const auto targetAnnouncer = [&] (const testbench::StationLog::Line& line) {
        const auto address = receivedAddress (line);
        return address.startsWith ("/plugin/") && address.endsWith ("/target") ? address : juce::String();
    };
    const auto discoveryPort = [&] (const testbench::StationLog::Line& line) {
        // The seventh word is the receive port the connect request names, so each instance counts
        // once whichever socket it sent from.
        return receivedAddress (line) == "/plugin/connect" ? line.words[6] : juce::String();
    };

    // Baselines taken before any instance exists, so the growth includes the module load and
    // anything paid only once.
    const auto before = readMemory();
    const auto kindsBefore = readPssByKind();
    const auto mallocBefore = mallocKb();
    const auto threadsBefore = countThreads();
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (int i = 0; i < count; ++i)
    {
        instances.push_back (process.createInstance());

        if (instances.back() == nullptr)
            return 1;
    }

    if (linked)
    {
        // An empty marker starts counting from the first line read; the wait gives up after 30 s.
        const auto allLinked = runMessageLoopUntil ([&] { return follow ({}, targetAnnouncer) >= count; }, 30000);
        // Printed even when not all linked, so the parent's saved output shows how far it got.
        std::printf ("linked %d\n", (int) seen.size());

        if (! allLinked)
            return 1;
    }

    runMessageLoopFor (settleMs);
    const auto after = readMemory();
    std::printf ("memory-before %.0f %.0f\n", before.rssKb, before.pssKb);
    std::printf ("memory-after %.0f %.0f\n", after.rssKb, after.pssKb);
    std::printf ("threads %d\n", countThreads() - threadsBefore);
    std::printf ("threads-total %d\n", countThreads());
    std::printf ("malloc %.1f\n", mallocKb() - mallocBefore);

    // A kind absent before is counted from zero.
    for (const auto& [kind, pss] : readPssByKind())
        std::printf ("pss-kind %s %.0f\n", kind.toRawUTF8(), pss - (kindsBefore.count (kind) > 0 ? kindsBefore.at (kind) : 0.0));

    // The per-thread maps are keyed by (id, name), so a thread that started after this snapshot is
    // counted from zero.
    const auto threadCpuStart = readCpuSecondsByThread();
    const auto switchesStart = countContextSwitches();
    const auto threadSwitchesStart = readContextSwitchesByThread();
    const auto cpuStart = processCpuSeconds();
    const auto wallStart = wallSeconds();
    runBlockingMessageLoopFor (windowMs);
    std::printf ("cpu %.6f %.6f\n", processCpuSeconds() - cpuStart, wallSeconds() - wallStart);
    std::printf ("switches %.0f\n", countContextSwitches() - switchesStart);

    // Only the name is printed; the parent sums threads that share a name.
    for (const auto& [thread, switches] : readContextSwitchesByThread())
        std::printf ("thread-switches %s %.0f\n", thread.second.toRawUTF8(),
                     switches - (threadSwitchesStart.count (thread) > 0 ? threadSwitchesStart.at (thread) : 0.0));

    for (const auto& [thread, seconds] : readCpuSecondsByThread())
        std::printf ("thread-cpu %s %.6f\n", thread.second.toRawUTF8(),
                     seconds - (threadCpuStart.count (thread) > 0 ? threadCpuStart.at (thread) : 0.0));
    std::fflush (stdout);

    if (linked)
    {
        // From the station's action to the last instance that answered it, by the station's clock;
        // nothing if not every instance did within the time.
        const auto timeToAll = [&] (const std::string& action, const juce::String& marker,
                                    const std::function<juce::String (const testbench::StationLog::Line&)>& keyOf,
                                    const char* what) -> std::optional<double> {
            seen.clear();
            markerSeconds = -1.0;
            // The action is sent after the reset, so the marker search only matches the station's
            // note for this action.
            station->send (action);

            if (runMessageLoopUntil ([&] { return follow (marker, keyOf) >= count; }, 15000))
                return lastSeenSeconds - markerSeconds;

            std::printf ("only %d of %d instances %s\n", (int) seen.size(), count, what);
            return std::nullopt;
        };

        // The link ends between 5 and 6 s after the last answer; allow for one tick more.
        station->readNewLines();
        // The read just before discards the backlog, so earlier lines cannot count. After going
        // silent, an instance that drops the link sends /plugin/connect again, so distinct ports
        // count the unlinked instances.
        const auto loss = timeToAll ("silent", "silent: answering nothing", discoveryPort, "dropped the link");

        if (! loss.has_value())
            return 1;

        std::printf ("loss %.3f\n", *loss);
        // Relinking is counted from target announcements after the station notes that it resumed
        // answering.
        const auto relink = timeToAll ("resume", "resumed answering", targetAnnouncer, "linked again");

        if (! relink.has_value())
            return 1;

        std::printf ("relink %.3f\n", *relink);
    }

    for (auto& instance : instances)
    {
        instance->releaseResources();
        instance.reset();
    }

    return 0;
}
} // namespace tessarune::bench
