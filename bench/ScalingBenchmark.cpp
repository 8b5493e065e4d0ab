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

#include "plugin/PluginProcessor.h"
#include "testbench/HermeticNetwork.h"
#include "testbench/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <vector>

extern char** environ;

namespace juce
{
// JUCE's own blocking wait for the next message on Linux. runDispatchLoopUntil polls with 1 ms
// sleeps, which would bill the host's polling to the plug-ins; a host's real loop blocks.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using tessarune::testbench::runMessageLoopFor;
using tessarune::testbench::runMessageLoopUntil;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int settleMs = 3000;

//==============================================================================
struct Memory
{
    double rssKb = 0.0, pssKb = 0.0;
};

Memory readMemory()
{
    Memory memory;
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/smaps_rollup").loadFileAsString());

    for (const auto& line : lines)
    {
        if (line.startsWith ("Rss:"))
            memory.rssKb = line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
        else if (line.startsWith ("Pss:"))
            memory.pssKb = line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    }

    return memory;
}

double processCpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/** Resident memory by kind of mapping, so the growth per instance can be traced to its source. */
std::map<juce::String, double> readPssByKind()
{
    std::map<juce::String, double> kinds;
    juce::String kind;

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/smaps").loadFileAsString()))
    {
        juce::StringArray words;
        words.addTokens (line, " ", "");
        words.removeEmptyStrings();

        if (words.size() >= 5 && words[0].containsChar ('-') && ! words[0].endsWithChar (':'))
        {
            const auto start = words[0].upToFirstOccurrenceOf ("-", false, false).getHexValue64();
            const auto end = words[0].fromFirstOccurrenceOf ("-", false, false).getHexValue64();
            const auto path = words.size() > 5 ? words[5] : juce::String();

            if (path == "[heap]")
                kind = "heap";
            else if (path.startsWith ("/"))
                kind = "files";
            else if (path.isNotEmpty())
                kind = "other";
            else if (end - start == 8 * 1024 * 1024)
                kind = "thread-stacks"; // glibc's default stack; its guard page is a mapping of its own
            else
                kind = "anonymous"; // malloc's per-thread arenas and large blocks
        }
        else if (words[0] == "Pss:")
        {
            kinds[kind] += words[1].getDoubleValue();
        }
    }

    return kinds;
}

/** CPU time per thread (id, name), from the scheduler's nanosecond counts. */
std::map<std::pair<int, juce::String>, double> readCpuSecondsByThread()
{
    std::map<std::pair<int, juce::String>, double> threads;

    const auto mainThread = juce::String ((int) ::getpid());

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // A thread whose name is longer than the kernel takes (15 bytes) keeps the program's name.
        const auto name = task.getFileName() == mainThread ? juce::String ("host-main-thread")
                                                           : task.getChildFile ("comm").loadFileAsString().trim().replaceCharacter (' ', '_');
        threads[{ task.getFileName().getIntValue(), name }] += task.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue() * 1.0e-9;
    }

    return threads;
}

/** Bytes handed out by malloc in all arenas, without the arenas' own slack. */
double mallocKb()
{
    const auto info = ::mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / 1024.0;
}

int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

/** Voluntary plus involuntary context switches so far per thread (id, name): each is a wake-up
    or a preemption, which is what idle instances cost a host beyond CPU time. */
std::map<std::pair<int, juce::String>, double> readContextSwitchesByThread()
{
    std::map<std::pair<int, juce::String>, double> threads;
    const auto mainThread = juce::String ((int) ::getpid());

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto name = task.getFileName() == mainThread ? juce::String ("host-main-thread")
                                                           : task.getChildFile ("comm").loadFileAsString().trim().replaceCharacter (' ', '_');

        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("voluntary_ctxt_switches:") || line.startsWith ("nonvoluntary_ctxt_switches:"))
                threads[{ task.getFileName().getIntValue(), name }] += line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    }

    return threads;
}

double countContextSwitches()
{
    double switches = 0.0;

    for (const auto& entry : readContextSwitchesByThread())
        switches += entry.second;

    return switches;
}

double wallSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

