/*
 * Parent side of the scaling benchmark. For each count it runs the four case kinds, one child of
 * this executable at a time with "--case", and parses each child's "key value" lines into a
 * CaseResult. It then prints the tables: memory per instance, marginal PSS between counts, CPU,
 * threads and context switches, station loss and relink, a breakdown at the last count, and the
 * goal verdicts. The empty case is the yardstick for every ratio. A failed case is reported with
 * its output while the tables still print, and the exit code becomes 1.
 */
#include "CaseSupport.h"
#include "plugin/PluginProcessor.h"
#include "ProcessMetrics.h"
#include "ScalingCases.h"

#include <cstdio>
#include <map>

namespace tessarune::bench
{
namespace
{
//==============================================================================
struct CaseResult
{
    // Set only when the child exited with 0 and printed a cpu line with a positive wall time.
    bool ok = false;
    Memory before, after;
    double cpuSeconds = 0.0, wall = 0.0;
    // Stays at -1 unless the child printed loss and relink lines, which only the linked case does.
    double lossSeconds = -1.0, relinkSeconds = -1.0;
    int threads = 0, threadsTotal = 0;
    double contextSwitches = 0.0;
    double mallocGrowthKb = 0.0;
    // Keyed by thread name alone. cpuSecondsByThread and switchesByThread sum every thread of a
    // name, while busiestThreadSeconds keeps the largest single one.
    std::map<juce::String, double> pssGrowthByKind, cpuSecondsByThread, busiestThreadSeconds, switchesByThread;
    std::map<juce::String, int> threadsByName;
    juce::String output;

    // For example, 0.5 s of CPU over a 10 s window gives 5 % of one core; a zero wall time gives
    // 0.
    double cpuPercentOfCore() const { return wall > 0.0 ? 100.0 * cpuSeconds / wall : 0.0; }
};

CaseResult runCaseInChild (const juce::String& bundle, int count, bool linked, int windowMs)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::ChildProcess child;
    CaseResult result;

