/*
 * Message-thread cases. runThreadCase is the child's side: it starts a private X display,
 * initialises JUCE's GUI and opens the instances through EditorSession. It then runs the
 * automation, flood or stall case, each of which prints "figure key value" lines. runThreadCases
 * is the parent's side: for each build from buildsToCompare it runs this program with
 * "--thread-case" and collects the figures into one map per build. It prints them in a table
 * followed by the goal verdicts, and returns the maps in build order. runAutomationCases repeats
 * the automation case over several counts and prints one summary table.
 */
#include "CaseSupport.h"
#include "EditorSession.h"
#include "ScalingCases.h"
#include "testbench/VirtualDisplay.h"

#include <csignal>
#include <cstdio>
#include <map>

namespace tessarune::bench
{
/** One message-thread case in a child process, on a private X display; prints "figure" lines. */
int runThreadCase (const juce::String& kind, const juce::File& bundle, const juce::File& stationExecutable, int instances)
{
    // A write to a closed pipe or socket then fails with an error instead of ending the child.
    std::signal (SIGPIPE, SIG_IGN);

    // Before the framework starts, which reads DISPLAY once.
    const tessarune::testbench::VirtualDisplay display;

    if (! display.isRunning())
    {
        std::fprintf (stderr, "%s\n", display.error.c_str());
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Zero or fewer instances picks the kind's default: 64 for automation, 16 for flood, and 32
    // for anything else, which runs the stall case.
    const auto count = instances > 0 ? instances : kind == "automation" ? 64
                                               : kind == "flood"        ? 16
                                                                        : 32;
    EditorSession session (stationExecutable, count);

    if (! session.open (bundle))
        return 1;

    // Any kind other than automation or flood runs the stall case.
    const auto result = kind == "automation" ? runAutomationCase (session)
                        : kind == "flood"    ? runFloodCase (session)
                                             : runStallCase (session);
    std::fflush (stdout);
    return result;
}

namespace
{
/** The automation case's goals for a number of instances: the longest dispatch in ms and the
    share of the time in dispatches in per cent. */
std::pair<double, double> automationGoalsFor (int instances)
{
    // More than 16 instances allows 50 ms and 50 %; otherwise 16 ms and 25 %. For example, 16
    // gives 16 ms and 25 %, and 32 gives 50 ms and 50 %.
    return instances > 16 ? std::make_pair (50.0, 50.0) : std::make_pair (16.0, 25.0);
}
} // namespace

/** One message-thread case for each build, each in a child process, side by side with the goals;
    the figures of each build, in the order they ran. */
std::vector<std::map<juce::String, juce::String>> runThreadCases (const juce::String& kind, const juce::String& beforeBundle, int instances)
{
    struct Figure
    {
        const char* key;
        const char* label;
    };

    // The first list is taken by value and the second appended to it, so the shared dispatch
    // figures come first in each table.
    const auto joined = [] (std::vector<Figure> first, const std::vector<Figure>& second) {
        first.insert (first.end(), second.begin(), second.end());
        return first;
    };

    const std::vector<Figure> linkedAndDispatches { { "linked", "instances linked with their targets" },
                                                    { "longest-ms", "message thread: longest dispatch, ms" },
                                                    { "longest-cpu-ms", "message thread: most CPU time in one dispatch, ms" },
                                                    { "p99-ms", "message thread: 99th percentile dispatch, ms" },
                                                    { "dispatches", "message thread: dispatches" } };

    // Each list's order is the order of the printed rows; .at below throws for a kind not listed
    // here.
    const std::map<juce::String, std::vector<Figure>> figuresByKind {
        { "automation", joined (linkedAndDispatches,
                                { { "share-percent", "message thread: share of the automation in dispatches, %" },
                                  { "share-cpu-percent", "message thread: the same in CPU time, without waits for a core, %" },
                                  { "audio-syscalls-per-second", "audio thread: read and write system calls per second" },
                                  { "audio-reads-writes", "audio thread: reads, writes in the automation" },
                                  { "station-recovery-s", "time the station took to catch up before the final values, s" },
                                  { "station-drops-after-final", "datagrams the station dropped from the final values on" },
                                  { "blocks-per-second", "blocks per second per instance (375 asked)" },
                                  { "values-per-second", "values received per second at the station" },
                                  { "values-received", "values received in all" },
                                  { "last-values", "final values that were the last received (goal all)" },
                                  { "instances-complete", "instances with every final value last (goal all)" },
                                  { "last-values-by-parameter", "of which by parameter, of the instances" },
                                  { "udp-drops", "datagrams dropped by full receive buffers; at the station" } }) },
        { "flood", joined (linkedAndDispatches,
                           { { "datagrams-per-second", "datagrams sent per second at the one instance" },
                             { "udp-drops", "datagrams dropped by full receive buffers" },
                             { "rss-mib", "RSS, MiB: before, at the flood's end, 5 s later" },
                             { "pss-mib", "PSS, MiB: before, at the flood's end, 5 s later (goal flat)" },
                             { "malloc-mib", "malloc'd and held, MiB: the same three times" },
                             { "others-longest-ping-gap-s", "the other instances' longest gap between pings, s" } }) },
        { "stall", { { "linked", "instances linked with their targets" }, { "links-lost", "links lost (goal none)" }, { "asked-again", "instances that asked to be linked again" }, { "pings-stopped", "instances whose pings stopped for more than 5 s" }, { "longest-ping-gap-s", "longest gap between pings, s" } } },
    };

    const auto& figures = figuresByKind.at (kind);
    const auto builds = buildsToCompare (beforeBundle);
    std::vector<std::map<juce::String, juce::String>> valuesByBuild;

    for (const auto& [label, bundle] : builds)
    {
        std::printf ("running %s with the %s build ...\n", kind.toRawUTF8(), label.toRawUTF8());
        std::fflush (stdout);
        std::map<juce::String, juce::String> values;
        // The count is passed even when zero, so the child then picks the kind's default.
        const auto output = runSelf ({ "--thread-case", kind, bundle, juce::String (instances) });

        // "figure longest-ms 12.345" gives the key longest-ms and the value 12.345. Everything
        // after the key stays in the value, spaces included, so "60/64" or "100.0 101.2 100.5" is
        // kept whole.
        for (const auto& line : output)
            if (line.startsWith ("figure "))
                values[line.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false)] = line.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false);

        // A run without a linked figure, or whose output says not every instance got there, is
        // reported with its output; its figures are still kept.
        if (values.count ("linked") == 0 || output.joinIntoString ("\n").contains ("not every instance"))
            std::printf ("the %s build's case did not finish; its output:\n%s\n", label.toRawUTF8(), output.joinIntoString ("\n").toRawUTF8());

        valuesByBuild.push_back (values);
    }