/** Runs the message loop for the given time the way a host's loop runs: blocked until a message
    comes. Message thread only. */
void runBlockingMessageLoopFor (int milliseconds)
{
    bool done = false;
    juce::Timer::callAfterDelay (milliseconds, [&done] { done = true; });

    while (! done)
        juce::dispatchNextMessageOnSystemQueue (false);
}

//==============================================================================
/** Reads the station's log as it grows; only whole lines are handed out. */
class StationLog
{
public:
    struct Line
    {
        double seconds = 0.0; // since the station's start
        juce::StringArray words;
    };

    explicit StationLog (const juce::File& fileToRead) : file (fileToRead) {}

    std::vector<Line> readNewLines()
    {
        std::vector<Line> lines;
        juce::FileInputStream input (file);

        if (! input.openedOk())
            return lines;

        input.setPosition (position);
        const auto size = (size_t) (input.getTotalLength() - position);

        if (size == 0)
            return lines;

        juce::MemoryBlock block;
        input.readIntoMemoryBlock (block, (juce::pointer_sized_int) size);
        pending += juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());
        position += (juce::int64) size;

        while (pending.containsChar ('\n'))
        {
            const auto text = pending.upToFirstOccurrenceOf ("\n", false, false);
            pending = pending.fromFirstOccurrenceOf ("\n", false, false);

            // 2026-12-11T15:40:01.123 +1.002s <- 10.77.0.1:45123 /plugin/connect ,i 40211
            Line line;
            line.words.addTokens (text, " ", "\"");
            line.words.removeEmptyStrings();

            if (line.words.size() < 3)
                continue;

            line.seconds = line.words[1].trimCharactersAtEnd ("s").getDoubleValue();
            lines.push_back (line);
        }

        return lines;
    }

private:
    juce::File file;
    juce::int64 position = 0;
    juce::String pending;
};

