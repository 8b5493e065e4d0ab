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

#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"
#include "testbench/HermeticNetwork.h"
#include "testbench/MessageLoop.h"
#include "tests/VirtualDisplay.h"
#include "tools/host/PlayingTransport.h"
#include "tools/host/PluginState.h"
#include "tools/host/XErrors.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace juce
{
// JUCE 7.0.5: the framework's own blocking wait for the next message on Linux.
// runDispatchLoopUntil polls with 1 ms sleeps, which would bill the host's polling to the
// plug-ins; a host's real loop blocks.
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

    /** The whole lines in about the next maxBytes of the file. */
    std::vector<Line> readNewLines (juce::int64 maxBytes = std::numeric_limits<juce::int64>::max())
    {
        std::vector<Line> lines;
        juce::FileInputStream input (file);

        if (! input.openedOk())
            return lines;

        input.setPosition (position);
        const auto size = (size_t) juce::jmin (maxBytes, input.getTotalLength() - position);

        if (size == 0)
            return lines;

        juce::MemoryBlock block;
        input.readIntoMemoryBlock (block, (juce::pointer_sized_int) size);

        // Split in one pass over the bytes: taking each line off the front of a string copies
        // the rest, and a log read at once can hold millions of lines.
        pending.append (static_cast<const char*> (block.getData()), block.getSize());
        position += (juce::int64) size;
        size_t start = 0;

        for (auto end = pending.find ('\n'); end != std::string::npos; start = end + 1, end = pending.find ('\n', start))
        {
            const auto text = juce::String::fromUTF8 (pending.data() + start, (int) (end - start));

            // 2026-12-11T15:40:01.123 +1.002s <- 10.77.0.1:45123 /plugin/connect ,i 40211
            Line line;
            line.words.addTokens (text, " ", "\"");
            line.words.removeEmptyStrings();

            if (line.words.size() < 3)
                continue;

            line.seconds = line.words[1].trimCharactersAtEnd ("s").getDoubleValue();
            lines.push_back (line);
        }

        pending.erase (0, start);
        return lines;
    }

private:
    juce::File file;
    juce::int64 position = 0;
    std::string pending;
};

//==============================================================================
/** The simulated station as a child process: actions go to its stdin, its log to a file. */
class StationProcess
{
public:
    StationProcess (const juce::File& executable, const juce::File& logFile, const std::vector<std::string>& options = {})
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
        arguments.insert (arguments.end(), options.begin(), options.end());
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

    ~StationProcess() { stop(); }

    /** Asks the station to quit, and ends it if it does not. */
    void stop()
    {
        send ("quit");

        if (input >= 0)
            ::close (input);

        input = -1;

        if (pid <= 0)
            return;

        const auto child = std::exchange (pid, -1);

        for (int i = 0; i < 300; ++i)
        {
            if (::waitpid (child, nullptr, WNOHANG) == child)
                return;

            juce::Thread::sleep (10);
        }

        ::kill (child, SIGTERM);
        ::waitpid (child, nullptr, 0);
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

/** Runs this program again with the arguments; its output's lines, nothing if it did not start. */
juce::StringArray runSelf (const juce::StringArray& arguments)
{
    juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() };
    command.addArray (arguments);
    juce::ChildProcess child;

    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};

    auto output = juce::StringArray::fromLines (child.readAllProcessOutput());
    child.waitForProcessToFinish (-1);
    return output;
}

/** The before and after bundles, in the order they run; an empty bundle is left out. */
std::vector<std::pair<juce::String, juce::String>> buildsToCompare (const juce::String& beforeBundle)
{
    std::vector<std::pair<juce::String, juce::String>> builds;

    if (beforeBundle.isNotEmpty())
        builds.emplace_back ("before", beforeBundle);

    builds.emplace_back ("after", TESSARUNE_VST3_BUNDLE);
    return builds;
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

//==============================================================================
// The host's UI thread under load: automation of every parameter, a flood of datagrams at one
// instance, the thread held for seconds. Every instance's editor is open on a private X display,
// so that through JUCE hosting's run loop the plug-in's messages run on this process's message
// thread, as in a DAW with the plug-ins' windows open. JUCE 7.0.5: without an editor the framework
// gives a plug-in on Linux a message thread of its own, which would hide what the host's UI thread
// pays.

constexpr int automationBlockSize = 128;
constexpr int stationPort = 29176; // the simulated station's default

/** How long each dispatch of the message loop took: the longest exactly, the rest in 10 us steps.
    The steps are allocated and touched up front, so counting adds nothing to the memory measured. */
class DispatchTimes
{
public:
    /** Times one dispatch. Message thread. */
    template <typename Dispatch>
    bool time (Dispatch&& dispatch)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        const auto cpuStart = threadCpuMs();
        startTicks.store (start);
        const auto dispatched = dispatch();
        startTicks.store (0);

        if (dispatched)
        {
            const auto milliseconds = 1000.0 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
            const auto cpuMs = threadCpuMs() - cpuStart;
            count.store (count.load() + 1);
            totalMs.store (totalMs.load() + milliseconds);
            totalCpuMs.store (totalCpuMs.load() + cpuMs);
            longestMs.store (juce::jmax (longestMs.load(), milliseconds));
            longestCpuMs.store (juce::jmax (longestCpuMs.load(), cpuMs));
            ++steps[(size_t) juce::jlimit (0, (int) steps.size() - 1, (int) (milliseconds / stepMs))];
        }

        return dispatched;
    }

    /** The longest dispatch, the one still running included. Any thread. */
    double getLongestMs() const
    {
        const auto start = startTicks.load();
        const auto runningMs = start != 0 ? 1000.0 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) : 0.0;
        return juce::jmax (longestMs.load(), runningMs);
    }

    /** The most CPU time that one finished dispatch took: the wall-clock figure without the
        time the thread waited for a core. */
    double getLongestCpuMs() const { return longestCpuMs.load(); }

    /** The time spent in dispatches so far, the one still running included. Any thread. */
    double getTotalMs() const
    {
        const auto start = startTicks.load();
        const auto runningMs = start != 0 ? 1000.0 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) : 0.0;
        return totalMs.load() + runningMs;
    }

    /** The CPU time of the finished dispatches so far: the time without the waits for a core. Any thread. */
    double getTotalCpuMs() const { return totalCpuMs.load(); }

    bool isDispatching() const { return startTicks.load() != 0; }
    long long getCount() const { return count.load(); }

    /** The upper edge of the step below which the given share of the dispatches lies. The message
        thread, or another while that one is held in a dispatch. */
    double getPercentileMs (double share) const
    {
        const auto wanted = (long long) std::ceil (share * (double) count);
        long long seen = 0;

        for (size_t i = 0; i < steps.size(); ++i)
        {
            seen += steps[i];

            if (seen >= wanted)
                return juce::jmin (longestMs.load(), (double) (i + 1) * stepMs);
        }

        return longestMs.load();
    }

