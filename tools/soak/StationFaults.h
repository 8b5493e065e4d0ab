#pragma once

#include "SoakState.h"
#include "StationRecord.h"
#include "testbench/StationProcess.h"

#include <fstream>
#include <string>
#include <vector>

namespace tessarune::soak
{
//==============================================================================
/** The station's side of a soak run: the simulated station's process and what its log tells, the
    values and touches it floods the plug-ins with, its silences and crashes, and its target lists.
    Message thread, but for the log's reader, which only feeds the record. */
class StationFaults
{
public:
    explicit StationFaults (SoakState& state);
    ~StationFaults();

    /** Starts a new station process with every instance's targets; false with the reason if it
        cannot be started. */
    bool start (std::string& error);

    /** Sets when the first outage, burst and target list come. */
    void schedule();

    /** Does whatever is due at time t: a station that ended on its own started again, the flood,
        an outage begun or ended, a new target list. */
    void tick (double t);

    /** Ends the faults for the final settle: the touches still held are let go and an outage
        ends. */
    void settle();

    /** Sends one action to the station, addressed to the plug-in of the instance's target when
        the station knows it. */
    void sendToStation (SoakInstance& instance, const juce::String& action);

    /** A value for one parameter of the instance's target as the station would send it; out of
        range, as an int or as a custom parameter's address unless inRange. */
    juce::String stationLine (SoakInstance& instance, bool inRange, int parameter);

    void stop() { process.stop(); }
    bool endedOnItsOwn (std::string& reason) { return process.endedOnItsOwn (reason); }
    long long droppedLines() const noexcept { return process.droppedLines(); }
    const StationRecord& getRecord() const noexcept { return record; }

private:
    enum class Outage
    {
        none,
        silentShort,
        silentLong,
        killed
    };

    struct PendingLine
    {
        double at;
        int instance;
        juce::String action;
    };

    juce::String targetListText (bool randomSubset);
    void flood (double t);
    void startOutage (double t);
    void endOutage();

    SoakState& state;
    StationRecord record;
    std::ofstream logCopy; // written on the station's reader thread only
    testbench::StationProcess process;

    Outage outage = Outage::none;
    double outageEnds = 0.0, nextOutageAt = 0.0, nextTargetList = 0.0, nextBurst = 0.0, floodCredit = 0.0;
    int outageCycle = 0;
    std::vector<PendingLine> pendingLines;

    JUCE_DECLARE_NON_COPYABLE (StationFaults)
};
} // namespace tessarune::soak