//==============================================================================
/** The simulated station as a child process: actions go to its stdin, its log to a file. */
class StationProcess
{
public:
    StationProcess (const juce::File& executable, const juce::File& logFile)
    {
        int fds[2];

        if (::pipe (fds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose (&actions, fds[1]);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

        const auto path = executable.getFullPathName().toStdString();
        const auto logPath = logFile.getFullPathName().toStdString();
        std::vector<std::string> arguments { path, "--log", logPath };
        std::vector<char*> argv;

        for (auto& argument : arguments)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        if (::posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[0]);
        input = fds[1];
    }

    ~StationProcess()
    {
        send ("quit");

        if (input >= 0)
            ::close (input);

        if (pid <= 0)
            return;

        for (int i = 0; i < 300; ++i)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
                return;

            juce::Thread::sleep (10);
        }

        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
    }

    bool isRunning() const { return pid > 0; }

    void send (const std::string& action)
    {
        if (input < 0)
            return;

        const auto line = action + "\n";
        [[maybe_unused]] const auto written = ::write (input, line.data(), line.size());
    }

private:
    pid_t pid = -1;
    int input = -1;

    JUCE_DECLARE_NON_COPYABLE (StationProcess)
};

//==============================================================================
std::unique_ptr<juce::AudioPluginInstance> createPreparedInstance (juce::VST3PluginFormat& format,
                                                                   const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

    if (instance == nullptr)
    {
        std::fprintf (stderr, "cannot create an instance: %s\n", error.toRawUTF8());
        return nullptr;
    }

    auto layout = instance->getBusesLayout();

    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    instance->setBusesLayout (layout);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

/** The plug-in in a VST3 bundle, or nothing, said on stderr. */
std::unique_ptr<juce::PluginDescription> findPlugin (juce::VST3PluginFormat& format, const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        std::fprintf (stderr, "no plug-in in %s\n", bundle.getFullPathName().toRawUTF8());
        return nullptr;
    }

    return std::make_unique<juce::PluginDescription> (*types.getFirst());
}

/** One case in a child process: loads the instances, measures, prints "key value" lines. */
int runCase (const juce::File& bundle, int count, bool linked, int windowMs, const juce::File& stationExecutable)
{
    std::signal (SIGPIPE, SIG_IGN);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::VST3PluginFormat format;
    const auto description = findPlugin (format, bundle);

    if (description == nullptr)
        return 1;

    std::unique_ptr<StationProcess> station;
    std::unique_ptr<StationLog> stationLog;
    const juce::TemporaryFile logFile ("station.log");

    if (linked)
    {
        station = std::make_unique<StationProcess> (stationExecutable, logFile.getFile());
        stationLog = std::make_unique<StationLog> (logFile.getFile());

        if (! station->isRunning()
            || ! runMessageLoopUntil ([&] { return logFile.getFile().getSize() > 0; }, 5000))
        {
            std::fprintf (stderr, "the station did not start\n");
            return 1;
        }
    }

    // Counts the distinct instances that sent the given address since the marker, from the log.
    std::set<juce::String> seen;
    double lastSeenSeconds = 0.0, markerSeconds = -1.0;
    const auto follow = [&] (const juce::String& marker, const std::function<juce::String (const StationLog::Line&)>& keyOf)
    {
        for (const auto& line : stationLog->readNewLines())
        {
            if (markerSeconds < 0.0)
            {
                if (marker.isEmpty() || (line.words[2] == "--" && line.words.joinIntoString (" ").contains (marker)))
                    markerSeconds = line.seconds;

                if (marker.isNotEmpty())
                    continue;
            }

            const auto key = keyOf (line);

            if (key.isNotEmpty() && seen.insert (key).second)
                lastSeenSeconds = line.seconds;
        }

        return (int) seen.size();
    };

    const auto receivedAddress = [] (const StationLog::Line& line) { return line.words[2] == "<-" ? line.words[4] : juce::String(); };
    const auto targetAnnouncer = [&] (const StationLog::Line& line)
    {
        const auto address = receivedAddress (line);
        return address.startsWith ("/plugin/") && address.endsWith ("/target") ? address : juce::String();
    };
    const auto discoveryPort = [&] (const StationLog::Line& line)
    {
        return receivedAddress (line) == "/plugin/connect" ? line.words[6] : juce::String();
    };

    const auto before = readMemory();
    const auto kindsBefore = readPssByKind();
    const auto mallocBefore = mallocKb();
    const auto threadsBefore = countThreads();
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (int i = 0; i < count; ++i)
    {
        instances.push_back (createPreparedInstance (format, *description));

        if (instances.back() == nullptr)
            return 1;
    }

    if (linked)
    {
        const auto allLinked = runMessageLoopUntil ([&] { return follow ({}, targetAnnouncer) >= count; }, 30000);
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

    for (const auto& [kind, pss] : readPssByKind())
        std::printf ("pss-kind %s %.0f\n", kind.toRawUTF8(), pss - (kindsBefore.count (kind) > 0 ? kindsBefore.at (kind) : 0.0));

    const auto threadCpuStart = readCpuSecondsByThread();
    const auto switchesStart = countContextSwitches();
    const auto threadSwitchesStart = readContextSwitchesByThread();
    const auto cpuStart = processCpuSeconds();
    const auto wallStart = wallSeconds();
    runBlockingMessageLoopFor (windowMs);
    std::printf ("cpu %.6f %.6f\n", processCpuSeconds() - cpuStart, wallSeconds() - wallStart);
    std::printf ("switches %.0f\n", countContextSwitches() - switchesStart);

    for (const auto& [thread, switches] : readContextSwitchesByThread())
        std::printf ("thread-switches %s %.0f\n", thread.second.toRawUTF8(),
                     switches - (threadSwitchesStart.count (thread) > 0 ? threadSwitchesStart.at (thread) : 0.0));

    for (const auto& [thread, seconds] : readCpuSecondsByThread())
        std::printf ("thread-cpu %s %.6f\n", thread.second.toRawUTF8(),
                     seconds - (threadCpuStart.count (thread) > 0 ? threadCpuStart.at (thread) : 0.0));
    std::fflush (stdout);

    if (linked)
    {
        // The link ends between 5 and 6 s after the last answer; allow for one tick more.
        stationLog->readNewLines();
        seen.clear();
        markerSeconds = -1.0;
        station->send ("silent");

        if (! runMessageLoopUntil ([&] { return follow ("silent: answering nothing", discoveryPort) >= count; }, 15000))
        {
            std::printf ("only %d of %d instances dropped the link\n", (int) seen.size(), count);
            return 1;
        }

        std::printf ("loss %.3f\n", lastSeenSeconds - markerSeconds);
        seen.clear();
        markerSeconds = -1.0;
        station->send ("resume");

        if (! runMessageLoopUntil ([&] { return follow ("resumed answering", targetAnnouncer) >= count; }, 15000))
        {
            std::printf ("only %d of %d instances linked again\n", (int) seen.size(), count);
            return 1;
        }

        std::printf ("relink %.3f\n", lastSeenSeconds - markerSeconds);
    }

    for (auto& instance : instances)
    {
        instance->releaseResources();
        instance.reset();
    }

    return 0;
}

//==============================================================================
/** Instances under the default limit of 1,024 open descriptors, in a child process; prints
    "result N", the number that linked. The framework raises the process's limit to 8,192 when
    a module of it loads, so the limit is lowered again once the plug-in's module is in. */
int runDescriptorCase (const juce::File& bundle, int count, const juce::File& stationExecutable)
{
    std::signal (SIGPIPE, SIG_IGN);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::VST3PluginFormat format;
    const auto description = findPlugin (format, bundle);

    if (description == nullptr)
        return 1;

    const juce::TemporaryFile logFile ("station.log");
    StationProcess station (stationExecutable, logFile.getFile());
    StationLog stationLog (logFile.getFile());

    if (! station.isRunning() || ! runMessageLoopUntil ([&] { return logFile.getFile().getSize() > 0; }, 5000))
    {
        std::fprintf (stderr, "the station did not start\n");
        return 1;
    }

    std::set<juce::String> linkedIds;
    const auto readLog = [&]
    {
        for (const auto& line : stationLog.readNewLines())
            if (line.words[2] == "<-" && line.words[4].startsWith ("/plugin/") && line.words[4].endsWith ("/target"))
                linkedIds.insert (line.words[4]);
    };

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (int i = 0; i < count; ++i)
    {
        auto instance = createPreparedInstance (format, *description);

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

    for (const auto& [label, bundle] : { std::pair<juce::String, juce::String> { "before", beforeBundle },
                                         std::pair<juce::String, juce::String> { "after", TESSARUNE_VST3_BUNDLE } })
    {
        if (bundle.isEmpty())
            continue;

        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        juce::ChildProcess child;

        if (! child.start (juce::StringArray { self, "--descriptor-case", bundle, juce::String (count) },
                           juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return 1;

        const auto output = juce::StringArray::fromLines (child.readAllProcessOutput());
        child.waitForProcessToFinish (-1);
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

//==============================================================================
struct CaseResult
{
    bool ok = false;
    Memory before, after;
    double cpuSeconds = 0.0, wall = 0.0;
    double lossSeconds = -1.0, relinkSeconds = -1.0;
    int threads = 0, threadsTotal = 0;
    double contextSwitches = 0.0;
    double mallocGrowthKb = 0.0;
    std::map<juce::String, double> pssGrowthByKind, cpuSecondsByThread, busiestThreadSeconds, switchesByThread;
    std::map<juce::String, int> threadsByName;
    juce::String output;

    double cpuPercentOfCore() const { return wall > 0.0 ? 100.0 * cpuSeconds / wall : 0.0; }
};

CaseResult runCaseInChild (const juce::String& bundle, int count, bool linked, int windowMs)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::ChildProcess child;
    CaseResult result;

    if (! child.start (juce::StringArray { self, "--case", bundle, juce::String (count), linked ? "linked" : "idle",
                                           juce::String (windowMs) },
                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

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
    return total / (double) juce::jmax (1, count);
}

/** The cases of one count, in the order they run; the first is the yardstick for the ratios. */
struct CaseKind
{
    const char* label;
    const char* bundle;
    bool linked;
};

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
    const auto found = values.find (key);
    return found != values.end() ? found->second : 0.0;
}

int runAll (const std::vector<int>& counts, int windowMs)
{
    struct Row
    {
        int count = 0;
        std::array<CaseResult, numCaseKinds> results;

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
    std::printf ("%9s", "instances");

    for (const auto& kind : caseKinds)
        std::printf (" | %-24s", (juce::String (kind.label) + ": RSS, PSS (ratio)").toRawUTF8());

    std::printf ("\n");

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
        const auto& low = rows[i - 1];
        const auto& high = rows[i];
        const auto marginal = [&] (size_t c)
        {
            return perInstance (high.results[c].after.pssKb - low.results[c].after.pssKb, high.count - low.count);
        };

        std::printf ("marginal PSS per instance %d -> %d:", low.count, high.count);

        for (size_t c = 0; c < numCaseKinds; ++c)
            std::printf (" %s %.1f KiB (%.2f)%s", caseKinds[c].label, marginal (c), marginal (c) / marginal (yardstick),
                         c + 1 < numCaseKinds ? "," : "\n");
    }

    std::printf ("\nCPU over %.0f s windows: user + system time of the whole host process, %% of one core\n"
                 "(per instance; ratio to empty)\n", windowMs / 1000.0);
    std::printf ("%9s", "instances");

    for (const auto& kind : caseKinds)
        std::printf (" | %-26s", (juce::String (kind.label) + ": total, per inst, ratio").toRawUTF8());

    std::printf ("\n");

    for (const auto& row : rows)
    {
        std::printf ("%9d", row.count);

        for (size_t c = 0; c < numCaseKinds; ++c)
        {
            const auto percent = row.results[c].cpuPercentOfCore();
            std::printf (" | %8.3f%% %8.4f%% %6.2f", percent, perInstance (percent, row.count),
                         percent / row.results[yardstick].cpuPercentOfCore());
        }

        std::printf ("\n");
    }

    std::printf ("\nThreads in the whole process, and context switches (voluntary + involuntary) per second per\n"
                 "instance over the CPU window\n");
    std::printf ("%9s", "instances");

    for (const auto& kind : caseKinds)
        std::printf (" | %-22s", (juce::String (kind.label) + ": threads, switches/s").toRawUTF8());

    std::printf ("\n");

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

    for (const auto& row : rows)
        std::printf ("%9d | %20.3f s | %20.3f s\n", row.count, row.results[linkedCase].lossSeconds,
                     row.results[linkedCase].relinkSeconds);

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

        if (! linkedResult.ok || ! row.results[yardstick].ok || ! row.results[parametersCase].ok)
        {
            std::printf ("  %d instances: a case failed, no verdict\n", row.count);
            continue;
        }

        const auto threadsAdded = linkedResult.threadsTotal - row.results[yardstick].threadsTotal;
        std::printf ("  %d instances: threads added by the linked plug-ins beyond the empty ones %d; goal <= 3: %s\n", row.count,
                     threadsAdded, verdict (threadsAdded <= 3));

        if (row.count >= 64)
        {
            const auto memoryRatio = row.pssGrowth (linkedCase) / row.pssGrowth (parametersCase);
            std::printf ("  %d instances: memory per instance (PSS, linked) %.2f x the 14-parameter yardstick's; goal <= 1.15: %s\n",
                         row.count, memoryRatio, verdict (memoryRatio <= 1.15));
        }

        if (row.count == 64)
        {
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
        return runCase (juce::File (arguments[1]), arguments[2].getIntValue(), arguments[3] == "linked",
                        arguments[4].getIntValue(), juce::File (TESSARUNE_STATION_SIM));

    if (arguments[0] == "--descriptor-case" && arguments.size() == 3)
        return runDescriptorCase (juce::File (arguments[1]), arguments[2].getIntValue(), juce::File (TESSARUNE_STATION_SIM));

    if (arguments[0] == "--descriptors")
        return runDescriptors (arguments.size() > 2 && arguments[1] == "--before" ? arguments[2] : juce::String());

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
                                  "       tessarune_bench_scaling --descriptors [--before OLD_BUNDLE]\n");
            return 2;
        }
    }

    if (counts.empty())
    {
        std::fprintf (stderr, "--counts needs whole numbers above zero\n");
        return 2;
    }

    return runAll (counts, windowMs);
}