private:
    static constexpr double stepMs = 0.01;
    std::vector<long long> steps = std::vector<long long> (20000); // up to 200 ms; above that the longest tells
    std::atomic<long long> count { 0 };
    std::atomic<double> longestMs { 0.0 }, longestCpuMs { 0.0 }, totalMs { 0.0 }, totalCpuMs { 0.0 };

    static double threadCpuMs()
    {
        timespec now {};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec * 1.0e-6;
    }

    std::atomic<juce::int64> startTicks { 0 };
};

/** Datagrams that this network namespace dropped so far because a socket's receive buffer was full. */
long long countUdpReceiveBufferDrops()
{
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/net/snmp").loadFileAsString());

    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        if (lines[i].startsWith ("Udp:") && lines[i + 1].startsWith ("Udp:"))
        {
            const auto names = juce::StringArray::fromTokens (lines[i], " ", "");
            const auto values = juce::StringArray::fromTokens (lines[i + 1], " ", "");
            return values[names.indexOf ("RcvbufErrors")].getLargeIntValue();
        }
    }

    return -1;
}

/** The sum of one field over the open UDP sockets bound to the port, from the kernel's table. */
template <typename Field>
long long sumOverUdpSocketsAtPort (int port, Field&& field)
{
    long long sum = 0;
    const auto portInHex = ":" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4);

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/net/udp").loadFileAsString()))
    {
        const auto words = juce::StringArray::fromTokens (line.trim(), " ", "");

        if (words.size() > 12 && words[1].endsWith (portInHex))
            sum += field (words);
    }

    return sum;
}

/** Datagrams dropped so far at the open sockets bound to the port. */
long long countUdpDropsAtPort (int port)
{
    return sumOverUdpSocketsAtPort (port, [] (const juce::StringArray& words) { return words[words.size() - 1].getLargeIntValue(); });
}

/** The bytes waiting in the receive queues of the sockets bound to the port. */
long long countUdpQueuedAtPort (int port)
{
    return sumOverUdpSocketsAtPort (port, [] (const juce::StringArray& words)
                                    { return words[4].fromFirstOccurrenceOf (":", false, false).getHexValue64(); });
}

/** The read and the write system calls a thread of this process made so far; -1 if unknown. */
std::pair<long long, long long> countThreadReadsAndWrites (int tid)
{
    long long reads = -1, writes = -1;

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/task/" + juce::String (tid) + "/io").loadFileAsString()))
    {
        if (line.startsWith ("syscr:"))
            reads = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        else if (line.startsWith ("syscw:"))
            writes = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }

    return { reads, writes };
}

/** Blocks until one of the message loop's descriptors is readable, dispatching nothing.
    JUCE 7.0.5: the descriptors come from the framework's internal LinuxEventLoopInternal. */
void waitForMessages (int timeoutMs)
{
    std::vector<pollfd> descriptors;

    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        descriptors.push_back ({ fd, POLLIN, 0 });

    ::poll (descriptors.data(), (nfds_t) descriptors.size(), timeoutMs);
}

/** Runs the message loop as a host's runs, blocked until something comes, while the condition
    holds, and times each dispatch: one go at whatever is pending, the queued messages and the
    descriptors that the plug-ins registered with the host's run loop. Message thread only. */
void runTimedMessageLoopWhile (const std::function<bool()>& condition, DispatchTimes& times)
{
    while (condition())
        if (! times.time ([] { return juce::dispatchNextMessageOnSystemQueue (true); }))
            waitForMessages (10);
}

/** The value the station is sent for a normalised value, read from the parameter's own text; a
    switch's text has no number, so it is taken as off or on. Message thread only. */
double stationValueOf (juce::AudioProcessorParameter& parameter, float normalised)
{
    const auto text = parameter.getText (normalised, 1024);
    return text.containsAnyOf ("0123456789") ? text.getDoubleValue() : (double) std::round (normalised);
}

/** The number a station log line carries, a switch's ",T" and ",F" included. */
double loggedValueOf (const StationLog::Line& line)
{
    if (line.words.size() > 6)
        return line.words[6].unquoted().getDoubleValue();

    return line.words[5] == ",T" ? 1.0 : 0.0;
}

