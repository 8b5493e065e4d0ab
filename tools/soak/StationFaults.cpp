/*
 * Drives the station simulator process for the soak: a flood of about 60 value and touch lines a
 * second, bursts of a few hundred at one instance, partial target lists, and outages that cycle
 * through a long silence, a kill and a short silence. Every line to an instance passes through
 * sendToStation, which addresses it to the identifier the record holds for that instance's current
 * target. Lines from the process feed the record and, if asked, a log file. schedule sets the
 * first times, tick runs from the main loop, and settle sends held touch releases and ends any
 * outage before the checks.
 */
#include "StationFaults.h"

#include <algorithm>
#include <cmath>

namespace tessarune::soak
{
StationFaults::StationFaults (SoakState& stateToUse)
    : state (stateToUse),
      process (
          state.options.stationSim,
          [this] (const std::string& line) {
              record.consume (line);

              if (logCopy.is_open())
                  logCopy << line << '\n';
          },
          // The flood goes out from the message thread, which must not wait for the station.
          testbench::StationProcess::Actions::queued)
{
    // The copy file is opened, truncated, only when the option names one; the line callback writes
    // to it only while it is open.
    if (! state.options.stationLogCopy.empty())
        logCopy.open (state.options.stationLogCopy, std::ios::trunc);
}

StationFaults::~StationFaults()
{
    process.stop();
}

void StationFaults::schedule()
{
    nextOutageAt = state.randomDouble (15.0, 25.0);
    nextTargetList = state.randomDouble (5.0, 10.0);
    nextBurst = state.randomDouble (5.0, 10.0);
}

void StationFaults::tick (double t)
{
    std::string reason;

    // An end during a killed outage is expected; any other end is recorded as a failure and the
    // station is started again at once.
    if (outage != Outage::killed && process.endedOnItsOwn (reason))
    {
        state.failures.push_back ("the station simulator ended on its own (" + juce::String (reason) + ")");
        std::string error;
        start (error);
    }

    // No flood while the process is killed; during a silence the lines still go out.
    if (outage != Outage::killed)
        flood (t);

    // Outages never overlap: a new one starts only when none is running.
    if (outage == Outage::none && t >= nextOutageAt)
        startOutage (t);
    else if (outage != Outage::none && t >= outageEnds)
        endOutage();

    // Periodic lists carry a random subset of targets, while start always passes the full list.
    if (t >= nextTargetList && outage != Outage::killed)
    {
        process.send (("targets " + targetListText (true)).toStdString());
        ++state.totals.targetLists;
        nextTargetList = t + state.randomDouble (10.0, 20.0);
    }
}

void StationFaults::settle()
{
    // Every held release goes out now, whatever its due time, so no touch is left held for the
    // checks.
    for (auto& line : pendingLines)
        sendToStation (*state.instances[(size_t) line.instance], line.action);

    pendingLines.clear();

    if (outage != Outage::none)
        endOutage();
}

bool StationFaults::start (std::string& error)
{
    // A new process knows none of the identifiers that the last one handed out. The last one's
    // reader has ended (kill and stop wait for it), so no old line can come after this.
    record.stationRestarted();
    return process.start ({ "--targets", targetListText (false).toStdString() }, error);
}

juce::String StationFaults::targetListText (bool randomSubset)
{
    juce::StringArray pairs;

    for (auto& instance : state.instances)
        for (auto& target : instance->targets)
            if (! randomSubset || state.randomInt (0, 2) > 0)
                pairs.add (target.name + "=" + target.prefix);

    return pairs.joinIntoString (",");
}

void StationFaults::sendToStation (SoakInstance& instance, const juce::String& action)
{
    // Addressed to the one plug-in that announced this target, when the station knows it.
    const auto identifier = record.identifierOf (instance.target().prefix.toStdString());
    const auto verbEnd = action.indexOfChar (' ');
    // For "value /track/10/mute f 1" with identifier X, the line becomes "value @X /track/10/mute
    // f 1"; without an identifier the line goes out unaddressed.
    const auto line = identifier.empty() ? action
                                         : action.substring (0, verbEnd) + " @" + juce::String (identifier) + action.substring (verbEnd);
    process.send (line.toStdString());
}

// Builds one value line for an instance's current target; with inRange false the value may fall
// outside the range or arrive in an unexpected form.
juce::String StationFaults::stationLine (SoakInstance& instance, bool inRange, int parameter)
{
    const auto& prefix = instance.target().prefix;
    const auto p = (size_t) parameter;

    if (parameter == SoakParameters::muteIndex)
    {
        // In range, the mute is flipped from its current value.
        if (inRange)
            return "value " + prefix + "/mute f " + (instance.parameters[p]->getValue() >= 0.5f ? "0" : "1");

        // Out of range, the mute may arrive as an int or as a half value.
        static const char* const choices[] { "f 1", "f 0", "i 1", "f 0.5" };
        return "value " + prefix + "/mute " + choices[state.randomInt (0, 3)];
    }

    if (parameter >= SoakParameters::firstCustomIndex)
    {
        const auto c = parameter - SoakParameters::firstCustomIndex;

        // Half the time a custom parameter is addressed by its fixed customN name with a 0..1
        // value; otherwise by the address of the instance's current custom set, in that set's
        // units.
        if (state.randomInt (0, 1) == 0)
            return "value " + prefix + "/custom" + juce::String (c + 1) + " f " + valueText (state.randomDouble (0.0, 1.0));

        const auto& setting = SoakParameters::customSets[instance.customSet][c];
        // Reversed sets are ordered first: /width 100..0 gives 0..100, widened by a margin of 10
        // to -10..110.
        const auto low = std::min (setting.minimum, setting.maximum), high = std::max (setting.minimum, setting.maximum);
        const auto margin = inRange ? 0.0 : 0.1 * (high - low);
        return "value " + prefix + setting.address + " f " + valueText (state.randomDouble (low - margin, high + margin));
    }

    const auto& range = state.ranges[p];
    // Out of range widens both ends by a tenth of the range: 0..10 gives -1..11.
    const auto margin = inRange ? 0.0 : 0.1 * (range.maximum - range.minimum);
    const auto value = state.randomDouble (range.minimum - margin, range.maximum + margin);
    // One out-of-range line in seven sends the value rounded, as an int.
    const auto asInt = ! inRange && state.randomInt (0, 6) == 0;
    return "value " + prefix + "/" + ParameterIds::all[p] + (asInt ? " i " + juce::String (std::lround (value)) : " f " + valueText (value));
}

void StationFaults::flood (double t)
{
    // About 60 station actions a second spread over the instances, with bursts of a few hundred
    // values at one instance now and then.
    floodCredit += 60.0 * 0.02;

    while (floodCredit >= 1.0)
    {
        floodCredit -= 1.0;
        auto& instance = *state.instances[(size_t) state.randomInt (0, (int) state.instances.size() - 1)];
        const auto parameter = state.randomInt (0, SoakParameters::count - 1);

        // One action in ten is a touch; one touch in twenty of those is sent twice before its
        // release, which is queued for 0.1 to 1.5 seconds later.
        if (state.randomInt (0, 9) == 0)
        {
            const auto address = instance.target().prefix + "/" + ParameterIds::all[(size_t) parameter];
            sendToStation (instance, "touch " + address + " 1");

            if (state.randomInt (0, 19) == 0)
                sendToStation (instance, "touch " + address + " 1");

            // The release stores the instance's index and is looked up again when sent, so it
            // follows whatever target the instance has by then.
            pendingLines.push_back ({ t + state.randomDouble (0.1, 1.5), instance.index, "touch " + address + " 0" });
            ++state.totals.touches;
        }
        else
        {
            sendToStation (instance, stationLine (instance, false, parameter));
            ++state.totals.stationValues;
        }
    }

    if (t >= nextBurst)
    {
        auto& instance = *state.instances[(size_t) state.randomInt (0, (int) state.instances.size() - 1)];
        // A burst sends 200 to 400 out-of-range lines to one instance within a single tick.
        const auto count = state.randomInt (200, 400);

        for (int i = 0; i < count; ++i)
            sendToStation (instance, stationLine (instance, false, state.randomInt (0, SoakParameters::count - 1)));

        state.totals.stationValues += count;
        ++state.totals.bursts;
        nextBurst = t + state.randomDouble (8.0, 16.0);
    }

    // Releases that are due go out; erase returns the next element, so none is skipped.
    for (auto it = pendingLines.begin(); it != pendingLines.end();)
    {
        if (it->at <= t)
        {
            sendToStation (*state.instances[(size_t) it->instance], it->action);
            it = pendingLines.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void StationFaults::startOutage (double t)
{
    // Outages rotate through these three kinds; the counter advances only when an outage actually
    // starts.
    static constexpr Outage cycle[] { Outage::silentLong, Outage::killed, Outage::silentShort };
    const auto kind = cycle[outageCycle % 3];
    // The last pong can come up to a second before a silence starts and the first after it up to
    // a second after it ends, so a short silence keeps 1 s clear of the 5 s time-out even then.
    const auto length = kind == Outage::silentShort ? state.randomDouble (1.0, 2.0) : state.randomDouble (7.0, 10.0);

    // The outage and 4 s after it must end before mainEnd; otherwise the next attempt moves to
    // mainEnd, where this check fails again, so no more outages start.
    if (t + length + 4.0 > state.mainEnd)
    {
        nextOutageAt = state.mainEnd;
        return;
    }

    ++outageCycle;
    outage = kind;
    outageEnds = t + length;

    // A kill ends with a restart in endOutage; a silence ends with "resume".
    if (kind == Outage::killed)
    {
        process.kill();
        ++state.totals.killedOutages;
    }
    else
    {
        process.send ("silent");
        // A short silence counts as a blip, a long one as a silent outage.
        ++(kind == Outage::silentShort ? state.totals.blips : state.totals.silentOutages);
    }
}

void StationFaults::endOutage()
{
    if (outage == Outage::killed)
    {
        std::string error;

        // A failed restart is recorded, and the outage is cleared all the same.
        if (! start (error))
            state.failures.push_back ("the station could not be started again: " + juce::String (error));
    }
    else if (outage != Outage::none)
    {
        process.send ("resume");
    }

    outage = Outage::none;
    // The next outage comes 12 to 25 s after this one ends, timed from now() because settle calls
    // this outside tick.
    nextOutageAt = state.now() + state.randomDouble (12.0, 25.0);
}
} // namespace tessarune::soak
