#pragma once

#include "SoakParameters.h"
#include "testbench/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tessarune::soak
{
/** What the command line asks for. */
struct SoakOptions
{
    juce::File bundle;
    double minutes = 0.0;
    int instances = 4;
    std::string stationSim;
    juce::int64 seed = 0;
    std::string stationLogCopy;
    double rssBoundMb = 10.0;
};

/** A target of the simulated station: its name and its address prefix. */
struct Target
{
    juce::String name, prefix;
};

/** One hosted instance of the plug-in and what the soak has chosen for it. Message thread. */
struct SoakInstance
{
    int index = 0;
    std::unique_ptr<testbench::HostedPlugin> plugin;
    std::array<juce::AudioProcessorParameter*, (size_t) SoakParameters::count> parameters {};
    std::vector<Target> targets;
    int targetSlot = 0;
    int customSet = 0;
    juce::AudioProcessorEditor* editor = nullptr; // the hosted editor; deleting it closes it
    double editorClosesAt = 0.0;

    const Target& target() const { return targets[(size_t) targetSlot]; }
    juce::AudioPluginInstance& processor() const { return plugin->getInstance(); }
};

/** Counts what the host hears from the plug-ins: edits and change gestures. Any thread. */
struct HostListener final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { edits.fetch_add (1, std::memory_order_relaxed); }

    void parameterGestureChanged (int, bool starting) override
    {
        (starting ? gestureBegins : gestureEnds).fetch_add (1, std::memory_order_relaxed);
    }

    std::atomic<long long> edits { 0 }, gestureBegins { 0 }, gestureEnds { 0 };
};

/** What the run did, for the checks and the summary. */
struct SoakTotals
{
    long long stationValues = 0, touches = 0, targetLists = 0, bursts = 0;
    int silentOutages = 0, killedOutages = 0, blips = 0;
    int targetChanges = 0, crossInstanceRestores = 0, roundTrips = 0, restoreFailures = 0;
    int editorOpens = 0, editorCloses = 0, editorFailures = 0;
    double rssStart = 0.0, rssWarm = -1.0, rssPeak = 0.0, rssEnd = 0.0;
    double readyAfter = -1.0;
};

//==============================================================================
/** What the scheduler, the station's faults and the checks share: the options, the one random
    sequence (so a seed replays a run), the instances, the clock and what happened. Message thread. */
struct SoakState
{
    explicit SoakState (const SoakOptions& options);

    int randomInt (int minimum, int maximumInclusive);
    double randomDouble (double minimum, double maximum);

    /** Seconds since the run started. */
    double now() const;

    /** Runs the message loop for a while. */
    static void pump (double seconds);

    const SoakOptions options;
    std::mt19937_64 random;
    std::vector<std::unique_ptr<SoakInstance>> instances;
    SoakParameters::Ranges ranges;
    HostListener hostListener;
    SoakTotals totals;
    std::vector<juce::String> failures;

    const double startMs, duration, mainEnd, warmUp;
};

//==============================================================================
// Figures for the progress lines and the summary.
double residentMegabytes();
juce::String minutesAndSeconds (double seconds);
juce::String megabytes (double value);
juce::String counted (long long count, const char* noun);
juce::String valueText (double value);
} // namespace tessarune::soak