//==============================================================================
/** The host's side of a message-thread case: instances with a target each and their editors
    open, linked to the simulated station. Message thread only; the X display must be up. */
class EditorSession
{
public:
    EditorSession (const juce::File& stationExecutable, int countToOpen)
        : count (countToOpen),
          station (stationExecutable, logFile.getFile(), { "--targets", targetList (countToOpen) }),
          stationLog (logFile.getFile())
    {
    }

    ~EditorSession()
    {
        editors.clear();

        for (auto& instance : instances)
        {
            instance->releaseResources();
            instance.reset();
        }
    }

    static juce::String prefixOf (int index) { return "/bench/" + juce::String (index + 1); }

    /** Loads the instances, chooses their targets, opens their editors and waits until the
        station has every one linked with its target; false with the reason on stderr. */
    bool open (const juce::File& bundle)
    {
        if (! station.isRunning() || ! runMessageLoopUntil ([&] { return logFile.getFile().getSize() > 0; }, 5000))
            return fail ("the station did not start");

        description = findPlugin (format, bundle);

        if (description == nullptr)
            return false;

        tessarune::host::ignoreXErrorsOfAScreenWithoutWindowManager();

        for (int i = 0; i < count; ++i)
        {
            auto instance = createPreparedInstance (format, *description);

            if (instance == nullptr)
                return false;

            if (! chooseTargetAndRoutes (*instance, i))
                return fail ("cannot choose a target through the plug-in's state");

            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());

            if (editor == nullptr)
                return fail ("the plug-in made no editor");

            editor->setTopLeftPosition ((i % 16) * 40, (i / 16) * 40);
            editor->addToDesktop (0);
            editor->setVisible (true);
            instances.push_back (std::move (instance));
            editors.push_back (std::move (editor));
        }

        const auto allLinked = runMessageLoopUntil ([&]
        {
            readLog (std::numeric_limits<juce::int64>::max(), [] (const StationLog::Line&) {});
            return countLinked() >= count;
        }, 60000);

        std::printf ("figure linked %d/%d\n", countLinked(), count);
        return allLinked || fail ("not every instance linked with its target");
    }

    /** Stops the station and removes its log, for a process that ends without unwinding. Any
        thread, while the message thread does not use the session. */
    void abandon()
    {
        station.stop();
        logFile.getFile().deleteFile();
    }

    /** How far the station has written its log. Any thread. */
    juce::int64 getStationLogSize() const { return logFile.getFile().getSize(); }

    /** Writes the text into the station's log, to mark a moment on its clock. */
    void note (const juce::String& text) { station.send ("note " + text.toStdString()); }

    /** Hands the station's new log lines to the function, at most about maxBytes of them, and
        keeps track of the links; false once nothing new was there. */
    template <typename Function>
    bool readLog (juce::int64 maxBytes, Function&& function)
    {
        const auto lines = stationLog.readNewLines (maxBytes);

        for (const auto& line : lines)
        {
            // "-- linked plug-in a1 at 10.77.0.1:40211", then "<- ... /plugin/a1/target ,s "/bench/1""
            if (line.words[2] == "--" && line.words[3] == "linked" && line.words.size() > 7)
                endpointById[line.words[5]] = line.words[7];
            else if (line.words[2] == "<-" && line.words.size() > 6 && line.words[4].startsWith ("/plugin/")
                     && line.words[4].endsWith ("/target"))
                prefixById[line.words[4].fromFirstOccurrenceOf ("/plugin/", false, false).upToFirstOccurrenceOf ("/", false, false)]
                    = line.words[line.words.size() - 1].unquoted();

            function (line);
        }

        return ! lines.empty();
    }

    /** Reads the rest of the log, a few megabytes at a time. */
    template <typename Function>
    void readWholeLog (Function&& function)
    {
        while (readLog (4 * 1024 * 1024, function))
        {
        }
    }

    int countLinked() const
    {
        return (int) std::count_if (prefixById.begin(), prefixById.end(), [] (const auto& entry) { return entry.second.startsWith ("/bench/"); });
    }

    /** The station's name for the instance with the given target, or nothing. */
    juce::String idOf (const juce::String& prefix) const
    {
        for (const auto& [id, itsPrefix] : prefixById)
            if (itsPrefix == prefix)
                return id;

        return {};
    }

    const int count;
    std::map<juce::String, juce::String> prefixById, endpointById;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

private:
    /** The target, and a route for each custom parameter under it, as a saved project has them,
        so that every parameter has an address at the station. */
    static bool chooseTargetAndRoutes (juce::AudioPluginInstance& instance, int index)
    {
        auto document = tessarune::host::PluginState::read (instance);

        if (document == nullptr)
            return false;

        document->setAttribute ("oscPrefix", prefixOf (index));
        document->setAttribute ("targetName", "Bench " + juce::String (index + 1));

        for (const auto* id : ParameterIds::custom)
        {
            document->setAttribute (juce::String (id) + "Address", juce::String ("/") + id);
            document->setAttribute (juce::String (id) + "Min", 0.0);
            document->setAttribute (juce::String (id) + "Max", 1.0);
        }

        return tessarune::host::PluginState::write (instance, *document);
    }

    static std::string targetList (int count)
    {
        juce::StringArray targets;

        for (int i = 0; i < count; ++i)
            targets.add ("Bench " + juce::String (i + 1) + "=" + prefixOf (i));

        return targets.joinIntoString (",").toStdString();
    }

    static bool fail (const char* reason)
    {
        std::fprintf (stderr, "%s\n", reason);
        return false;
    }

    const juce::TemporaryFile logFile { "station.log" };
    StationProcess station;
    StationLog stationLog;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
};

