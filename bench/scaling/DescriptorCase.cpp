#include "CaseStation.h"
#include "CaseSupport.h"
#include "ScalingCases.h"
#include "testbench/MessageLoop.h"

#include <cstdio>
#include <set>

#include <sys/resource.h>

namespace tessarune::bench
{
using testbench::runMessageLoopFor;
using testbench::runMessageLoopUntil;

/** Instances under the default limit of 1,024 open descriptors, in a child process; prints
    "result N", the number that linked. The framework raises the process's limit to 8,192 when
    a module of it loads, so the limit is lowered again once the plug-in's module is in. */
int runDescriptorCase (const juce::File& bundle, int count, const juce::File& stationExecutable)
{
    CaseProcess process (bundle);

    if (! process.foundPlugin())
        return 1;

    CaseStation station (stationExecutable);

    if (! station.waitUntilStarted())
        return 1;

    std::set<juce::String> linkedIds;
    const auto readLog = [&] {
        for (const auto& line : station.readNewLines())
            if (line.words[2] == "<-" && line.words[4].startsWith ("/plugin/") && line.words[4].endsWith ("/target"))
                linkedIds.insert (line.words[4]);
    };

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (int i = 0; i < count; ++i)
    {
        auto instance = process.createInstance();

        // Past the limit an instance may not load at all; it counts as not linked.
        if (instance == nullptr)
            break;

        instances.push_back (std::move (instance));

        if (i == 0)
        {
            rlimit limit {};
            ::getrlimit (RLIMIT_NOFILE, &limit);
            limit.rlim_cur = juce::jmin ((rlim_t) 1024, limit.rlim_max);
            ::setrlimit (RLIMIT_NOFILE, &limit);
        }
    }

    runMessageLoopUntil ([&] { readLog(); return (int) linkedIds.size() >= count; }, 30000);
    runMessageLoopFor (2000);
    readLog();
    std::printf ("loaded %d\nresult %d\n", (int) instances.size(), (int) linkedIds.size());
    std::fflush (stdout);

    for (auto& instance : instances)
    {
        instance->releaseResources();
        instance.reset();
    }

    return 0;
}

/** 1,000 instances under the default descriptor limit, the build before the engine shared its
    sending socket beside this one, each in a child process. */
int runDescriptors (const juce::String& beforeBundle)
{
    constexpr int count = 1000;
    std::printf ("%-7s | instances loaded and linked of %d under a limit of 1,024 descriptors (goal %d)\n", "build", count, count);

    for (const auto& [label, bundle] : buildsToCompare (beforeBundle))
    {
        const auto output = runSelf ({ "--descriptor-case", bundle, juce::String (count) });
        juce::String loaded = "?", linked = "?";

        for (const auto& line : output)
        {
            if (line.startsWith ("loaded "))
                loaded = line.fromFirstOccurrenceOf (" ", false, false);
            else if (line.startsWith ("result "))
                linked = line.fromFirstOccurrenceOf (" ", false, false);
        }

        std::printf ("%-7s | loaded %s, linked %s\n", label.toRawUTF8(), loaded.toRawUTF8(), linked.toRawUTF8());
        std::fflush (stdout);
    }

    return 0;
}
} // namespace tessarune::bench