    // The argument order must match what the "--case" entry hands to runCase: bundle, count,
    // "linked" or "idle", then the window in ms.
    if (! child.start (juce::StringArray { self, "--case", bundle, juce::String (count), linked ? "linked" : "idle",
                                           juce::String (windowMs) },
                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    // Reads until the child closes its output, then collects the exit code.
    result.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (-1);

    for (const auto& line : juce::StringArray::fromLines (result.output))
    {
        juce::StringArray words;
        words.addTokens (line, " ", "");
        const auto number = [&words] (int i) { return words[i].getDoubleValue(); };

        if (words[0] == "memory-before")
            result.before = { number (1), number (2) };
        else if (words[0] == "memory-after")
            result.after = { number (1), number (2) };
        else if (words[0] == "cpu")
        {
            result.cpuSeconds = number (1);
            result.wall = number (2);
        }
        else if (words[0] == "malloc")
            result.mallocGrowthKb = number (1);
        else if (words[0] == "threads")
            result.threads = words[1].getIntValue();
        else if (words[0] == "threads-total")
            result.threadsTotal = words[1].getIntValue();
        else if (words[0] == "switches")
            result.contextSwitches = number (1);
        else if (words[0] == "pss-kind")
            result.pssGrowthByKind[words[1]] = number (2);
        else if (words[0] == "thread-switches")
            result.switchesByThread[words[1]] += number (2);
        else if (words[0] == "thread-cpu")
        {
            // For example, two threads named juce with 0.2 and 0.5 s give a sum of 0.7, a busiest
            // of 0.5 and a count of 2.
            result.cpuSecondsByThread[words[1]] += number (2);
            result.busiestThreadSeconds[words[1]] = juce::jmax (result.busiestThreadSeconds[words[1]], number (2));
            ++result.threadsByName[words[1]];
        }
        else if (words[0] == "loss")
            result.lossSeconds = number (1);
        else if (words[0] == "relink")
            result.relinkSeconds = number (1);
    }

    result.ok = child.getExitCode() == 0 && result.wall > 0.0;
    return result;
}

double perInstance (double total, int count)
{
    // The divisor is raised to at least 1, so a count of zero gives the total itself.
    return total / (double) juce::jmax (1, count);
}

/** The cases of one count, in the order they run; the first is the yardstick for the ratios. */
struct CaseKind
{
    const char* label;
    const char* bundle;
    bool linked;
};

// This order fixes the indices named just below; the first entry is the yardstick.
const CaseKind caseKinds[] = {
    { "empty", TESSARUNE_EMPTY_VST3_BUNDLE, false },
    { "empty+14p", TESSARUNE_EMPTY_PARAMETERS_VST3_BUNDLE, false },
    { "idle", TESSARUNE_VST3_BUNDLE, false },
    { "linked", TESSARUNE_VST3_BUNDLE, true },
};

constexpr size_t numCaseKinds = std::size (caseKinds);
constexpr size_t yardstick = 0, parametersCase = 1, idleCase = 2, linkedCase = 3;

double valueOf (const std::map<juce::String, double>& values, const juce::String& key)
{
    // A missing key reads as 0, for a thread name or mapping kind that one case lacks.
    const auto found = values.find (key);
    return found != values.end() ? found->second : 0.0;
}
/** A table's head: the count's column, then one column of the given width per case. */
void printTableHead (int width, const char* columns)
{
    std::printf ("%9s", "instances");

    for (const auto& kind : caseKinds)
        std::printf (" | %-*s", width, (juce::String (kind.label) + columns).toRawUTF8());

    std::printf ("\n");
}
} // namespace

int runAll (const std::vector<int>& counts, int windowMs)
{
    struct Row
    {
        int count = 0;
        std::array<CaseResult, numCaseKinds> results;

        // For example, PSS going from 120000 to 152000 KiB with 64 instances is 500 KiB per
        // instance.
        double pssGrowth (size_t c) const { return perInstance (results[c].after.pssKb - results[c].before.pssKb, count); }
        double rssGrowth (size_t c) const { return perInstance (results[c].after.rssKb - results[c].before.rssKb, count); }
    };

    std::vector<Row> rows;
    bool anyCaseFailed = false;

    for (const auto count : counts)
    {
        std::printf ("running %d instance(s): empty, empty+14p, idle, linked ...\n", count);
        std::fflush (stdout);
        Row row;
        row.count = count;

        for (size_t c = 0; c < numCaseKinds; ++c)
        {
            // The cases run one after another, each in a fresh child, so none inherits another's
            // heap.
            row.results[c] = runCaseInChild (caseKinds[c].bundle, count, caseKinds[c].linked, windowMs);

            // Reported, and the table still printed: the other cases and counts stay comparable.
            if (! row.results[c].ok)
            {
                std::printf ("the case %s failed; its output:\n%s\n", caseKinds[c].label, row.results[c].output.toRawUTF8());
                anyCaseFailed = true;
            }
        }

        rows.push_back (row);
    }

    std::printf ("\nCases: empty = empty JUCE effect (the yardstick of every ratio); empty+14p = the same with 14 plain\n"
                 "parameters; idle = TESSARUNE, no station; linked = TESSARUNE linked to the simulated station.\n");

    std::printf ("\nMemory per instance: growth of the process from before the first instance, KiB (ratio to empty)\n");
    printTableHead (24, ": RSS, PSS (ratio)");

    for (const auto& row : rows)
    {
        std::printf ("%9d", row.count);

        for (size_t c = 0; c < numCaseKinds; ++c)
            std::printf (" | %8.1f %8.1f (%4.2f)", row.rssGrowth (c), row.pssGrowth (c), row.pssGrowth (c) / row.pssGrowth (yardstick));

        std::printf ("\n");
    }

    // The growth between two counts leaves out what the first instance pays once (module, statics).
    for (size_t i = 1; i < rows.size(); ++i)
    {
        // Both ends use the after figures. For example, 16 instances at 150000 KiB and 64 at
        // 174000 KiB give 24000 / 48 = 500 KiB.
        const auto& low = rows[i - 1];
        const auto& high = rows[i];
        const auto marginal = [&] (size_t c) {
            return perInstance (high.results[c].after.pssKb - low.results[c].after.pssKb, high.count - low.count);
        };

        std::printf ("marginal PSS per instance %d -> %d:", low.count, high.count);

        for (size_t c = 0; c < numCaseKinds; ++c)
            std::printf (" %s %.1f KiB (%.2f)%s", caseKinds[c].label, marginal (c), marginal (c) / marginal (yardstick),
                         c + 1 < numCaseKinds ? "," : "\n");
    }

    std::printf ("\nCPU over %.0f s windows: user + system time of the whole host process, %% of one core\n"
                 "(per instance; ratio to empty)\n",
                 windowMs / 1000.0);
    printTableHead (26, ": total, per inst, ratio");

    for (const auto& row : rows)
    {
        std::printf ("%9d", row.count);

        for (size_t c = 0; c < numCaseKinds; ++c)
        {
            const auto percent = row.results[c].cpuPercentOfCore();
            // Per instance divides the whole-process percentage by the count; the ratio is taken
            // to the empty case at the same count.
            std::printf (" | %8.3f%% %8.4f%% %6.2f", percent, perInstance (percent, row.count),
                         percent / row.results[yardstick].cpuPercentOfCore());
        }

        std::printf ("\n");
    }

    std::printf ("\nThreads in the whole process, and context switches (voluntary + involuntary) per second per\n"
                 "instance over the CPU window\n");
    printTableHead (22, ": threads, switches/s");

    for (const auto& row : rows)
    {
        std::printf ("%9d", row.count);

        for (const auto& result : row.results)
            std::printf (" | %8d %13.2f", result.threadsTotal,
                         result.wall > 0.0 ? perInstance (result.contextSwitches / result.wall, row.count) : 0.0);

        std::printf ("\n");
    }

    std::printf ("\nStation loss and relink (from the station's log)\n");
    std::printf ("%9s | %22s | %22s\n", "instances", "silent -> all unlinked", "answering -> all linked");

    // Only the linked case has station timings; a value of -1 means no line was read.
    for (const auto& row : rows)
        std::printf ("%9d | %20.3f s | %20.3f s\n", row.count, row.results[linkedCase].lossSeconds,
                     row.results[linkedCase].relinkSeconds);

    // The breakdown uses the last row, which the heading calls the largest count.
    const auto& largest = rows.back();
    std::printf ("\nWhere it goes at %d instances (per instance unless said otherwise)\n", largest.count);
    std::printf ("  %-26s", "");

    for (const auto& kind : caseKinds)
        std::printf (" %12s", kind.label);

    std::printf ("\n  %-26s", "threads");

    for (const auto& result : largest.results)
        std::printf (" %12.2f", perInstance (result.threads, largest.count));

    std::printf ("\n  %-26s", "malloc'd and held, KiB");

    for (const auto& result : largest.results)
        std::printf (" %12.1f", perInstance (result.mallocGrowthKb, largest.count));

    std::printf ("\n");

    // The union over all cases, so every name gets a row; a case without it shows 0.
    std::set<juce::String> kinds, threadNames;

    for (const auto& result : largest.results)
    {
        for (const auto& entry : result.pssGrowthByKind)
            kinds.insert (entry.first);

        for (const auto& entry : result.cpuSecondsByThread)
            threadNames.insert (entry.first);
    }

    for (const auto& kind : kinds)
    {
        std::printf ("  %-26s", ("PSS growth " + kind + ", KiB").toRawUTF8());

        for (const auto& result : largest.results)
            std::printf (" %12.1f", perInstance (valueOf (result.pssGrowthByKind, kind), largest.count));

        std::printf ("\n");
    }

    // The object's own size only, without whatever it allocates.
    std::printf ("  (the processor object of TESSARUNE alone: %.1f KiB)\n", (double) sizeof (TessaruneAudioProcessor) / 1024.0);

    std::printf ("\n  CPU by thread name, %% of one core, all instances together: all threads of the name\n"
                 "  [how many; the busiest one]. A name longer than the kernel takes (15 bytes) shows as\n"
                 "  the program's, tessarune_bench: JUCE's plug-in message thread.\n");

    for (const auto& name : threadNames)
    {
        std::printf ("  %-18s", name.toRawUTF8());

        for (const auto& result : largest.results)
        {
            const auto found = result.threadsByName.find (name);
            // Percentages of the window's wall time: the sum over all threads of the name, then
            // the busiest single thread.
            std::printf (" | %6.3f%% [%3d; %6.3f%%]", 100.0 * valueOf (result.cpuSecondsByThread, name) / result.wall,
                         found != result.threadsByName.end() ? found->second : 0,
                         100.0 * valueOf (result.busiestThreadSeconds, name) / result.wall);
        }

        std::printf ("\n");
    }

    std::printf ("\n  Context switches by thread name, per second and per instance: all threads of the name\n");

    for (const auto& name : threadNames)
    {
        std::printf ("  %-18s", name.toRawUTF8());

        for (const auto& result : largest.results)
            std::printf (" | %12.3f", result.wall > 0.0 ? perInstance (valueOf (result.switchesByThread, name) / result.wall, largest.count) : 0.0);

        std::printf ("\n");
    }

    const auto verdict = [] (bool met) { return met ? "met" : "MISSED"; };
    std::printf ("\nGoals:\n");

    for (const auto& row : rows)
    {
        const auto& linkedResult = row.results[linkedCase];

        // Verdicts need the linked, empty and 14-parameter cases; the idle case is not checked.
        if (! linkedResult.ok || ! row.results[yardstick].ok || ! row.results[parametersCase].ok)
        {
            std::printf ("  %d instances: a case failed, no verdict\n", row.count);
            continue;
        }

        // Whole-process thread totals of the linked case minus the empty case at the same count.
        const auto threadsAdded = linkedResult.threadsTotal - row.results[yardstick].threadsTotal;
        std::printf ("  %d instances: threads added by the linked plug-ins beyond the empty ones %d; goal <= 3: %s\n", row.count,
                     threadsAdded, verdict (threadsAdded <= 3));

        if (row.count >= 64)
        {
            // Measured against the 14-parameter case rather than the empty one, and judged only
            // from 64 instances up.
            const auto memoryRatio = row.pssGrowth (linkedCase) / row.pssGrowth (parametersCase);
            std::printf ("  %d instances: memory per instance (PSS, linked) %.2f x the 14-parameter yardstick's; goal <= 1.15: %s\n",
                         row.count, memoryRatio, verdict (memoryRatio <= 1.15));
        }

        if (row.count == 64)
        {
            // Both CPU figures are for the same count, so subtracting them removes the host loop's
            // own cost.
            const auto above = linkedResult.cpuPercentOfCore() - row.results[yardstick].cpuPercentOfCore();
            // Above the same count of empty plug-ins, so that the host's own loop is left out.
            const auto switchesPerInstance = [&row] (const CaseResult& r) { return r.wall > 0.0 ? perInstance (r.contextSwitches / r.wall, row.count) : 0.0; };
            const auto wakeUps = switchesPerInstance (linkedResult) - switchesPerInstance (row.results[yardstick]);
            std::printf ("  64 instances: CPU linked and idle above 64 empty plug-ins %.3f%% of one core; goal <= 0.3%%: %s\n", above,
                         verdict (above <= 0.3));
            std::printf ("  64 instances: context switches per linked idle instance above an empty one's %.2f per second; goal <= 3: %s\n", wakeUps,
                         verdict (wakeUps <= 3.0));
        }

        if (row.count == 256)
            std::printf ("  256 instances: all unlinked %.3f s after the station fell silent (goal 5 to 6 s after each one's last pong), "
                         "all linked again %.3f s after it answered (goal <= 1.1 s)\n",
                         linkedResult.lossSeconds, linkedResult.relinkSeconds);
    }

    return anyCaseFailed ? 1 : 0;
}
} // namespace tessarune::bench
