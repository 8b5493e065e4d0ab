#pragma once

#include "HostAudio.h"
#include "SoakState.h"
#include "StationFaults.h"

#include <vector>

namespace tessarune::soak
{
//==============================================================================
/** The end of a soak run: the final round of changes once every instance is linked again, the
    checks of links, values, state, audio, memory and errors, and the summary. Message thread. */
class SoakChecks
{
public:
    SoakChecks (SoakState& state, StationFaults& faults, HostAudio& audio);

    /** Waits until every instance is linked and has announced its target; false at the time-out. */
    bool waitUntilReady (double timeoutSeconds);

    /** The host changes some parameters of every instance and the station the others, each left
        to settle, so that every parameter changes once more while linked and in a known order. */
    void finalRound();

    void checkLinks (bool ready);
    void checkValues();
    void checkStateRoundTrip();
    void checkAudioMemoryAndErrors();

    /** Whether the plug-in's window could be tested, and why not. */
    struct EditorFacts
    {
        bool available = false;
        juce::String note;
    };

    void printSummary (double finishedAt, const EditorFacts& editor);
    bool allPassed() const;

private:
    struct Check
    {
        bool passed = false;
        juce::String name, detail;
    };

    SoakState& state;
    StationFaults& faults;
    HostAudio& audio;
    std::vector<Check> checks;

    JUCE_DECLARE_NON_COPYABLE (SoakChecks)
};
} // namespace tessarune::soak
