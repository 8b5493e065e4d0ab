// Per-datagram decoding cost of OSCInputStream, side by side with liblo and with JUCE's own
// receiver, for the two datagrams that matter most: one float to "/track/3/azim" and
// "/targetList" with sixteen strings.
//
// JUCE keeps its decoder private to juce::OSCReceiver, so its cost is measured through the
// receiver: a batch of datagrams waits in a loopback socket's queue, the receiver starts with
// a real-time listener and drains it. The same drain by a thread that only waits and reads
// gives the socket's share, which is subtracted. OSCReceiverWithRemoteIP is measured the
// same way, against a reader that also takes the sender's address, as it does.

#include "station/OSCReceiverWithRemoteIP.h"
#include "testbench/HermeticNetwork.h"

#include <benchmark/benchmark.h>
#include <lo/lo.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
// Measures how long each decoder takes to turn one OSC datagram into a message, and checks first
// that every decoder reads the datagram the same way. The two datagrams are built byte by byte.
// OSCInputStream and liblo are timed per datagram in ordinary loops. The receiver paths are timed
// per batch: a loopback socket queue is filled, then a receiver thread or a socket-only reader
// drains it, and BatchCounter signals when the last datagram is in. SummaryReporter turns the
// medians into per-datagram nanoseconds and subtracts the socket-only drain from each receiver
// drain.
constexpr const char* loopback = "127.0.0.1";

// Enough datagrams per batch that starting and waking threads costs little per datagram.
constexpr int datagramsPerBatch = 20000;

//==============================================================================
void appendString (std::vector<char>& bytes, const std::string& text)
{
    // OSC strings end with at least one NUL and are padded to four bytes. "/track/3/azim" has 13
    // characters and gets 3 zeros, so it takes 16 bytes. A length already divisible by four, such
    // as "Target 1", gets four zeros.
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.insert (bytes.end(), 4 - text.size() % 4, '\0');
}

void appendUint32 (std::vector<char>& bytes, juce::uint32 value)
{
    // Big-endian, as OSC requires: the shifts 24, 16, 8 and 0 put the most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back (static_cast<char> ((value >> shift) & 0xff));
}

struct Datagram
{
    std::string name;
    std::vector<char> bytes;
    // Expected argument count, compared against what each decoder and listener sees.
    int numArguments;
};

// Builds a 24-byte datagram: 16 bytes of address, 4 of type tags (",f" plus two zeros) and one
// 4-byte float.
Datagram azimuthDatagram()
{
    Datagram datagram { "azim", {}, 1 };
    appendString (datagram.bytes, "/track/3/azim");
    appendString (datagram.bytes, ",f");
    appendUint32 (datagram.bytes, 0x42340000); // 45.0f
    return datagram;
}

// Builds a 224-byte datagram: 12 bytes of address and 20 of type tags (a comma plus 16 's' is 17
// characters, padded to 20). Each of the eight name and path pairs takes 12 + 12 bytes.
Datagram targetListDatagram()
{
    Datagram datagram { "targetList", {}, 16 };
    appendString (datagram.bytes, "/targetList");
    appendString (datagram.bytes, "," + std::string (16, 's'));

    for (int i = 1; i <= 8; ++i)
    {
        appendString (datagram.bytes, "Target " + std::to_string (i));
        appendString (datagram.bytes, "/track/" + std::to_string (i));
    }

    return datagram;
}

// Run once per datagram before anything is timed, so no benchmark measures a decoder that reads
// the bytes wrongly.
bool decodersAgree (const Datagram& datagram)
{
    OSCInputStream reader (datagram.bytes.data(), datagram.bytes.size());
    const auto element = reader.readElementWithKnownSize (datagram.bytes.size());

    // A copy, because lo_message_deserialise takes non-const bytes.
    auto bytes = datagram.bytes;
    int result = 0;
    auto* message = lo_message_deserialise (bytes.data(), bytes.size(), &result);
    // A failed decode gives -1, which can never equal the expected count.
    const auto libloArguments = message != nullptr ? lo_message_get_argc (message) : -1;

    if (message != nullptr)
        lo_message_free (message);

    return element.isMessage() && element.getMessage().size() == datagram.numArguments
        && libloArguments == datagram.numArguments;
}

//==============================================================================
void decodeWithReader (benchmark::State& state, const Datagram& datagram)
{
    // Each pass builds a fresh stream, so the cost of constructing the reader is part of the
    // figure.
    for (auto _ : state)
    {
        OSCInputStream reader (datagram.bytes.data(), datagram.bytes.size());
        auto element = reader.readElementWithKnownSize (datagram.bytes.size());
        benchmark::DoNotOptimize (element);
    }
}

