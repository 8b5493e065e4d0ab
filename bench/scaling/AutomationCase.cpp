#include "CaseWatch.h"
#include "EditorSession.h"
#include "HostMessageLoop.h"
#include "ProcessMetrics.h"
#include "ScalingCases.h"
#include "testbench/HostedPlugin.h"
#include "testbench/SimulatedAudioThread.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>

#include <unistd.h>

namespace tessarune::bench
{
using testbench::runMessageLoopFor;
using testbench::runMessageLoopUntil;

namespace
{
/** The DAW's audio work of the automation case, on the simulated audio thread: a 128-sample block
    at 48 kHz for every instance in turn, each with a new value for each of the instance's
    parameters, written through the host's parameter objects as automation is. After the given
    time one more block carries each parameter's final value, and is the last. */
class AutomationThread
{
public:
    static constexpr float sweepLow = 0.1f, sweepHigh = 0.3f, finalValue = 0.9f;

    AutomationThread (const std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instancesToAutomate, int durationMsToUse)
        : durationMs (durationMsToUse), buffer (2, automationBlockSize)
    {
        for (const auto& instance : instancesToAutomate)
        {
            thread.attachTransport (*instance);
            instances.push_back (instance.get());
            automated.push_back (parametersOf (*instance));
        }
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

    void start() { thread.start(); }
    bool isRunning() const { return thread.isRunning(); }
    juce::int64 getBlocks() const { return thread.getBlocks(); }

    /** The kernel's number for this thread once it runs, else 0. Any thread. */
    int getTid() const { return tid.load(); }

    /** True once the sweep is over; the block with the final values then waits for
        allowFinalValues(). Any thread. */
    bool hasFinishedSweep() const { return sweepDone.load(); }
    void allowFinalValues()
    {
        finalAllowed.store (true);
        thread.wake();
    }

    /** True once the last block is done; the thread then waits for release() before it ends,
        so that its counters can still be read. Any thread. */
    bool hasFinishedBlocks() const { return finishedBlocks.load(); }
    void release()
    {
        released.store (true);
        thread.wake();
    }

private:
    bool renderBlock (juce::int64 blocks)
    {
        if (blocks == 0)
        {
            tid.store ((int) ::gettid());
            startMs = juce::Time::getMillisecondCounterHiRes();
        }

        const auto last = juce::Time::getMillisecondCounterHiRes() >= startMs + durationMs;

        // The final values wait until the station has caught up, so that what it drops
        // while flooded does not count against them.
        if (last)
        {
            sweepDone.store (true);

            while (! finalAllowed.load())
                if (! thread.pause (10))
                    return false;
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

        if (! last)
            return true;

        finishedBlocks.store (true);

        while (! released.load() && thread.pause (10))
        {
        }

        return false;
    }

    const int durationMs;
    double startMs = 0.0;
    std::vector<juce::AudioPluginInstance*> instances;
    std::vector<std::vector<juce::AudioProcessorParameter*>> automated;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::atomic<int> tid { 0 };
    std::atomic<bool> sweepDone { false }, finalAllowed { false }, finishedBlocks { false }, released { false };
    testbench::SimulatedAudioThread thread { "bench audio", sampleRate, automationBlockSize,
                                             testbench::SimulatedAudioThread::Pacing::catchUp,
                                             [this] (juce::int64 blockNumber) { return renderBlock (blockNumber); } };
};

} // namespace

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
                                         testbench::HostedPlugin::ownValueOf (*parameters[p], AutomationThread::sweepLow),
                                         testbench::HostedPlugin::ownValueOf (*parameters[p], AutomationThread::sweepHigh),
                                         testbench::HostedPlugin::ownValueOf (*parameters[p], AutomationThread::finalValue) });
    }

    DispatchTimes times;
    AutomationThread audio (session.instances, automationMs);
    juce::int64 blocks = 0;
    const auto dropsBefore = countUdpReceiveBufferDrops();

    // Caught up: nothing waits at its socket and its log grows by little more than the pings,
    // for half a second, so that the plug-in's own backlog has gone out too; at most a minute.
    const auto waitForStationToCatchUp = [&session] {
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

    const auto measure = [&] {
        session.note ("automation-start");
        audio.start();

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

        while (audio.isRunning())
            juce::Thread::sleep (10);

        blocks = audio.getBlocks();

        // The final values' way out, however far behind the plug-in's sending is.
        juce::Thread::sleep (drainMs);
        waitForStationToCatchUp();
        session.note ("automation-drained");
        juce::Thread::sleep (200);
    };

    const auto print = [&] {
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

        session.readWholeLog ([&] (const testbench::StationLog::Line& line) {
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
} // namespace tessarune::bench
