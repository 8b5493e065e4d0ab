#pragma once

#include "HostAudio.h"
#include "SoakChecks.h"
#include "SoakState.h"
#include "StationFaults.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tessarune::soak
{
//==============================================================================
/** One soak run in this process: hosts the instances and schedules what happens to them for the
    given time (automation on the audio thread, target changes and state round trips through the
    VST3 boundary, the editor opening and closing, the station's faults), then hands over to the
    checks. Message thread. */
class SoakRun
{
public:
    explicit SoakRun (const SoakOptions& options);
    ~SoakRun();

    /** Runs to the end; returns 0 when every check passed, 1 otherwise. */
    int run();

private:
    bool loadInstances();
    void setInitialTargets();
    bool restoreWithTarget (SoakInstance& instance, SoakInstance& donor, int slot, int customSet);
    void roundTrip (SoakInstance& instance);
    void openEditor (SoakInstance& instance, double t);
    void closeEditor (SoakInstance& instance);
    void sampleMemory (double t);
    void printProgress (double t);
    void tick (double t);
    void teardown();

    SoakState state;
    StationFaults faults;
    std::unique_ptr<HostAudio> audio;
    SoakChecks::EditorFacts editor;
    double nextTargetChange = 0.0, nextRoundTrip = 0.0, nextEditor = 0.0, nextProgress = 0.0, nextMemorySample = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoakRun)
};
} // namespace tessarune::soak