//==============================================================================
/** Takes a case's measurements on a clock of its own, off the message thread, so that they are
    taken on time even while a plug-in holds that thread. If the thread is still held some time
    after the last measurement, the figures are printed from here and the process ends without
    waiting for it; otherwise the message thread prints them. */
class CaseWatch : public juce::Thread
{
public:
    CaseWatch (EditorSession& sessionToUse, std::function<void()> measureToUse, std::function<void()> printToUse)
        : juce::Thread ("bench watch"), session (sessionToUse), measure (std::move (measureToUse)), print (std::move (printToUse))
    {
    }

    ~CaseWatch() override { stopThread (-1); }

    /** Runs the timed message loop until the measurements are taken, then prints. Message thread. */
    void runMessageLoop (DispatchTimes& times)
    {
        startThread();
        runTimedMessageLoopWhile ([this] { return ! measured.load(); }, times);

        if (! printed.exchange (true))
            print();
        else
            for (;;) // the watch has printed and ends the process
                juce::Thread::sleep (1000);
    }

    void run() override
    {
        measure();
        measured.store (true);

        for (int i = 0; i < heldForMs / 100 && ! printed.load(); ++i)
            wait (100);

        if (printed.exchange (true))
            return;

        std::printf ("figure held-at-end yes\n");
        print();
        std::fflush (stdout);
        session.abandon();
        std::_Exit (0);
    }

private:
    static constexpr int heldForMs = 30000;
    EditorSession& session;
    const std::function<void()> measure, print;
    std::atomic<bool> measured { false }, printed { false };
};

//==============================================================================
/** Stands in for a DAW's audio thread: a 128-sample block at 48 kHz for every instance in turn,
    each with a new value for each of the instance's parameters, written through the host's
    parameter objects as automation is. After the given time one more block carries each
    parameter's final value, and is the last. */
class AutomationThread : public juce::Thread
{
public:
    static constexpr float sweepLow = 0.1f, sweepHigh = 0.3f, finalValue = 0.9f;

    AutomationThread (const std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instancesToAutomate, int durationMsToUse)
        : juce::Thread ("bench audio"), durationMs (durationMsToUse), buffer (2, automationBlockSize)
    {
        for (const auto& instance : instancesToAutomate)
        {
            instance->setPlayHead (&transport);
            instances.push_back (instance.get());
            automated.push_back (parametersOf (*instance));
        }
    }

    ~AutomationThread() override
    {
        stopThread (5000);

        for (auto* instance : instances)
            instance->setPlayHead (nullptr);
    }

    /** Every parameter but the wrapper's bypass, in the host's order. */
    static std::vector<juce::AudioProcessorParameter*> parametersOf (juce::AudioPluginInstance& instance)
    {
        std::vector<juce::AudioProcessorParameter*> parameters;

        for (auto* parameter : instance.getParameters())
            if (parameter != instance.getBypassParameter())
                parameters.push_back (parameter);

        return parameters;
    }

    juce::int64 getBlocks() const { return blocksDone.load(); }

    /** The kernel's number for this thread once it runs, else 0. Any thread. */
    int getTid() const { return tid.load(); }

    /** True once the sweep is over; the block with the final values then waits for
        allowFinalValues(). Any thread. */
    bool hasFinishedSweep() const { return sweepDone.load(); }
    void allowFinalValues()
    {
        finalAllowed.store (true);
        notify();
    }

    /** True once the last block is done; the thread then waits for release() before it ends,
        so that its counters can still be read. Any thread. */
    bool hasFinishedBlocks() const { return finishedBlocks.load(); }
    void release()
    {
        released.store (true);
        notify();
    }

    void run() override
    {
        tid.store ((int) ::gettid());
        runBlocks();
        finishedBlocks.store (true);

        while (! released.load() && ! threadShouldExit())
            wait (10);
    }

private:
    void runBlocks()
    {
        const auto blockMs = 1000.0 * automationBlockSize / sampleRate;
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        auto nextBlockMs = startMs;
        juce::int64 blocks = 0;

        while (! threadShouldExit())
        {
            const auto last = juce::Time::getMillisecondCounterHiRes() >= startMs + durationMs;

            // The final values wait until the station has caught up, so that what it drops
            // while flooded does not count against them.
            if (last)
            {
                sweepDone.store (true);

                while (! finalAllowed.load() && ! threadShouldExit())
                    wait (10);
            }

            for (size_t i = 0; i < instances.size(); ++i)
            {
                for (size_t p = 0; p < automated[i].size(); ++p)
                {
                    // A saw per parameter, so that every block changes every value.
                    const auto phase = std::fmod ((double) blocks * 0.01 + (double) p * 0.07 + (double) i * 0.013, 1.0);
                    automated[i][p]->setValueNotifyingHost (last ? finalValue : sweepLow + (sweepHigh - sweepLow) * (float) phase);
                }

                buffer.clear();
                instances[i]->processBlock (buffer, midi);
            }

            transport.setPosition (blocks * automationBlockSize);
            blocksDone.store (++blocks);

            if (last)
                return;

            nextBlockMs += blockMs;
            const auto waitMs = nextBlockMs - juce::Time::getMillisecondCounterHiRes();

            if (waitMs > 0.0)
                wait ((int) std::ceil (waitMs));
        }
    }