void decodeWithLiblo (benchmark::State& state, const Datagram& datagram)
{
    // liblo takes a pointer to non-const bytes; it copies them before decoding in place.
    auto bytes = datagram.bytes;

    for (auto _ : state)
    {
        int result = 0;
        auto* message = lo_message_deserialise (bytes.data(), bytes.size(), &result);
        benchmark::DoNotOptimize (message);
        // The message is freed inside the loop, so every pass pays for liblo's allocation and
        // release.
        lo_message_free (message);
    }
}

//==============================================================================
class BatchCounter
{
public:
    /** Call before the reader thread starts. */
    void expect (int numDatagrams)
    {
        // The reader thread reads count and target, so both are reset here before that thread
        // starts. The next arrival then starts again from zero.
        count = 0;
        target = numDatagrams;
        done.reset();
    }

    void arrived (bool wellDecoded)
    {
        if (! wellDecoded)
            ++mismatches;

        // Only the arrival that reaches target signals. With target 20000, the 20000th datagram
        // wakes waitUntilDone.
        if (++count == target)
            done.signal();
    }

    // Waits up to 20 seconds. It returns false if the batch never completed, for example because
    // datagrams were dropped.
    bool waitUntilDone() { return done.wait (20000.0); }

    // Never reset by expect, so it adds up over all batches. drainBatches checks it once, at the
    // end.
    std::atomic<int> mismatches { 0 };

private:
    std::atomic<int> count { 0 };
    int target = 0;
    juce::WaitableEvent done;
};

/** A receive socket whose queue holds a whole batch, and a socket that fills it. */
class LoopbackQueue
{
public:
    // Port 0 lets the system choose a free port for each socket. fill later asks the receive
    // socket which port it got.
    LoopbackQueue()
    {
        receiveSocket.bindToPort (0, loopback);
        sendSocket.bindToPort (0, loopback);

        // Root in the test namespace may go beyond the system's limit for receive buffers.
        int bufferBytes = 256 << 20;
        // At 256 MiB the queue can hold a full batch of 20000 datagrams before any reader starts.
        // The result is not checked. If datagrams are lost, the batch simply times out in
        // drainBatches.
        setsockopt (receiveSocket.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof (bufferBytes));
    }

    // Everything is sent before the reader starts, so the timed drain begins with a full queue.
    void fill (const std::vector<char>& datagram, int numDatagrams)
    {
        for (int i = 0; i < numDatagrams; ++i)
            sendSocket.write (loopback, receiveSocket.getBoundPort(), datagram.data(), (int) datagram.size());
    }

    juce::DatagramSocket receiveSocket { false };

private:
    juce::DatagramSocket sendSocket { false };
};

/** Times the drain of each batch: from starting the reader until the last datagram is in. */
template <typename Start, typename Stop>
void drainBatches (benchmark::State& state, const Datagram& datagram, LoopbackQueue& queue, BatchCounter& counter, Start&& start, Stop&& stop)
{
    // Filling and stopping are outside the timed span. Only the time from start() to the last
    // arrival counts, as the manual iteration time.
    for (auto _ : state)
    {
        queue.fill (datagram.bytes, datagramsPerBatch);
        counter.expect (datagramsPerBatch);

        const auto begin = std::chrono::steady_clock::now();
        start();
        const auto drained = counter.waitUntilDone();
        const auto end = std::chrono::steady_clock::now();
        // stop() runs after the end timestamp, so the cost of joining the thread is not timed. It
        // must still run before the next fill so the socket has no reader.
        stop();

        if (! drained)
        {
            // Stops all further batches. A result with lost datagrams would understate the drain
            // time.
            state.SkipWithError ("datagrams were dropped before reaching the reader");
            break;
        }

        state.SetIterationTime (std::chrono::duration<double> (end - begin).count());
    }

    if (counter.mismatches > 0)
        state.SkipWithError ("a datagram decoded to the wrong number of arguments");
}

class JuceRealtimeListener : public juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    JuceRealtimeListener (BatchCounter& counterToUse, int expectedArguments)
        : counter (counterToUse), numArguments (expectedArguments)
    {
    }

    // With RealtimeCallback, JUCE calls this on the receiver's own thread rather than the message
    // thread. That keeps message dispatch out of the measured drain.
    void oscMessageReceived (const juce::OSCMessage& message) override
    {
        counter.arrived (message.size() == numArguments);
    }