    std::printf ("\n%-62s", (kind + (instances > 0 ? ", " + juce::String (instances) + " instances" : juce::String())).toRawUTF8());

    for (const auto& build : builds)
        std::printf (" | %-18s", build.first.toRawUTF8());

    std::printf ("\n");

    for (const auto& figure : figures)
    {
        std::printf ("%-62s", figure.label);

        for (const auto& values : valuesByBuild)
            std::printf (" | %-18s", values.count (figure.key) > 0 ? values.at (figure.key).toRawUTF8() : "-");

        std::printf ("\n");
    }

    // The goals, for each build: numbers are read back from the figures' text.
    const auto number = [] (const std::map<juce::String, juce::String>& values, const char* key, int word = 0) {
        // Splits on spaces and '/', so "60/64" gives 60 as word 0 and 64 as word 1. A missing key
        // gives -1, which the goal checks reject through their >= 0 tests.
        return values.count (key) > 0 ? juce::StringArray::fromTokens (values.at (key), " /", "")[word].getDoubleValue() : -1.0;
    };
    const auto allOf = [&number] (const std::map<juce::String, juce::String>& values, const char* key) {
        // True when the first two numbers are equal, as in "64/64".
        return values.count (key) > 0 && number (values, key, 0) == number (values, key, 1);
    };
    const auto verdict = [] (bool met) { return met ? "met" : "MISSED"; };
    std::printf ("\nGoals:\n");