    const int durationMs;
    std::vector<juce::AudioPluginInstance*> instances;
    std::vector<std::vector<juce::AudioProcessorParameter*>> automated;
    tessarune::host::PlayingTransport transport { sampleRate };
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::atomic<juce::int64> blocksDone { 0 };
    std::atomic<int> tid { 0 };
    std::atomic<bool> sweepDone { false }, finalAllowed { false }, finishedBlocks { false }, released { false };
};

void printDispatchTimes (const DispatchTimes& times)
{
    std::printf ("figure longest-ms %.3f%s\nfigure longest-cpu-ms %.3f\nfigure p99-ms %.3f\nfigure dispatches %lld\n",
                 times.getLongestMs(), times.isDispatching() ? " (still in that dispatch)" : "", times.getLongestCpuMs(),
                 times.getPercentileMs (0.99), times.getCount());
}

/** Every instance's 14 parameters automated at every block for a while, then each set to a final
    value: the message thread's dispatches meanwhile, the values the station received, and
    whether each parameter's final value was the last it received. */
int runAutomationCase (EditorSession& session)
{
    constexpr int automationMs = 10000, drainMs = 5000;
    runMessageLoopFor (2000);

    // What the station is to be sent for the sweep's ends and the final value, asked of the
    // plug-in now, while the message thread is free to ask.
    struct Expected
    {
        juce::String address;
        double low, high, final;
    };

    std::vector<std::vector<Expected>> expected;

    for (int i = 0; i < session.count; ++i)
    {
        expected.emplace_back();
        const auto parameters = AutomationThread::parametersOf (*session.instances[(size_t) i]);

        for (size_t p = 0; p < parameters.size() && p < ParameterIds::all.size(); ++p)
            expected.back().push_back ({ EditorSession::prefixOf (i) + "/" + ParameterIds::all[p],
                                         stationValueOf (*parameters[p], AutomationThread::sweepLow),
                                         stationValueOf (*parameters[p], AutomationThread::sweepHigh),
                                         stationValueOf (*parameters[p], AutomationThread::finalValue) });
    }

    DispatchTimes times;
    AutomationThread audio (session.instances, automationMs);
    juce::int64 blocks = 0;
    const auto dropsBefore = countUdpReceiveBufferDrops();

    // Caught up: nothing waits at its socket and its log grows by little more than the pings,
    // for half a second, so that the plug-in's own backlog has gone out too; at most a minute.
    const auto waitForStationToCatchUp = [&session]
    {
        const auto start = wallSeconds();
        auto logSize = session.getStationLogSize();

        for (int quietReads = 0; quietReads < 5 && wallSeconds() - start < 60.0;)
        {
            juce::Thread::sleep (100);
            const auto newSize = session.getStationLogSize();
            const auto quiet = countUdpQueuedAtPort (stationPort) == 0 && newSize - logSize < 10 * 1024;
            quietReads = quiet ? quietReads + 1 : 0;
            logSize = newSize;
        }
    };

    // The automation window as the audio thread saw it: the time inside dispatches and the
    // thread's own read and write system calls (the final block's included), taken from here
    // while it runs.
    double windowSeconds = 0.0, dispatchedMs = 0.0, dispatchedCpuMs = 0.0, recoverySeconds = 0.0;
    std::pair<long long, long long> callsBefore { -1, -1 }, callsAfter { -1, -1 };
    bool windowEndedInDispatch = false;
    long long dropsBeforeFinal = 0;

    const auto measure = [&]
    {
        session.note ("automation-start");
        audio.startThread (juce::Thread::Priority::highest);

        while (audio.getTid() == 0)
            juce::Thread::sleep (1);

        const auto startSeconds = wallSeconds();
        const auto startDispatchedMs = times.getTotalMs();
        const auto startDispatchedCpuMs = times.getTotalCpuMs();
        callsBefore = countThreadReadsAndWrites (audio.getTid());

        while (! audio.hasFinishedSweep())
            juce::Thread::sleep (10);

        dispatchedMs = times.getTotalMs() - startDispatchedMs;
        dispatchedCpuMs = times.getTotalCpuMs() - startDispatchedCpuMs;
        windowEndedInDispatch = times.getLongestMs() >= 1000.0 && times.isDispatching();
        windowSeconds = wallSeconds() - startSeconds;
        session.note ("automation-end");

        // The station logs every datagram and drops what its socket cannot hold; the final
        // values go once it has caught up.
        const auto recoveryStart = wallSeconds();
        waitForStationToCatchUp();
        recoverySeconds = wallSeconds() - recoveryStart;
        dropsBeforeFinal = countUdpDropsAtPort (stationPort);
        audio.allowFinalValues();

        while (! audio.hasFinishedBlocks())
            juce::Thread::sleep (10);

        callsAfter = countThreadReadsAndWrites (audio.getTid());
        audio.release();

        while (audio.isThreadRunning())
            juce::Thread::sleep (10);

        blocks = audio.getBlocks();

        // The final values' way out, however far behind the plug-in's sending is.
        juce::Thread::sleep (drainMs);
        waitForStationToCatchUp();
        session.note ("automation-drained");
        juce::Thread::sleep (200);
    };

    const auto print = [&]
    {
        printDispatchTimes (times);
        std::printf ("figure share-percent %.1f\nfigure share-cpu-percent %.1f%s\n", windowSeconds > 0.0 ? dispatchedMs / (10.0 * windowSeconds) : -1.0,
                     windowSeconds > 0.0 ? dispatchedCpuMs / (10.0 * windowSeconds) : -1.0,
                     windowEndedInDispatch ? " (a dispatch of over a second unfinished, not counted)" : "");

        if (callsBefore.first >= 0 && callsAfter.first >= 0 && windowSeconds > 0.0)
            std::printf ("figure audio-syscalls-per-second %.1f\nfigure audio-reads-writes %lld %lld\n",
                         (double) (callsAfter.first + callsAfter.second - callsBefore.first - callsBefore.second) / windowSeconds,
                         callsAfter.first - callsBefore.first, callsAfter.second - callsBefore.second);

        std::printf ("figure station-recovery-s %.1f\nfigure station-drops-after-final %lld\n", recoverySeconds,
                     countUdpDropsAtPort (stationPort) - dropsBeforeFinal);
        std::printf ("figure blocks-per-second %.1f\n", (double) blocks * 1000.0 / automationMs);
        std::printf ("figure udp-drops %lld %lld\n", countUdpReceiveBufferDrops() - dropsBefore, countUdpDropsAtPort (stationPort));

        double startSeconds = -1.0, endSeconds = -1.0;
        long long valuesInWindow = 0, valuesAll = 0;
        std::map<juce::String, double> lastValues;

        session.readWholeLog ([&] (const StationLog::Line& line)
        {
            if (line.words[2] == "--" && line.words[3] == "automation-start")
                startSeconds = line.seconds;
            else if (line.words[2] == "--" && line.words[3] == "automation-end")
                endSeconds = line.seconds;
            else if (line.words[2] == "<-" && line.words.size() > 5 && line.words[4].contains ("/bench/"))
            {
                ++valuesAll;

                if (startSeconds >= 0.0 && endSeconds < 0.0)
                    ++valuesInWindow;

                // "/plugin/a1/bench/1/azim": the instance's identifier, then its target's address.
                lastValues[line.words[4].fromFirstOccurrenceOf ("/bench/", true, false)] = loggedValueOf (line);
            }
        });

        std::printf ("figure values-per-second %.0f\nfigure values-received %lld\n",
                     endSeconds > startSeconds ? (double) valuesInWindow / (endSeconds - startSeconds) : 0.0, valuesAll);

        int delivered = 0, total = 0, instancesComplete = 0;
        std::map<juce::String, int> deliveredById;

        for (const auto& values : expected)
        {
            bool complete = true;

            for (const auto& value : values)
            {
                // The final value lies well outside the sweep, so a last value nearer to it than
                // to either end of the sweep is the final one.
                const auto found = lastValues.find (value.address);
                const auto isFinal = found != lastValues.end()
                                     && std::abs (found->second - value.final)
                                            < juce::jmin (std::abs (found->second - value.low), std::abs (found->second - value.high));
                delivered += isFinal ? 1 : 0;
                deliveredById[value.address.fromLastOccurrenceOf ("/", false, false)] += isFinal ? 1 : 0;
                complete = complete && isFinal;
                ++total;
            }

            instancesComplete += complete ? 1 : 0;
        }

        std::printf ("figure last-values %d/%d\nfigure instances-complete %d/%d\nfigure last-values-by-parameter", delivered, total,
                     instancesComplete, session.count);

        for (const auto* id : ParameterIds::all)
            std::printf (" %s:%d", id, deliveredById[id]);

        std::printf ("\n");
    };

    CaseWatch watch (session, measure, print);
    watch.runMessageLoop (times);
    return 0;
}

