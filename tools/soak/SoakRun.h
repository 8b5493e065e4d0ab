#pragma once

#include "HostAudio.h"
#include "StationRecord.h"
#include "testbench/StationProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <fstream>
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

//==============================================================================
/** One soak run in this process: hosts the instances, drives automation, the station, state and
    the editor for the given time, then checks the outcome and prints a summary. Message thread. */
class SoakRun
{
public:
    explicit SoakRun (const SoakOptions& options);
    ~SoakRun();

    /** Runs to the end; returns 0 when every check passed, 1 otherwise. */
    int run();

private:
    struct Target
    {
        juce::String name, prefix;
    };

    struct Instance;
    struct Check
    {
        bool passed = false;
        juce::String name, detail;
    };

    enum class Outage
    {
        none,
        silentShort,
        silentLong,
        killed
    };

    bool loadInstances();
    bool startStation (std::string& error);
    void setInitialTargets();
    juce::String targetListText (bool randomSubset);

    double now() const;
    void pump (double seconds);
    void tick (double t);
    void flood (double t);
    juce::String stationLine (Instance& instance, bool inRange, int parameter);
    void sendToStation (Instance& instance, const juce::String& action);
    void startOutage (double t);
    void endOutage();
    bool restoreWithTarget (Instance& instance, Instance& donor, int slot, int customSet);
    void roundTrip (Instance& instance);
    void openEditor (Instance& instance, double t);
    void closeEditor (Instance& instance);
    void sampleMemory (double t);
    void printProgress (double t);

    bool waitUntilReady (double timeoutSeconds);
    void finalRound();
    void checkValues();
    void checkStateRoundTrip();
    void teardown();
    void printSummary();

    int randomInt (int minimum, int maximumInclusive);
    double randomDouble (double minimum, double maximum);

    SoakOptions options;
    std::mt19937_64 random;
    StationRecord stationRecord;
    std::ofstream stationLogCopy; // written on the station's reader thread only
    std::unique_ptr<testbench::StationProcess> station;
    std::vector<std::unique_ptr<Instance>> instances;
    std::unique_ptr<HostAudio> audio;
    std::vector<Check> checks;
    std::vector<juce::String> failures;

    double startMs = 0.0, duration = 0.0, mainEnd = 0.0, warmUp = 0.0, finishedAt = 0.0;
    bool editorAvailable = false;
    juce::String editorNote;

    Outage outage = Outage::none;
    double outageEnds = 0.0, nextOutageAt = 0.0;
    int outageCycle = 0;

    struct PendingLine
    {
        double at;
        int instance;
        juce::String action;
    };
    std::vector<PendingLine> pendingLines;

    double nextTargetChange = 0.0, nextRoundTrip = 0.0, nextTargetList = 0.0, nextBurst = 0.0,
           nextEditor = 0.0, nextProgress = 0.0, nextMemorySample = 0.0, floodCredit = 0.0;

    struct Totals
    {
        long long stationValues = 0, touches = 0, targetLists = 0, bursts = 0;
        int silentOutages = 0, killedOutages = 0, blips = 0;
        int targetChanges = 0, crossInstanceRestores = 0, roundTrips = 0, restoreFailures = 0;
        int editorOpens = 0, editorCloses = 0, editorFailures = 0;
        double rssStart = 0.0, rssWarm = -1.0, rssPeak = 0.0, rssEnd = 0.0;
        double readyAfter = -1.0;
    } totals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoakRun)
};
} // namespace tessarune::soak