private:
    BatchCounter& counter;
    const int numArguments;
};

class RealtimeListenerWithAddress : public OSCReceiverWithRemoteIP::Listener<OSCReceiverWithRemoteIP::RealtimeCallback>
{
public:
    RealtimeListenerWithAddress (BatchCounter& counterToUse, int expectedArguments)
        : counter (counterToUse), numArguments (expectedArguments)
    {
    }

    void oscMessageReceived (const juce::OSCMessage& message, const juce::String& senderIPAddress, int) override
    {
        // A datagram also counts as a mismatch if no sender address came with it.
        counter.arrived (message.size() == numArguments && senderIPAddress.isNotEmpty());
    }

private:
    BatchCounter& counter;
    const int numArguments;
};

/** The receivers' own loop without decoding: wait at most 100 ms, read, count. */
class SocketOnlyReader : public juce::Thread
{
public:
    SocketOnlyReader (juce::DatagramSocket& socketToRead, BatchCounter& counterToUse, bool readSenderAddress)
        : juce::Thread ("socket only"), socket (socketToRead), counter (counterToUse), withSender (readSenderAddress)
    {
    }

    // Copies the receivers' loop: wait for readiness, read without blocking, count. There is no
    // decoding, so timing this loop gives the socket's share of the work.
    void run() override
    {
        constexpr int bufferSize = 65535;
        juce::HeapBlock<char> buffer (bufferSize);
        juce::String senderIPAddress;
        int senderPort = 0;

        while (! threadShouldExit())
        {
            // The 100 ms wait limits how long stopThread waits before the loop sees
            // threadShouldExit. A negative result means a socket error and ends the thread.
            const auto ready = socket.waitUntilReady (true, 100);

            if (ready < 0 || threadShouldExit())
                return;

            if (ready == 0)
                continue;

            // The overload that fills senderIPAddress and senderPort matches what
            // OSCReceiverWithRemoteIP does on each read, so "socket/withSender" is its baseline.
            const auto bytesRead = withSender ? socket.read (buffer.getData(), bufferSize, false, senderIPAddress, senderPort)
                                              : socket.read (buffer.getData(), bufferSize, false);

            // A read shorter than 4 bytes, including an error result, is not counted.
            if (bytesRead >= 4)
                counter.arrived (true);
        }
    }

private:
    juce::DatagramSocket& socket;
    BatchCounter& counter;
    const bool withSender;
};

void juceReceiverPath (benchmark::State& state, const Datagram& datagram)
{
    LoopbackQueue queue;
    BatchCounter counter;
    JuceRealtimeListener listener (counter, datagram.numArguments);
    juce::OSCReceiver receiver;
    receiver.addListener (&listener);

    // The queue keeps the socket, so each batch reconnects the receiver to it and disconnects it
    // afterwards.
    drainBatches (
        state, datagram, queue, counter,
        [&] { receiver.connectToSocket (queue.receiveSocket); },
        [&] { receiver.disconnect(); });
}

void receiverWithRemoteIPPath (benchmark::State& state, const Datagram& datagram)
{
    LoopbackQueue queue;
    BatchCounter counter;
    RealtimeListenerWithAddress listener (counter, datagram.numArguments);
    OSCReceiverWithRemoteIP receiver;
    receiver.addListener (&listener);

    drainBatches (
        state, datagram, queue, counter,
        [&] { receiver.connectToSocket (queue.receiveSocket); },
        [&] { receiver.disconnect(); });
}

// readSenderAddress selects which baseline this is: false for "socket/plain", true for
// "socket/withSender".
void socketOnly (benchmark::State& state, const Datagram& datagram, bool readSenderAddress)
{
    LoopbackQueue queue;
    BatchCounter counter;
    SocketOnlyReader reader (queue.receiveSocket, counter, readSenderAddress);

    drainBatches (
        state, datagram, queue, counter,
        [&] { reader.startThread(); },
        [&] { reader.stopThread (1000); });
}