//==============================================================================
/** Sends one instance a station value over and over for the given time, as fast as the socket
    takes it, from this machine's address, which is also the station's, so the plug-in takes each
    datagram as the station's own. */
class FloodThread : public juce::Thread
{
public:
    FloodThread (const juce::String& endpoint, const juce::String& address, int durationMsToUse)
        : juce::Thread ("bench flood"), durationMs (durationMsToUse)
    {
        destination.sin_family = AF_INET;
        destination.sin_port = htons ((uint16_t) endpoint.fromLastOccurrenceOf (":", false, false).getIntValue());
        ::inet_pton (AF_INET, endpoint.upToLastOccurrenceOf (":", false, false).toRawUTF8(), &destination.sin_addr);

        // Two values in turn, so that each datagram is a change.
        for (const auto value : { 10.0f, 20.0f })
        {
            juce::MemoryOutputStream packet;
            const auto pad = [&packet] { while (packet.getDataSize() % 4 != 0) packet.writeByte (0); };
            packet.write (address.toRawUTF8(), address.getNumBytesAsUTF8() + 1);
            pad();
            packet.write (",f", 3);
            pad();
            uint32_t bits = 0;
            std::memcpy (&bits, &value, sizeof (bits));
            packet.writeIntBigEndian ((int) bits);
            packets.push_back (packet.getMemoryBlock());
        }
    }

    ~FloodThread() override { stopThread (2000); }

    long long getSent() const { return sent.load(); }

    void run() override
    {
        const auto handle = ::socket (AF_INET, SOCK_DGRAM, 0);

        if (handle < 0)
            return;

        const auto endMs = juce::Time::getMillisecondCounterHiRes() + durationMs;

        for (size_t i = 0; ! threadShouldExit() && (i % 256 != 0 || juce::Time::getMillisecondCounterHiRes() < endMs); ++i)
        {
            const auto& packet = packets[i % packets.size()];

            if (::sendto (handle, packet.getData(), packet.getSize(), 0, reinterpret_cast<const sockaddr*> (&destination), sizeof (destination)) > 0)
                sent.fetch_add (1, std::memory_order_relaxed);
        }

        ::close (handle);
    }

private:
    const int durationMs;
    sockaddr_in destination {};
    std::vector<juce::MemoryBlock> packets;
    std::atomic<long long> sent { 0 };
};

