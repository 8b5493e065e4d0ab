/*
 * Reads the process's own figures from /proc and glibc: RSS and PSS overall and by kind of
 * mapping, CPU time for the process and per thread, context switches, live malloc bytes, the UDP
 * kernel counters and per-thread read and write system call counts. The functions share no state,
 * so each call reads its sources afresh and they may be called in any order. Missing fields leave
 * zeros, or -1 where a function says so.
 */
#include "ProcessMetrics.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tessarune::bench
{
Memory readMemory()
{
    Memory memory;
    // smaps_rollup gives the totals for every mapping in kB, so a field that is absent keeps the
    // value Memory starts it with.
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

// The sum of user and system time for all of the process's threads.
double processCpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

// smaps lists a header line for each mapping, followed by its field lines. kind is set at each
// header and carries over to that mapping's Pss line.
std::map<juce::String, double> readPssByKind()
{
    std::map<juce::String, double> kinds;
    juce::String kind;

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/smaps").loadFileAsString()))
    {
        juce::StringArray words;
        words.addTokens (line, " ", "");
        words.removeEmptyStrings();

        // A header's first word is an address range such as "7f00-7f20". Field lines start with a
        // name ending in ':'.
        if (words.size() >= 5 && words[0].containsChar ('-') && ! words[0].endsWithChar (':'))
        {
            const auto start = words[0].upToFirstOccurrenceOf ("-", false, false).getHexValue64();
            const auto end = words[0].fromFirstOccurrenceOf ("-", false, false).getHexValue64();
            // The sixth word is the mapped path or a bracketed name. An anonymous mapping has
            // none.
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

namespace
{
/** Calls the function with each thread's folder under /proc/self/task and its key (id, name). */
template <typename Function>
void forEachThread (Function&& function)
{
    // The main thread's folder under /proc/self/task is named after the process id.
    const auto mainThread = juce::String ((int) ::getpid());

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // A thread whose name is longer than the kernel takes (15 bytes) keeps the program's name.
        const auto name = task.getFileName() == mainThread ? juce::String ("host-main-thread")
                                                           : task.getChildFile ("comm").loadFileAsString().trim().replaceCharacter (' ', '_');
        // The key is (thread id, name), so threads with the same name stay apart.
        function (task, std::make_pair (task.getFileName().getIntValue(), name));
    }
}
} // namespace

std::map<std::pair<int, juce::String>, double> readCpuSecondsByThread()
{
    std::map<std::pair<int, juce::String>, double> threads;

    forEachThread ([&threads] (const juce::File& task, const std::pair<int, juce::String>& key) {
        // The first field of schedstat is the thread's time on a CPU in nanoseconds; 2.5e9 gives
        // 2.5 s.
        threads[key] += task.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue() * 1.0e-9;
    });

    return threads;
}

double mallocKb()
{
    // Bytes in chunks in use plus bytes in mmapped blocks, turned into KiB.
    const auto info = ::mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / 1024.0;
}

int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

std::map<std::pair<int, juce::String>, double> readContextSwitchesByThread()
{
    std::map<std::pair<int, juce::String>, double> threads;

    forEachThread ([&threads] (const juce::File& task, const std::pair<int, juce::String>& key) {
        // Voluntary and involuntary switches are added into one count per thread.
        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("voluntary_ctxt_switches:") || line.startsWith ("nonvoluntary_ctxt_switches:"))
                threads[key] += line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    });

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

long long countUdpReceiveBufferDrops()
{
    // The file has a "Udp:" line of field names followed by a "Udp:" line of values, matched by
    // position. A missing RcvbufErrors name reads as 0.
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

    // -1 if the file has no UDP section.
    return -1;
}

namespace
{
/** The sum of one field over the open UDP sockets bound to the port, from the kernel's table. */
template <typename Field>
long long sumOverUdpSocketsAtPort (int port, Field&& field)
{
    long long sum = 0;
    // The kernel writes the port as four uppercase hex digits after the address, so 29176 becomes
    // ":71F8".
    const auto portInHex = ":" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4);

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/net/udp").loadFileAsString()))
    {
        const auto words = juce::StringArray::fromTokens (line.trim(), " ", "");

        // The header line also has more than 12 words, but its second word does not end with the
        // port.
        if (words.size() > 12 && words[1].endsWith (portInHex))
            sum += field (words);
    }

    return sum;
}

} // namespace

long long countUdpDropsAtPort (int port)
{
    // The last column of each socket's line is its drop count.
    return sumOverUdpSocketsAtPort (port, [] (const juce::StringArray& words) { return words[words.size() - 1].getLargeIntValue(); });
}

long long countUdpQueuedAtPort (int port)
{
    // The fifth column is "tx_queue:rx_queue" in hex. The part after the colon is the bytes
    // waiting to be read.
    return sumOverUdpSocketsAtPort (port, [] (const juce::StringArray& words) { return words[4].fromFirstOccurrenceOf (":", false, false).getHexValue64(); });
}

// syscr and syscw count read and write system calls. Either stays -1 if the thread's io file
// cannot be read or lacks the line.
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
} // namespace tessarune::bench