//==============================================================================
/** Prints the console report, then a table of per-datagram medians and their ratios. */
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;

            // Repeated runs are shown as aggregates only, so the median row is the figure used. A
            // plain iteration row is used only when no median has been seen.
            const auto isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";

            if (! isMedian && run.run_type != Run::RT_Iteration)
                continue;

            const auto& name = run.run_name.function_name;
            // The adjusted time is in the run's unit. Dividing by the unit multiplier gives
            // seconds, and multiplying by 1e9 gives nanoseconds.
            const auto nanoseconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit) * 1.0e9;
            // Names starting with "decode/" already time one datagram. Batch runs time 20000, so a
            // 40 ms median becomes 40e6 / 20000 = 2000 ns per datagram.
            const auto perDatagram = name.rfind ("decode/", 0) == 0 ? nanoseconds : nanoseconds / datagramsPerBatch;

            // A later median replaces an earlier iteration value for the same name.
            if (isMedian || medians.count (name) == 0)
                medians[name] = perDatagram;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();

        auto& out = GetOutputStream();
        out << "\nPer datagram, in ns (medians of this run):\n";
        out << juce::String::formatted ("%-11s %9s %9s %11s %15s %14s %13s %18s\n",
                                        "datagram", "reader", "liblo", "JUCE path", "reader/liblo",
                                        "reader/JUCE", "receiver path", "receiver/JUCE path")
                   .toRawUTF8();

        for (const auto* datagram : { "azim", "targetList" })
        {
            const auto find = [&] (const std::string& kind) {
                const auto it = medians.find (kind + "/" + datagram);
                // A missing or failed benchmark gives NaN. Its columns and ratios then print as
                // nan instead of stopping the report.
                return it != medians.end() ? it->second : std::numeric_limits<double>::quiet_NaN();
            };

            const auto reader = find ("decode/OSCInputStream");
            const auto liblo = find ("decode/liblo");
            // The decoding share of the JUCE path: the receiver drain minus the plain socket
            // drain, per datagram. For example, 2000 ns minus 1500 ns leaves 500 ns.
            const auto jucePath = find ("receiver/juce") - find ("socket/plain");
            // Subtracted against the reader that also takes the sender address, since this
            // receiver does that too.
            const auto receiverPath = find ("receiver/OSCReceiverWithRemoteIP") - find ("socket/withSender");

            out << juce::String::formatted ("%-11s %9.1f %9.1f %11.1f %15.2f %14.2f %13.1f %18.2f\n",
                                            datagram, reader, liblo, jucePath, reader / liblo, reader / jucePath,
                                            receiverPath, receiverPath / jucePath)
                       .toRawUTF8();
        }
    }

private:
    std::map<std::string, double> medians;
};

void registerBenchmarks (const std::vector<Datagram>& datagrams)
{
    for (const auto& datagram : datagrams)
    {
        // Names take the form kind/datagram, for example "receiver/juce/azim".
        // SummaryReporter::Finalize rebuilds exactly these names to look the figures up.
        const auto named = [&datagram] (const std::string& kind) { return kind + "/" + datagram.name; };

        benchmark::RegisterBenchmark (named ("decode/OSCInputStream").c_str(), decodeWithReader, datagram)
            ->Repetitions (5)
            ->DisplayAggregatesOnly (true);
        benchmark::RegisterBenchmark (named ("decode/liblo").c_str(), decodeWithLiblo, datagram)
            ->Repetitions (5)
            ->DisplayAggregatesOnly (true);

        const auto batches = [] (benchmark::internal::Benchmark* b) {
            // Each iteration is one batch of 20000 timed by hand: 5 batches per repetition, 3
            // repetitions, reported in milliseconds.
            b->UseManualTime()->Iterations (5)->Repetitions (3)->DisplayAggregatesOnly (true)->Unit (benchmark::kMillisecond);
        };

        batches (benchmark::RegisterBenchmark (named ("receiver/juce").c_str(), juceReceiverPath, datagram));
        batches (benchmark::RegisterBenchmark (named ("socket/plain").c_str(), socketOnly, datagram, false));
        batches (benchmark::RegisterBenchmark (named ("receiver/OSCReceiverWithRemoteIP").c_str(), receiverWithRemoteIPPath, datagram));
        batches (benchmark::RegisterBenchmark (named ("socket/withSender").c_str(), socketOnly, datagram, true));
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Exit code 3 when the network is not the isolated test namespace.
    if (! tessarune::testbench::checkHermeticNetwork ("tessarune_bench_osc_decode"))
        return 3;

    // Kept alive for the whole run, since the JUCE sockets, threads and events used below depend
    // on it.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    const std::vector<Datagram> datagrams { azimuthDatagram(), targetListDatagram() };

    for (const auto& datagram : datagrams)
    {
        // Exit code 4 stops the run before any timing if the decoders disagree.
        if (! decodersAgree (datagram))
        {
            std::fprintf (stderr, "The decoders disagree on %s\n", datagram.name.c_str());
            return 4;
        }
    }

    registerBenchmarks (datagrams);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