/** The longest time between two pings of any of the instances, over the stretch from the first
    marker to the second; one that stopped pinging counts up to the second marker. */
struct PingGaps
{
    std::map<juce::String, std::vector<double>> pingsById;
    double fromSeconds = -1.0, toSeconds = -1.0;

    void read (const StationLog::Line& line, const juce::String& fromMarker, const juce::String& toMarker)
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

/** One of the instances flooded with datagrams for ten seconds: the message thread's dispatches
    meanwhile and while the flood's backlog clears, the process's memory before and after, and
    how regularly the other instances kept pinging. */
int runFloodCase (EditorSession& session)
{
    constexpr int floodMs = 10000, afterMs = 5000;
    runMessageLoopFor (2000);

    const auto floodedPrefix = EditorSession::prefixOf (0);
    const auto floodedId = session.idOf (floodedPrefix);
    const auto endpoint = session.endpointById[floodedId];

    if (endpoint.isEmpty())
    {
        std::fprintf (stderr, "no address for the instance to flood\n");
        return 1;
    }

    DispatchTimes times;
    FloodThread flood (endpoint, floodedPrefix + "/azim", floodMs);
    const auto dropsBefore = countUdpReceiveBufferDrops();
    Memory before, atEnd, settled;
    double mallocBefore = 0.0, mallocAtEnd = 0.0, mallocSettled = 0.0;

    const auto measure = [&]
    {
        before = readMemory();
        mallocBefore = mallocKb();
        session.note ("flood-start");
        flood.startThread();

        while (flood.isThreadRunning())
            juce::Thread::sleep (10);

        session.note ("flood-end");
        atEnd = readMemory();
        mallocAtEnd = mallocKb();
        juce::Thread::sleep (afterMs);
        settled = readMemory();
        mallocSettled = mallocKb();
        session.note ("flood-settled");
        juce::Thread::sleep (200);
    };

    const auto print = [&]
    {
        printDispatchTimes (times);
        std::printf ("figure datagrams-per-second %.0f\n", (double) flood.getSent() * 1000.0 / floodMs);
        std::printf ("figure udp-drops %lld\n", countUdpReceiveBufferDrops() - dropsBefore);
        std::printf ("figure rss-mib %.1f %.1f %.1f\nfigure pss-mib %.1f %.1f %.1f\n", before.rssKb / 1024.0, atEnd.rssKb / 1024.0,
                     settled.rssKb / 1024.0, before.pssKb / 1024.0, atEnd.pssKb / 1024.0, settled.pssKb / 1024.0);
        std::printf ("figure malloc-mib %.1f %.1f %.1f\n", mallocBefore / 1024.0, mallocAtEnd / 1024.0, mallocSettled / 1024.0);

        PingGaps gaps;
        session.readWholeLog ([&] (const StationLog::Line& line) { gaps.read (line, "flood-start", "flood-settled"); });
        double longest = 0.0;

        for (const auto& [id, prefix] : session.prefixById)
            if (id != floodedId && prefix.startsWith ("/bench/"))
                longest = juce::jmax (longest, gaps.longestOf (id));

        std::printf ("figure others-longest-ping-gap-s %.2f\n", longest);
    };

    CaseWatch watch (session, measure, print);
    watch.runMessageLoop (times);
    return 0;
}

//==============================================================================
/** The message thread held for six seconds, as a host holds it while it loads a project: the
    links lost, by the station's log, as instances that asked to be linked again or whose pings
    stopped for more than five seconds. */
int runStallCase (EditorSession& session)
{
    runMessageLoopFor (3000);
    session.note ("stall-start");
    juce::Thread::sleep (6000);
    session.note ("stall-end");
    runMessageLoopFor (10000);
    session.note ("stall-checked");
    runMessageLoopFor (500);

    PingGaps gaps;
    bool stalled = false;
    std::set<juce::String> askedAgain;

    session.readWholeLog ([&] (const StationLog::Line& line)
    {
        gaps.read (line, "stall-start", "stall-checked");
        stalled = stalled || (line.words[2] == "--" && line.words[3] == "stall-start");

        // A request names the instance's receive port, whichever socket it left from.
        if (stalled && line.words[2] == "<-" && line.words[4] == "/plugin/connect" && line.words.size() > 6)
            askedAgain.insert (line.words[6]);
    });

    int lost = 0, connectsAgain = 0, silent = 0;
    double longest = 0.0;

    for (const auto& [id, endpoint] : session.endpointById)
    {
        const auto again = askedAgain.count (endpoint.fromLastOccurrenceOf (":", false, false)) > 0;
        const auto gap = gaps.longestOf (id);
        connectsAgain += again ? 1 : 0;
        silent += gap > 5.0 ? 1 : 0;
        lost += again || gap > 5.0 ? 1 : 0;
        longest = juce::jmax (longest, gap);
    }

    std::printf ("figure links-lost %d/%d\nfigure asked-again %d\nfigure pings-stopped %d\nfigure longest-ping-gap-s %.2f\n",
                 lost, session.count, connectsAgain, silent, longest);
    return 0;
}

/** One message-thread case in a child process, on a private X display; prints "figure" lines. */
int runThreadCase (const juce::String& kind, const juce::File& bundle, const juce::File& stationExecutable, int instances)
{
    std::signal (SIGPIPE, SIG_IGN);

    // Before the framework starts, which reads DISPLAY once.
    const tessarune::testbench::VirtualDisplay display;

    if (! display.isRunning())
    {
        std::fprintf (stderr, "%s\n", display.error.c_str());
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto count = instances > 0 ? instances : kind == "automation" ? 64 : kind == "flood" ? 16 : 32;
    EditorSession session (stationExecutable, count);

    if (! session.open (bundle))
        return 1;

    const auto result = kind == "automation" ? runAutomationCase (session)
                      : kind == "flood"      ? runFloodCase (session)
                                             : runStallCase (session);
    std::fflush (stdout);
    return result;
}

/** The automation case's goals for a number of instances: the longest dispatch in ms and the
    share of the time in dispatches in per cent. */
std::pair<double, double> automationGoalsFor (int instances)
{
    return instances > 16 ? std::make_pair (50.0, 50.0) : std::make_pair (16.0, 25.0);
}

/** One message-thread case for each build, each in a child process, side by side with the goals;
    the figures of each build, in the order they ran. */
std::vector<std::map<juce::String, juce::String>> runThreadCases (const juce::String& kind, const juce::String& beforeBundle, int instances)
{
    struct Figure
    {
        const char* key;
        const char* label;
    };

    const auto joined = [] (std::vector<Figure> first, const std::vector<Figure>& second)
    {
        first.insert (first.end(), second.begin(), second.end());
        return first;
    };

    const std::vector<Figure> linkedAndDispatches { { "linked", "instances linked with their targets" },
                                                    { "longest-ms", "message thread: longest dispatch, ms" },
                                                    { "longest-cpu-ms", "message thread: most CPU time in one dispatch, ms" },
                                                    { "p99-ms", "message thread: 99th percentile dispatch, ms" },
                                                    { "dispatches", "message thread: dispatches" } };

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
        { "stall", { { "linked", "instances linked with their targets" },
                     { "links-lost", "links lost (goal none)" },
                     { "asked-again", "instances that asked to be linked again" },
                     { "pings-stopped", "instances whose pings stopped for more than 5 s" },
                     { "longest-ping-gap-s", "longest gap between pings, s" } } },
    };

    const auto& figures = figuresByKind.at (kind);
    const auto builds = buildsToCompare (beforeBundle);
    std::vector<std::map<juce::String, juce::String>> valuesByBuild;

    for (const auto& [label, bundle] : builds)
    {
        std::printf ("running %s with the %s build ...\n", kind.toRawUTF8(), label.toRawUTF8());
        std::fflush (stdout);
        std::map<juce::String, juce::String> values;
        const auto output = runSelf ({ "--thread-case", kind, bundle, juce::String (instances) });

        for (const auto& line : output)
            if (line.startsWith ("figure "))
                values[line.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false)]
                    = line.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false);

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
    const auto number = [] (const std::map<juce::String, juce::String>& values, const char* key, int word = 0)
    {
        return values.count (key) > 0 ? juce::StringArray::fromTokens (values.at (key), " /", "")[word].getDoubleValue() : -1.0;
    };
    const auto allOf = [&number] (const std::map<juce::String, juce::String>& values, const char* key)
    {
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
            std::printf ("  %-6s: no system call on the audio thread (%.1f a second): %s\n", build, calls,
                         verdict (values.count ("audio-syscalls-per-second") > 0 && calls == 0.0));
            std::printf ("  %-6s: every instance's last value delivered: %s\n", build, verdict (allOf (values, "instances-complete")));
        }

