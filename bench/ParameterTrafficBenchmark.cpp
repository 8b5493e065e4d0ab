// Parameter traffic in both directions, each figure beside a plain JUCE path in the same run:
//
// 1. Cost on the calling thread of one parameter change while linked, in bursts of 16 every
//    10 ms as a host's audio thread makes them, beside a synchronous juce::OSCSender send of
//    the same datagrams. Also counts the allocations made on that thread.
// 2. Automation throughput from one host thread to a station sink on loopback, with nothing
//    lost and order kept, beside raw sendto() of the same pre-encoded datagrams.
// 3. Station to parameter: datagrams per second one instance absorbs without loss, and the
//    p99 latency from the datagram's send to the host-visible parameter change, beside a plain
//    juce::OSCReceiver with a message-loop listener that does nothing.
//
// Run inside the private test namespace:  scripts/in-test-netns.sh build-bench/bench/tessarune_bench_parameter_traffic
// To see the system calls on the host thread, run it under  strace -f -e trace=futex,sendto,sendmsg
// and look for the thread id it prints.

#include "station/OSCReceiverWithRemoteIP.h"
#include "testbench/HermeticNetwork.h"
#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

//==============================================================================
// Counts allocations made by threads that ask for it. GCC cannot see that these replacements
// pair malloc with free throughout.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace
{
// Measures parameter traffic in three parts, each beside a plain JUCE or socket baseline.
// Replacing the global operator new lets a thread count its own allocations through a thread-local
// flag and a shared atomic counter. measureBursts times single parameter changes on a thread that
// acts like a host's audio thread. Sink reads a loopback port on its own thread and counts
// datagrams in rising order. absorb floods a receive port with StationFlood and records when each
// value first arrives on the message thread. main runs callingThreadCost and stationToParameter on
// separately linked instances, with automationThroughput between them on a processor of its own.
thread_local bool countAllocations = false;
// Shared by all threads. measureBursts resets it on the host thread before the first burst.
std::atomic<long> countedAllocations { 0 };
} // namespace

