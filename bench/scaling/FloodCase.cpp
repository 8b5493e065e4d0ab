/*
 * Measures how the host's message thread copes when one linked instance is flooded with datagrams.
 * FloodThread builds two alternating messages for that instance's "/azim" address and sends them
 * over UDP from a thread of its own until its time runs out. runFloodCase finds the instance's
 * endpoint in the session's link records, then hands CaseWatch two steps: measure starts the
 * flood, waits for it and for a settling period while noting markers in the station log, and print
 * reports rates, drops, memory and the other instances' longest ping gap between the markers.
 * Meanwhile the message loop runs and times its dispatches.
 */
#include "CaseWatch.h"
#include "EditorSession.h"
#include "HostMessageLoop.h"
#include "PingGaps.h"
#include "ProcessMetrics.h"
#include "ScalingCases.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace tessarune::bench
{
using testbench::runMessageLoopFor;
using testbench::runMessageLoopUntil;

namespace
{
/** Sends one instance a station value over and over for the given time, as fast as the socket
    takes it, from this machine's address, which is also the station's, so the plug-in takes each
    datagram as the station's own. */
class FloodThread : public juce::Thread
{
public:
    // The endpoint is "address:port" as the station logged it; the host and the port are split at
    // the last colon.
    FloodThread (const juce::String& endpoint, const juce::String& address, int durationMsToUse)
        : juce::Thread ("bench flood"), durationMs (durationMsToUse)
    {
        destination.sin_family = AF_INET;
        destination.sin_port = htons ((uint16_t) endpoint.fromLastOccurrenceOf (":", false, false).getIntValue());
        ::inet_pton (AF_INET, endpoint.upToLastOccurrenceOf (":", false, false).toRawUTF8(), &destination.sin_addr);

        // Two values in turn, so that each datagram is a change.
        for (const auto value : { 10.0f, 20.0f })
        {
            // Each packet is an OSC message with one float. The address is written with its
            // terminating zero and padded to four bytes, so "/bench/1/azim" (13 bytes plus 1)
            // takes 16.
            juce::MemoryOutputStream packet;
            const auto pad = [&packet] { while (packet.getDataSize() % 4 != 0) packet.writeByte (0); };
            packet.write (address.toRawUTF8(), address.getNumBytesAsUTF8() + 1);
            pad();
            // The type tag ",f" plus its zero is 3 bytes, padded to 4.
            packet.write (",f", 3);
            pad();
            // The float's bits are copied into an integer so that they can be written big-endian,
            // as OSC requires.
            uint32_t bits = 0;
            std::memcpy (&bits, &value, sizeof (bits));
            packet.writeIntBigEndian ((int) bits);
            packets.push_back (packet.getMemoryBlock());
        }
    }

    // Asks the thread to stop and waits up to two seconds.
    ~FloodThread() override { stopThread (2000); }

    long long getSent() const { return sent.load(); }

    void run() override
    {
        const auto handle = ::socket (AF_INET, SOCK_DGRAM, 0);

        if (handle < 0)
            return;

        const auto endMs = juce::Time::getMillisecondCounterHiRes() + durationMs;

        // The clock is read only on every 256th datagram, including the first, so most turns of
        // the loop cost just a send; the flood can run up to 255 datagrams past its end.
        for (size_t i = 0; ! threadShouldExit() && (i % 256 != 0 || juce::Time::getMillisecondCounterHiRes() < endMs); ++i)
        {
            const auto& packet = packets[i % packets.size()];

            // Only datagrams the socket accepted are counted.
            if (::sendto (handle, packet.getData(), packet.getSize(), 0, reinterpret_cast<const sockaddr*> (&destination), sizeof (destination)) > 0)
                sent.fetch_add (1, std::memory_order_relaxed);
        }

        ::close (handle);
    }

private:
    const int durationMs;
    sockaddr_in destination {};
    std::vector<juce::MemoryBlock> packets;
    // Atomic because print reads it from another thread.
    std::atomic<long long> sent { 0 };
};
} // namespace

/** One of the instances flooded with datagrams for ten seconds: the message thread's dispatches
    meanwhile and while the flood's backlog clears, the process's memory before and after, and
    how regularly the other instances kept pinging. */
int runFloodCase (EditorSession& session)
{
    constexpr int floodMs = 10000, afterMs = 5000;
    runMessageLoopFor (2000);

    const auto floodedPrefix = EditorSession::prefixOf (0);
    // An instance that never announced its target has no id here. The empty id's lookup then
    // inserts an empty endpoint, and the check below ends the case.
    const auto floodedId = session.idOf (floodedPrefix);
    const auto endpoint = session.endpointById[floodedId];

    if (endpoint.isEmpty())
    {
        std::fprintf (stderr, "no address for the instance to flood\n");
        return 1;
    }

    DispatchTimes times;
    FloodThread flood (endpoint, floodedPrefix + "/azim", floodMs);
    // The counter covers the whole network namespace and is -1 if the kernel's table has no UDP
    // section.
    const auto dropsBefore = countUdpReceiveBufferDrops();
    Memory before, atEnd, settled;
    double mallocBefore = 0.0, mallocAtEnd = 0.0, mallocSettled = 0.0;

    // Blocks with sleeps, so the dispatch figures come from whatever loop CaseWatch runs
    // meanwhile. The markers "flood-start" and "flood-settled" bound the stretch that PingGaps
    // measures.
    const auto measure = [&] {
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

    const auto print = [&] {
        printDispatchTimes (times);
        // Datagrams that were sent, averaged over the planned ten seconds; for example, 500000
        // sent gives 50000 per second.
        std::printf ("figure datagrams-per-second %.0f\n", (double) flood.getSent() * 1000.0 / floodMs);
        std::printf ("figure udp-drops %lld\n", countUdpReceiveBufferDrops() - dropsBefore);
        std::printf ("figure rss-mib %.1f %.1f %.1f\nfigure pss-mib %.1f %.1f %.1f\n", before.rssKb / 1024.0, atEnd.rssKb / 1024.0,
                     settled.rssKb / 1024.0, before.pssKb / 1024.0, atEnd.pssKb / 1024.0, settled.pssKb / 1024.0);
        std::printf ("figure malloc-mib %.1f %.1f %.1f\n", mallocBefore / 1024.0, mallocAtEnd / 1024.0, mallocSettled / 1024.0);

        PingGaps gaps;
        // Reading the rest of the log also gives PingGaps the times of both markers.
        session.readWholeLog ([&] (const testbench::StationLog::Line& line) { gaps.read (line, "flood-start", "flood-settled"); });
        double longest = 0.0;

        // Leaves out the flooded instance and any entry not targeted under "/bench/". An instance
        // with no pings counts the whole stretch as its gap.
        for (const auto& [id, prefix] : session.prefixById)
            if (id != floodedId && prefix.startsWith ("/bench/"))
                longest = juce::jmax (longest, gaps.longestOf (id));

        std::printf ("figure others-longest-ping-gap-s %.2f\n", longest);
    };

    CaseWatch watch (session, measure, print);
    watch.runMessageLoop (times);
    return 0;
}
} // namespace tessarune::bench