        if (kind == "flood")
        {
            // PSS also moves with what the kernel reclaims of the libraries' pages; what malloc
            // holds is the plug-in's own share.
            const auto growthOf = [&number, &values] (const char* key)
            {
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
    const auto builds = buildsToCompare (beforeBundle);
    std::vector<std::vector<std::map<juce::String, juce::String>>> valuesByCount;

    for (const auto count : counts)
        valuesByCount.push_back (runThreadCases ("automation", beforeBundle, count));

    const auto figure = [] (const std::map<juce::String, juce::String>& values, const char* key)
    {
        return values.count (key) > 0 ? values.at (key) : juce::String ("-");
    };

    std::printf ("\nAll 14 parameters of every instance automated at every 128-sample block, every editor open:\n"
                 "%9s | %-6s | %-16s | %-10s | %-9s | %-9s | %-16s | %-24s | %s\n",
                 "instances", "build", "longest dispatch", "99th perc.", "share", "share CPU", "audio syscalls/s", "final values, station drops",
                 "goals: longest, share");

    for (size_t c = 0; c < counts.size(); ++c)
    {
        const auto [longestGoal, shareGoal] = automationGoalsFor (counts[c]);

        for (size_t b = 0; b < builds.size() && b < valuesByCount[c].size(); ++b)
        {
            const auto& values = valuesByCount[c][b];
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

    if (arguments[0] == "--thread-case" && arguments.size() == 4)
        return runThreadCase (arguments[1], juce::File (arguments[2]), juce::File (TESSARUNE_STATION_SIM), arguments[3].getIntValue());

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

        return instances.empty() ? 2 : runAutomationCases (before, instances);
    }

    for (const auto* kind : { "flood", "stall" })
        if (arguments[0] == juce::String ("--") + kind)
            return runThreadCases (kind, arguments.size() > 2 && arguments[1] == "--before" ? arguments[2] : juce::String(), 0).empty() ? 1 : 0;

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

    return runAll (counts, windowMs);
}