void* operator new (std::size_t size)
{
    if (countAllocations)
        ++countedAllocations;

    // A request for zero bytes becomes one byte, so operator new still returns a distinct non-null
    // pointer.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
// Every allocation above comes from malloc, so each delete form releases with free, and the sized
// forms ignore the size.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
using Clock = std::chrono::steady_clock;
using tessarune::testbench::LinkedInstance;

double nanosSince (Clock::time_point start)
{
    return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    // Takes the element at floor(p/100 × n), capped at n − 1. With 4800 samples, p99 is index 4752
    // and p99.9 is index 4795.
    return values[std::min (values.size() - 1, (size_t) (p / 100.0 * (double) values.size()))];
}

/** A UDP sink on a thread of its own: counts datagrams and checks that the float in each
    rises, as the benchmark sends rising values. */
class Sink
{
public:
    Sink (const char* address, int port)
    {
        fd = ::socket (AF_INET, SOCK_DGRAM, 0);
        // The forced 64 MiB receive buffer lets a fast burst of 100000 datagrams queue up while
        // run decodes them.
        const int one = 1, size = 64 * 1024 * 1024;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        ::setsockopt (fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof (size));
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons ((uint16_t) port);
        ::inet_pton (AF_INET, address, &local.sin_addr);
        ::bind (fd, reinterpret_cast<sockaddr*> (&local), sizeof (local));
        // A 100 ms receive timeout makes recv return even on an idle port, so run sees stop and
        // the destructor's join can finish.
        timeval timeout { 0, 100000 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
        reader = std::thread ([this] { run(); });
    }

    ~Sink()
    {
        stop = true;
        reader.join();
        ::close (fd);
    }

    // The very low start for last lets the first datagram count as in order. Only datagrams with
    // exactly this address pattern are counted.
    void reset (const juce::String& addressToCount)
    {
        counted = addressToCount;
        count = 0;
        outOfOrder = 0;
        last = -1.0e30f;
    }

    // Written by the reader thread and read by the benchmark thread.
    std::atomic<long> count { 0 }, outOfOrder { 0 };
    // Time of the newest counted datagram on the steady clock. Callers subtract their own start
    // time on the same clock to get a duration.
    std::atomic<long long> lastAtNanos { 0 };

private:
    void run()
    {
        char buffer[2048];

        while (! stop)
        {
            const auto size = ::recv (fd, buffer, sizeof (buffer), 0);

            // Skips recv timeouts and errors (negative sizes) as well as datagrams too short to be
            // OSC.
            if (size < 4)
                continue;

            try
            {
                OSCInputStream input (buffer, (size_t) size);
                const auto element = input.readElementWithKnownSize ((size_t) size);

                if (! element.isMessage() || element.getMessage().getAddressPattern().toString() != counted)
                    continue;

                const auto value = element.getMessage()[0].getFloat32();

                // A repeated value also counts as out of order, since the values sent are meant to
                // rise strictly.
                if (value <= last)
                    ++outOfOrder;

                last = value;
                lastAtNanos = Clock::now().time_since_epoch().count();
                ++count;
            }
            catch (const juce::OSCFormatError&)
            {
            }
        }
    }

    int fd = -1;
    std::atomic<bool> stop { false };
    juce::String counted;
    float last = 0.0f;
    std::thread reader;
};

//==============================================================================
struct CallCost
{
    std::vector<double> nanos;
    long allocations = 0;
};

// Runs bursts of 16 changes on a new thread, one burst every 10 ms. Each change is timed
// separately, so 300 bursts give 4800 samples.
template <typename OneChange>
CallCost measureBursts (int bursts, OneChange&& oneChange)
{
    CallCost cost;
    cost.nanos.reserve ((size_t) bursts * 16);

    std::thread host ([&]
    {
        // Audio threads run at real-time priority; so does this one, where the system allows it.
        sched_param priority {};
        priority.sched_priority = 80;
        const auto realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;
        std::printf ("  host thread id %ld%s\n", (long) ::syscall (SYS_gettid), realtime ? " (SCHED_FIFO)" : "");
        // Allocated before counting starts, so the timing buffer is not counted as an allocation.
        std::vector<double> local ((size_t) bursts * 16);
        countedAllocations = 0;

        for (int burst = 0; burst < bursts; ++burst)
        {
            // Counting is on only during the 16 timed calls. The sleep and the work between bursts
            // are not counted.
            countAllocations = true;

            for (int i = 0; i < 16; ++i)
            {
                const auto start = Clock::now();
                oneChange (burst, i);
                local[(size_t) (burst * 16 + i)] = nanosSince (start);
            }

            countAllocations = false;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        cost.allocations = countedAllocations.load();
        // Moving the timings into cost is what ends the message-loop pumping on the calling
        // thread.
        cost.nanos = std::move (local);
    });

    // The message loop keeps running while the host thread works, so changes that need the message
    // thread are not blocked.
    while (cost.nanos.empty())
        tessarune::testbench::runMessageLoopFor (20);

    host.join();
    return cost;
}

void printCost (const char* name, const CallCost& cost)
{
    std::printf ("  %-28s p50 %8.0f ns   p99 %8.0f ns   p99.9 %8.0f ns   allocations %ld\n",
                 name, percentile (cost.nanos, 50), percentile (cost.nanos, 99), percentile (cost.nanos, 99.9), cost.allocations);
}

const char* const changedIds[] = { "gain", "azim", "elev", "dist", "x", "y", "z", "custom1" };

void callingThreadCost (LinkedInstance& instance)
{
    std::printf ("\n1. Cost on the calling thread of one change, bursts of 16 every 10 ms\n");
    constexpr int bursts = 300;

    std::vector<juce::AudioProcessorParameter*> parameters;

    for (const auto* id : changedIds)
        parameters.push_back (instance.processor.parameters.getParameter (id));

    const auto queued = measureBursts (bursts, [&] (int burst, int i)
    {
        // Cycles through the eight ids in changedIds. Values stay in [0, 1): burst 2, i 5 gives
        // (37 % 997) / 997.
        parameters[(size_t) (i % 8)]->setValueNotifyingHost ((float) ((burst * 16 + i) % 997) / 997.0f);
    });

    juce::OSCSender sender;
    sender.connect (tessarune::testbench::TestSubnet::hostAddress, stationPort);
    const auto synchronous = measureBursts (bursts, [&] (int burst, int i)
    {
        // The baseline sends each datagram at once on the calling thread. Its timings therefore
        // include the socket write.
        sender.send (juce::OSCMessage (juce::OSCAddressPattern ("/plugin/a1/track/3/gain"), (float) (burst * 16 + i)));
    });

    printCost ("parameter change (queued)", queued);
    printCost ("juce::OSCSender::send", synchronous);
    // Compares the rare-worst case (p99.9): how many times slower the synchronous send is than a
    // queued change.
    std::printf ("  ratio p99.9 synchronous / queued: %.1fx\n", percentile (synchronous.nanos, 99.9) / percentile (queued.nanos, 99.9));
}

//==============================================================================
constexpr const char* sinkAddress = "127.0.0.2";

void automationThroughput()
{
    std::printf ("\n2. Automation throughput from one host thread, nothing lost, order kept\n");
    constexpr int changes = 100000;

    // Linked from an address that the sink takes over once the link is up.
    TessaruneAudioProcessor processor;
    {
        // The link request appears to come from sinkAddress, so the processor sends its traffic
        // there. The linker closes at the end of this block, before Sink binds the same address
        // and port.
        tessarune::testbench::FakeStation linker (sinkAddress);
        linker.send ("127.0.0.1", processor.oscSendAndReceive.getReceivePort(),
                     juce::OSCMessage (juce::OSCAddressPattern ("/plugin/connected"), juce::String ("a1")));
        tessarune::testbench::runMessageLoopUntil ([&] { return processor.oscSendAndReceive.isConnected(); });
    }

    processor.oscSendAndReceive.setMonotonicClock ([] { return 0; });

    // Sets the target path to /track/3, which puts changes on the address the sink counts.
    processor.setCurrentTarget ("Lead", "/track/3");
    Sink sink (sinkAddress, stationPort);

    auto* gain = processor.parameters.getParameter ("gain");
    const auto& queue = processor.oscSendAndReceive.getParameterQueue();
    gain->setValueNotifyingHost (0.0f);
    // The first change is sent and waited for before the sink resets. It is neither counted nor
    // compared for order.
    processor.oscSendAndReceive.waitUntilSent (2000);
    sink.reset ("/plugin/a1/track/3/gain");
    // A baseline, so only overflows during this run are reported as parked.
    const auto overflowsBefore = queue.getNumOverflows();

    const auto start = Clock::now();
    std::thread host ([&]
    {
        for (int i = 1; i <= changes; ++i)
        {
            // A host cannot wait, but a throughput figure for "nothing lost" must not overrun
            // the bounded queue; back off while it is half full.
            while (queue.approximateSize() > ParameterChangeQueue::capacity / 2)
                std::this_thread::yield();

            // Rises from 1/changes to 1, so the sink's order check applies to every change.
            gain->setValueNotifyingHost ((float) i / (float) changes);
        }
    });

    // Waits for all 100000 changes to arrive, or gives up after 30 seconds.
    while (sink.count.load() < changes && nanosSince (start) < 30.0e9)
        tessarune::testbench::runMessageLoopFor (5);

    host.join();
    // Throughput is measured from the first change to the arrival of the last counted datagram,
    // not to when the host thread finished.
    const auto pluginSeconds = (double) (sink.lastAtNanos.load() - start.time_since_epoch().count()) / 1.0e9;
    const auto pluginReceived = sink.count.load();
    const auto pluginOutOfOrder = sink.outOfOrder.load();
    const auto parked = queue.getNumOverflows() - overflowsBefore;

    // The same datagrams, encoded beforehand, through sendto() from one thread.
    std::vector<juce::MemoryBlock> encoded;
    encoded.reserve (changes);

    for (int i = 1; i <= changes; ++i)
    {
        juce::MemoryOutputStream out;
        const juce::String address ("/plugin/a1/track/3/gain");
        // Writes the address with its NUL, then pads to four bytes, as OSC strings require.
        out.write (address.toRawUTF8(), address.getNumBytesAsUTF8() + 1);
        while (out.getPosition() % 4 != 0) out.writeByte (0);
        out.write (",f\0\0", 4);
        // Rising values from just above −60 to 12, so the sink's order check holds here too.
        const auto value = -60.0f + 72.0f * (float) i / (float) changes;
        juce::uint32 bits;
        std::memcpy (&bits, &value, 4);
        // The float's raw bits are written big-endian, as OSC floats are.
        out.writeIntBigEndian ((int) bits);
        encoded.push_back (out.getMemoryBlock());
    }

    // Resets the counters so the raw figures do not include the plug-in's datagrams.
    sink.reset ("/plugin/a1/track/3/gain");
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons ((uint16_t) stationPort);
    ::inet_pton (AF_INET, sinkAddress, &to.sin_addr);

    const auto rawStart = Clock::now();

    for (const auto& datagram : encoded)
        ::sendto (fd, datagram.getData(), datagram.getSize(), 0, reinterpret_cast<sockaddr*> (&to), sizeof (to));

    // A 10-second limit in case some datagrams are lost.
    while (sink.count.load() < changes && nanosSince (rawStart) < 10.0e9)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    ::close (fd);
    const auto rawSeconds = (double) (sink.lastAtNanos.load() - rawStart.time_since_epoch().count()) / 1.0e9;
    const auto rawRate = (double) sink.count.load() / rawSeconds;
    const auto pluginRate = (double) pluginReceived / pluginSeconds;

    std::printf ("  plug-in:  %ld of %d received, %ld out of order, %llu parked, %.0f changes/s\n",
                 pluginReceived, changes, pluginOutOfOrder, (unsigned long long) parked, pluginRate);
    std::printf ("  sendto(): %ld of %d received, %ld out of order, %.0f datagrams/s\n",
                 sink.count.load(), changes, sink.outOfOrder.load(), rawRate);
    std::printf ("  ratio plug-in / sendto(): %.2f\n", pluginRate / rawRate);
}

//==============================================================================
/** Sends rising gain values to a port at a fixed rate and notes when each left. */
struct StationFlood
{
    static std::vector<Clock::time_point> send (int port, int count, double perSecond)
    {
        std::vector<Clock::time_point> sentAt ((size_t) count);
        juce::OSCSender sender;
        sender.connect (tessarune::testbench::TestSubnet::hostAddress, port);
        const auto start = Clock::now();

        for (int i = 0; i < count; ++i)
        {
            // A fixed schedule, not a fixed gap: a late send does not shift later ones. At 2000/s,
            // datagram i is due i × 0.5 ms after start.
            const auto due = start + std::chrono::nanoseconds ((long long) ((double) i * 1.0e9 / perSecond));

            while (Clock::now() < due)
                std::this_thread::yield();

            // Taken before sending, so the latency includes the send itself.
            sentAt[(size_t) i] = Clock::now();
            sender.send (juce::OSCMessage (juce::OSCAddressPattern ("/track/3/gain"), valueFor (i, count)));
        }

        return sentAt;
    }

    // Spreads values evenly across (−60, 12) without reaching either end. With count 1000, i = 0
    // gives −60 + 72/1001.
    static float valueFor (int i, int count) { return -60.0f + 72.0f * (float) (i + 1) / (float) (count + 1); }
    // The inverse of valueFor, rounded to the nearest index. Values outside the flood come out of
    // range and absorb drops them.
    static int indexFor (float value, int count) { return (int) std::lround ((value + 60.0f) / 72.0f * (float) (count + 1)) - 1; }
};

struct AbsorbResult
{
    long received = 0;
    std::vector<double> latencies;
};

/** Measures one receiver: `arrived` is called on the message thread with each value it sees. */
template <typename Setup>
AbsorbResult absorb (int port, int count, double perSecond, Setup&& setup)
{
    AbsorbResult result;
    std::vector<Clock::time_point> arrivedAt ((size_t) count);
    std::vector<bool> seen ((size_t) count, false);

    // setup connects arrived to a receiver and returns the teardown that disconnects it. arrived
    // then runs on the message thread for each value.
    auto teardown = setup ([&] (float value)
    {
        const auto index = StationFlood::indexFor (value, count);

        // Only the first arrival of each index counts. Repeats and out-of-range values are
        // ignored.
        if (juce::isPositiveAndBelow (index, count) && ! seen[(size_t) index])
        {
            seen[(size_t) index] = true;
            arrivedAt[(size_t) index] = Clock::now();
            ++result.received;
        }
    });

    std::vector<Clock::time_point> sentAt;
    std::atomic<bool> done { false };
    std::thread sender ([&] { sentAt = StationFlood::send (port, count, perSecond); done = true; });

    while (! done.load())
        tessarune::testbench::runMessageLoopFor (2);

    sender.join();
    // After the last send, 300 ms more of message loop lets late datagrams arrive before teardown.
    tessarune::testbench::runMessageLoopFor (300);
    teardown();

    for (int i = 0; i < count; ++i)
        if (seen[(size_t) i])
            result.latencies.push_back ((double) std::chrono::duration_cast<std::chrono::nanoseconds> (arrivedAt[(size_t) i] - sentAt[(size_t) i]).count());

    return result;
}

struct GainWatcher : public juce::AudioProcessorListener
{
    explicit GainWatcher (std::function<void (float)> callback) : onChange (std::move (callback)) {}

    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float normalised) override
    {
        // Only changes to the parameter at index 0 are reported, converted from the 0–1 range back
        // to that parameter's own range.
        if (index == 0)
            onChange (static_cast<juce::RangedAudioParameter*> (processor->getParameters()[0])->convertFrom0to1 (normalised));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::function<void (float)> onChange;
};

struct NothingListener : public juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>
{
    explicit NothingListener (std::function<void (float)> callback) : onMessage (std::move (callback)) {}
    // Passes on the first argument as a float and does nothing else, as a baseline for
    // message-loop delivery.
    void oscMessageReceived (const juce::OSCMessage& message) override { onMessage (message[0].getFloat32()); }
    std::function<void (float)> onMessage;
};

void stationToParameter (LinkedInstance& instance)
{
    std::printf ("\n3. Station to parameter (socket to host-visible change, echo included)\n");

    const auto pluginRun = [&] (int count, double rate)
    {
        return absorb (instance.processor.oscSendAndReceive.getReceivePort(), count, rate, [&] (std::function<void (float)> arrived)
        {
            // The teardown lambda holds the shared pointer, so the watcher lives until it is
            // removed.
            auto watcher = std::make_shared<GainWatcher> (std::move (arrived));
            instance.processor.addListener (watcher.get());
            return std::function<void()> ([&instance, watcher] { instance.processor.removeListener (watcher.get()); });
        });
    };

    const auto juceRun = [&] (int count, double rate)
    {
        auto receiver = std::make_shared<juce::OSCReceiver>();
        // Each run gets a new receiver on port 47011, which the teardown disconnects. The port is
        // then free for the next rate.
        receiver->connect (47011);
        return absorb (47011, count, rate, [&] (std::function<void (float)> arrived)
        {
            auto listener = std::make_shared<NothingListener> (std::move (arrived));
            receiver->addListener (listener.get());
            return std::function<void()> ([receiver, listener] { receiver->removeListener (listener.get()); receiver->disconnect(); });
        });
    };

    const double rates[] = { 2000, 5000, 10000, 20000, 40000, 80000, 160000 };

    const auto highestLossless = [&] (auto&& run)
    {
        double best = 0.0;

        for (const auto rate : rates)
        {
            // Each rate sends half a second's worth: 1000 datagrams at 2000/s, 80000 at 160000/s.
            const auto count = (int) (rate / 2.0);
            const auto result = run (count, rate);

            // The search stops at the first rate that loses anything. It returns 0 if even 2000/s
            // loses datagrams.
            if (result.received < count)
                break;

            best = rate;
        }

        return best;
    };

    const auto pluginRate = highestLossless (pluginRun);
    const auto juceRate = highestLossless (juceRun);
    // Latency is measured at 2000/s, the lowest rate tried.
    const auto pluginLatency = pluginRun (2000, 2000.0);
    const auto juceLatency = juceRun (2000, 2000.0);

    std::printf ("  plug-in:           lossless up to %6.0f datagrams/s   p50 %6.1f us   p99 %6.1f us (at 2000/s)\n",
                 pluginRate, percentile (pluginLatency.latencies, 50) / 1000.0, percentile (pluginLatency.latencies, 99) / 1000.0);
    std::printf ("  juce::OSCReceiver: lossless up to %6.0f datagrams/s   p50 %6.1f us   p99 %6.1f us (at 2000/s)\n",
                 juceRate, percentile (juceLatency.latencies, 50) / 1000.0, percentile (juceLatency.latencies, 99) / 1000.0);
    std::printf ("  ratio rate plug-in / JUCE: %.2f   ratio p99 plug-in / JUCE: %.2f\n",
                 pluginRate / juceRate, percentile (pluginLatency.latencies, 99) / percentile (juceLatency.latencies, 99));
}
} // namespace

int main()
{
    if (! tessarune::testbench::checkHermeticNetwork ("tessarune_bench_parameter_traffic"))
        return 3;

    const juce::ScopedJuceInitialiser_GUI juce;
    std::printf ("Parameter traffic, measured side by side in one run\n");

    {
        LinkedInstance instance;
        // Links the instance under the id "a1", the id in the "/plugin/a1/..." addresses used
        // below.
        instance.link ("a1");
        // The fake station sends no pongs; a clock that stands still keeps the link up.
        instance.processor.oscSendAndReceive.setMonotonicClock ([] { return 0; });
        instance.processor.setCurrentTarget ("Lead", "/track/3");
        instance.setCustom (0, "/fx", 0.0, 1.0);
        instance.flush();

        callingThreadCost (instance);
        // Clears what the fake station received before this instance is destroyed.
        instance.station.clear();
    }

    automationThroughput();

    {
        // A fresh instance, so parameter values and queued traffic from part 1 do not carry over
        // into the receive measurements.
        LinkedInstance instance;
        instance.link ("a1");
        // The fake station sends no pongs; a clock that stands still keeps the link up.
        instance.processor.oscSendAndReceive.setMonotonicClock ([] { return 0; });
        instance.processor.setCurrentTarget ("Lead", "/track/3");
        instance.flush();
        stationToParameter (instance);
    }

    // Gives queued message-thread callbacks 50 ms to run before the JUCE initialiser goes out of
    // scope.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    return 0;
}
