// How the plug-in scales with the number of instances in one host, beside an empty JUCE effect
// (bench/empty-effect) measured in the same run, and beside the same empty effect with fourteen
// plain parameters, which tells the cost of having parameters from the cost of the station link:
//
// - 1, 16 and 64 instances loaded from their VST3 bundles through JUCE's VST3 hosting, stereo in
//   and out, prepared as a host prepares them, no audio running;
// - idle (no station: every instance broadcasts its discovery once a second) and linked (the
//   simulated station runs in the same namespace and every instance keeps its link with a ping
//   a second);
// - memory per instance: the growth of the process's RSS and PSS from before the first instance
//   to after the last, divided by the count; also the marginal growth between two counts, which
//   leaves out what the first instance pays once;
// - CPU per instance: the process's user + system time over a fixed wall-clock window while the
//   message loop blocks as a host's does, as a share of one core, divided by the count;
// - with the station: the time from the station falling silent until every instance has dropped
//   its link (each is back to broadcasting "/plugin/connect"), and from the station answering
//   again until every instance has announced its target ("/plugin/<id>/target", sent on linking),
//   both read from the station's own time-stamped log.
//
// Each case runs in a fresh child process of this program, so no case inherits another's heap or
// caches. The station is a child of the case that needs it, so its CPU is not counted.
//
//   scripts/in-test-netns.sh build-bench/bench/tessarune_bench_scaling [--counts 1,16,64] [--window 10]
//
// With --descriptors [--before OLD_BUNDLE] it loads 1,000 instances under the default limit of
// 1,024 open descriptors instead, and counts those that linked; a bundle built before the
// instances shared one sending socket runs beside this one, each in a child process.
//
// With --automation, --flood or --stall [--before OLD_BUNDLE] it measures the host's UI thread
// instead, every instance's editor open on a private Xvfb so that the plug-in runs its messages on
// that thread: 1, 4, 16 and 64 instances (--instances) automated on all 14 parameters at every
// 128-sample block, with the time the message thread spent in dispatches and the read and write
// system calls of the thread that automates, from its /proc/self/task/TID/io; 16 instances, one
// of them flooded with datagrams for 10 s; 32 instances with the thread held for 6 s. Each build
// runs in a child process; the figures come side by side, with the goals.

#include "ScalingCases.h"
#include "testbench/HermeticNetwork.h"

#include <cstdio>
#include <vector>

namespace
{
std::vector<int> parseCounts (const juce::String& text)
{
    std::vector<int> counts;
    juce::StringArray words;
    words.addTokens (text, ",", "");

    for (const auto& word : words)
        if (word.trim().getIntValue() > 0)
            counts.push_back (word.trim().getIntValue());

    return counts;
}
} // namespace

int main (int argc, char* argv[])
{
    // Every instance broadcasts its discovery, so refuse to run outside the private namespace.
    if (! tessarune::testbench::checkHermeticNetwork ("tessarune_bench_scaling"))
        return 3;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (argv[i]);

    if (arguments[0] == "--case" && arguments.size() == 5)
        return tessarune::bench::runCase (juce::File (arguments[1]), arguments[2].getIntValue(), arguments[3] == "linked",
                                          arguments[4].getIntValue(), juce::File (TESSARUNE_STATION_SIM));

    if (arguments[0] == "--descriptor-case" && arguments.size() == 3)
        return tessarune::bench::runDescriptorCase (juce::File (arguments[1]), arguments[2].getIntValue(), juce::File (TESSARUNE_STATION_SIM));

    if (arguments[0] == "--descriptors")
        return tessarune::bench::runDescriptors (arguments.size() > 2 && arguments[1] == "--before" ? arguments[2] : juce::String());

    if (arguments[0] == "--thread-case" && arguments.size() == 4)
        return tessarune::bench::runThreadCase (arguments[1], juce::File (arguments[2]), juce::File (TESSARUNE_STATION_SIM), arguments[3].getIntValue());

    if (arguments[0] == "--automation")
    {
        juce::String before;
        auto instances = parseCounts ("1,4,16,64");

        for (int i = 1; i + 1 < arguments.size(); i += 2)
        {
            if (arguments[i] == "--before")
                before = arguments[i + 1];
            else if (arguments[i] == "--instances")
                instances = parseCounts (arguments[i + 1]);
        }

        return instances.empty() ? 2 : tessarune::bench::runAutomationCases (before, instances);
    }

    for (const auto* kind : { "flood", "stall" })
        if (arguments[0] == juce::String ("--") + kind)
            return tessarune::bench::runThreadCases (kind, arguments.size() > 2 && arguments[1] == "--before" ? arguments[2] : juce::String(), 0).empty() ? 1 : 0;

    auto counts = parseCounts ("1,16,64");
    int windowMs = 10000;

    for (int i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] == "--counts" && i + 1 < arguments.size())
            counts = parseCounts (arguments[++i]);
        else if (arguments[i] == "--window" && i + 1 < arguments.size())
            windowMs = juce::jmax (1, arguments[++i].getIntValue()) * 1000;
        else
        {
            std::fprintf (stderr, "usage: tessarune_bench_scaling [--counts 1,16,64] [--window SECONDS]\n"
                                  "       tessarune_bench_scaling --descriptors [--before OLD_BUNDLE]\n"
                                  "       tessarune_bench_scaling --automation [--before OLD_BUNDLE] [--instances 1,4,16,64]\n"
                                  "       tessarune_bench_scaling --flood|--stall [--before OLD_BUNDLE]\n");
            return 2;
        }
    }

    if (counts.empty())
    {
        std::fprintf (stderr, "--counts needs whole numbers above zero\n");
        return 2;
    }

    return tessarune::bench::runAll (counts, windowMs);
}