    for (size_t b = 0; b < builds.size(); ++b)
    {
        const auto& values = valuesByBuild[b];
        const auto* build = builds[b].first.toRawUTF8();
        const auto longest = number (values, "longest-ms");

        if (kind == "flood")
            std::printf ("  %-6s: the message thread never more than 2 ms at a time in plug-in code (longest %.3f ms): %s\n", build,
                         longest, verdict (longest >= 0.0 && longest <= 2.0));

        if (kind == "automation")
        {
            const auto [longestGoal, shareGoal] = automationGoalsFor (instances);
            const auto share = number (values, "share-percent");
            const auto calls = number (values, "audio-syscalls-per-second");
            std::printf ("  %-6s: longest dispatch <= %.0f ms (%.3f ms): %s\n", build, longestGoal, longest,
                         verdict (longest >= 0.0 && longest <= longestGoal));
            std::printf ("  %-6s: share in dispatches <= %.0f %% (%.1f %%): %s\n", build, shareGoal, share,
                         verdict (share >= 0.0 && share <= shareGoal));
            // Met only when the figure was printed and is exactly zero.
            std::printf ("  %-6s: no system call on the audio thread (%.1f a second): %s\n", build, calls,
                         verdict (values.count ("audio-syscalls-per-second") > 0 && calls == 0.0));
            std::printf ("  %-6s: every instance's last value delivered: %s\n", build, verdict (allOf (values, "instances-complete")));
        }

        if (kind == "flood")
        {
            // PSS also moves with what the kernel reclaims of the libraries' pages; what malloc
            // holds is the plug-in's own share.
            const auto growthOf = [&number, &values] (const char* key) {
                // The larger of the end and the 5 s later readings, minus the one taken before.
                // For example, "100.0 101.2 100.5" gives 1.2 MiB.
                return juce::jmax (number (values, key, 1), number (values, key, 2)) - number (values, key, 0);
            };
            const auto pssGrowth = growthOf ("pss-mib"), mallocGrowth = growthOf ("malloc-mib");
            std::printf ("  %-6s: memory flat under the flood, PSS and malloc'd growth each within 1 MiB (%.1f, %.1f MiB): %s\n",
                         build, pssGrowth, mallocGrowth, verdict (values.count ("pss-mib") > 0 && pssGrowth <= 1.0 && mallocGrowth <= 1.0));
        }

        if (kind == "stall")
            std::printf ("  %-6s: no link lost while the message thread was held: %s\n", build,
                         verdict (values.count ("links-lost") > 0 && number (values, "links-lost") == 0.0));
    }

    std::fflush (stdout);
    return valuesByBuild;
}

/** The automation case for each number of instances, each build in turn, then the figures of
    all of them in one table. */
int runAutomationCases (const juce::String& beforeBundle, const std::vector<int>& counts)
{
    // Computed the same way runThreadCases computes it, so the build indices line up with each
    // count's maps.
    const auto builds = buildsToCompare (beforeBundle);
    std::vector<std::vector<std::map<juce::String, juce::String>>> valuesByCount;

    for (const auto count : counts)
        valuesByCount.push_back (runThreadCases ("automation", beforeBundle, count));

    const auto figure = [] (const std::map<juce::String, juce::String>& values, const char* key) {
        return values.count (key) > 0 ? values.at (key) : juce::String ("-");
    };

    std::printf ("\nAll 14 parameters of every instance automated at every 128-sample block, every editor open:\n"
                 "%9s | %-6s | %-16s | %-10s | %-9s | %-9s | %-16s | %-24s | %s\n",
                 "instances", "build", "longest dispatch", "99th perc.", "share", "share CPU", "audio syscalls/s", "final values, station drops",
                 "goals: longest, share");

    for (size_t c = 0; c < counts.size(); ++c)
    {
        const auto [longestGoal, shareGoal] = automationGoalsFor (counts[c]);

        // Bounded by both sizes, in case a count returned fewer maps than there are builds.
        for (size_t b = 0; b < builds.size() && b < valuesByCount[c].size(); ++b)
        {
            const auto& values = valuesByCount[c][b];
            // Each row shows one count and one build, with the goals for that count at the end.
            std::printf ("%9d | %-6s | %13s ms | %7s ms | %7s %% | %7s %% | %-16s | %-24s | <= %.0f ms, <= %.0f %%\n", counts[c],
                         builds[b].first.toRawUTF8(), figure (values, "longest-ms").toRawUTF8(), figure (values, "p99-ms").toRawUTF8(),
                         figure (values, "share-percent").toRawUTF8(), figure (values, "share-cpu-percent").toRawUTF8(),
                         figure (values, "audio-syscalls-per-second").toRawUTF8(),
                         (figure (values, "last-values") + ", " + figure (values, "station-drops-after-final") + " dropped").toRawUTF8(),
                         longestGoal, shareGoal);
        }
    }

    return 0;
}
} // namespace tessarune::bench
