/*
 * Turns the end of a soak run into verdicts. The check methods read the shared SoakState, the
 * station record kept by StationFaults and HostAudio's counters, and each appends to checks one
 * Check with a pass flag, a name and a detail line. finalRound has both the host and the station
 * change every parameter once more, so that checkValues can then compare the plug-in's saved state
 * with the host's parameter objects and with the last value the station received. printSummary
 * prints the run's totals, then the checks in the order they were appended, and allPassed folds
 * them into one verdict.
 */
#include "SoakChecks.h"

#include "testbench/PluginState.h"
#include "testbench/XErrorHandler.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace tessarune::soak
{
namespace PluginState = testbench::PluginState;

SoakChecks::SoakChecks (SoakState& stateToUse, StationFaults& faultsToUse, HostAudio& audioToUse)
    : state (stateToUse), faults (faultsToUse), audio (audioToUse)
{
}

bool SoakChecks::waitUntilReady (double timeoutSeconds)
{
    const auto deadline = state.now() + timeoutSeconds;

    while (state.now() < deadline)
    {
        // Ready means the station holds exactly one link per instance and has an identifier for
        // every instance's current prefix. The test repeats after every 0.05 s of pumping until
        // the deadline, then gives up with false.
        auto ready = faults.getRecord().linkedCount() == (int) state.instances.size();

        for (auto& instance : state.instances)
            ready = ready && ! faults.getRecord().identifierOf (instance->target().prefix.toStdString()).empty();

        if (ready)
            return true;

        state.pump (0.05);
    }

    return false;
}

void SoakChecks::finalRound()
{
    // The host's changes first, then the station's, each left to settle, so that every parameter
    // of every instance changes once more while linked and in a known order.
    std::vector<std::array<bool, SoakParameters::count>> fromHost (state.instances.size());

    // A coin flip for each parameter picks the side that changes it. True means the host forces it
    // through the audio thread; false leaves it to the station once the host's changes have
    // settled.
    for (auto& instance : state.instances)
    {
        for (size_t p = 0; p < (size_t) SoakParameters::count; ++p)
        {
            fromHost[(size_t) instance->index][p] = state.randomInt (0, 1) == 0;

            if (fromHost[(size_t) instance->index][p])
            {
                const auto current = instance->parameters[p]->getValue();
                // Mute is flipped rather than drawn, so it is sure to change: a current 0.7
                // becomes 0. The others get 0.05 to 0.95, away from the ends.
                const auto value = (int) p == SoakParameters::muteIndex ? (current >= 0.5f ? 0.0f : 1.0f) : (float) state.randomDouble (0.05, 0.95);
                audio.force ((size_t) instance->index, p, value);
            }
        }
    }

    // Waits at most 5 s for the audio thread to take every forced value, then 1.5 s more for the
    // changes to travel before the station's turn.
    const auto appliedBy = state.now() + 5.0;

    while (! audio.forcedValuesApplied() && state.now() < appliedBy)
        state.pump (0.02);

    state.pump (1.5);

    for (auto& instance : state.instances)
        for (int p = 0; p < SoakParameters::count; ++p)
            if (! fromHost[(size_t) instance->index][(size_t) p])
                faults.sendToStation (*instance, faults.stationLine (*instance, true, p));

    // Lets the station's values arrive before any check reads the state.
    state.pump (3.0);
}

void SoakChecks::checkValues()
{
    // compared counts every parameter reached, while hostCompared counts only those with a saved
    // value. The mismatch lists collect one line per disagreement.
    int compared = 0, hostCompared = 0;
    juce::StringArray mismatches, hostMismatches;

    for (auto& instance : state.instances)
    {
        juce::MemoryBlock block;
        instance->processor().getStateInformation (block);
        const auto document = PluginState::fromHostState (block);
        const auto name = "instance " + juce::String (instance->index + 1);

        // Without the plug-in's XML, none of this instance's parameters can be checked, so it is
        // reported once and skipped.
        if (document == nullptr)
        {
            mismatches.add (name + ": the saved state does not hold the plug-in's XML");
            continue;
        }

        const auto& xml = *document;
        // The addresses below are built from the saved prefix, not from the expected one.
        const auto prefix = xml.getStringAttribute ("oscPrefix");

        if (prefix != instance->target().prefix)
            mismatches.add (name + ": target " + prefix.quoted() + ", expected " + instance->target().prefix.quoted());

        for (size_t p = 0; p < (size_t) SoakParameters::count; ++p)
        {
            const juce::String id (ParameterIds::all[p]);
            const auto value = PluginState::parameterValue (xml, id);
            const auto isCustom = (int) p >= SoakParameters::firstCustomIndex;
            // Custom parameters carry their own address suffix in the XML as id + "Address"; the
            // others use prefix + "/" + id.
            const auto address = isCustom ? prefix + xml.getStringAttribute (id + "Address") : prefix + "/" + id;
            StationRecord::Value atStation;
            ++compared;

            if (std::isnan (value))
            {
                mismatches.add (name + " " + id + ": no value in the saved state");
                continue;
            }

            // The host's own idea of the value must match the plug-in's as well. The custom
            // parameters snap to steps of 0.01 inside the plug-in, which a VST3 host is not told
            // of, so there the host may hold the unsnapped value.
            const auto& range = state.ranges[p];
            // Maps the saved value in plug-in units back to 0..1 with the range the host was
            // given, so it can be compared with the host's parameter object.
            const auto normalised = (value - range.minimum) / (range.maximum - range.minimum);
            const auto hostValue = (double) instance->parameters[p]->getValue();
            // Custom parameters allow half a step plus a hair: with a step of 0.01, the host may
            // sit up to 0.005 from the snapped value.
            const auto hostTolerance = isCustom ? SoakParameters::customStep / 2.0 + 1.0e-6 : 1.0e-4;
            ++hostCompared;

            if (std::abs (hostValue - normalised) > hostTolerance)
                hostMismatches.add (name + " " + id + ": host " + valueText (hostValue) + ", plug-in " + valueText (normalised));

            // A value the station never recorded for this address counts as lost.
            if (! faults.getRecord().lastValue (address.toStdString(), atStation))
            {
                mismatches.add (name + " " + address + ": the station never received a value (plug-in " + valueText (value) + ")");
                continue;
            }

            bool equal = false;
            double expected = value;

            if ((int) p == SoakParameters::muteIndex)
            {
                // Mute reaches the station as an integer 0 or 1; a saved value of 0.5 or more
                // expects 1.
                expected = value >= 0.5 ? 1.0 : 0.0;
                equal = atStation.isInt && atStation.intValue == (int) expected;
            }
            else
            {
                if (isCustom)
                {
                    const auto minimum = xml.getDoubleAttribute (id + "Min");
                    const auto maximum = xml.getDoubleAttribute (id + "Max");
                    // Custom values are scaled into the parameter's own min..max and rounded
                    // through float, the type of the station's floatValue. A value of 0.25 in
                    // 0..200 expects 50.
                    expected = (double) (float) (minimum + (maximum - minimum) * value);
                }

                // The tolerance is relative above magnitude 1: an expected 200 allows 0.002 for
                // custom parameters and 0.0002 for the others. An integer at the station never
                // matches.
                const auto tolerance = (isCustom ? 1.0e-5 : 1.0e-6) * std::max (1.0, std::abs (expected));
                equal = ! atStation.isInt && std::abs ((double) atStation.floatValue - expected) <= tolerance;
            }

            if (! equal)
            {
                const auto got = atStation.isInt ? juce::String (atStation.intValue) : valueText (atStation.floatValue);
                mismatches.add (name + " " + address + ": plug-in " + valueText (expected) + ", station's last " + got);
            }
        }
    }

    // Shows at most 12 lines: 15 mismatches print 12 and then "... and 3 more".
    const auto listed = [] (const juce::StringArray& lines) {
        juce::String text;

        for (int i = 0; i < std::min (lines.size(), 12); ++i)
            text << "\n        " << lines[i];

        if (lines.size() > 12)
            text << "\n        ... and " << (lines.size() - 12) << " more";

        return text;
    };

    checks.push_back ({ mismatches.isEmpty(), "no value lost",
                        juce::String (compared - mismatches.size()) + " of " + juce::String (compared)
                            + " parameters: the station's last value for the current target equals the plug-in's"
                            + listed (mismatches) });
    checks.push_back ({ hostMismatches.isEmpty(), "host in step",
                        juce::String (hostCompared - hostMismatches.size()) + " of " + juce::String (hostCompared)
                            + " parameters: the host's value equals the plug-in's (custom ones within their step)" + listed (hostMismatches) });
}

void SoakChecks::checkStateRoundTrip()
{
    juce::StringArray differences;

    for (auto& instance : state.instances)
    {
        juce::MemoryBlock first, second;
        instance->processor().getStateInformation (first);
        // Saves, restores that same block and saves again. The plug-in's XML must come out
        // identical, compared as single-line text.
        instance->processor().setStateInformation (first.getData(), (int) first.getSize());
        instance->processor().getStateInformation (second);
        const auto before = PluginState::fromHostState (first), after = PluginState::fromHostState (second);

        if (before == nullptr || after == nullptr
            || before->toString (juce::XmlElement::TextFormat().singleLine())
                   != after->toString (juce::XmlElement::TextFormat().singleLine()))
            differences.add ("instance " + juce::String (instance->index + 1));
    }

    // Counts the restores over the run plus this final one per instance: 3 target changes, 5 round
    // trips and 4 instances give 12.
    const auto total = state.totals.targetChanges + state.totals.roundTrips + (int) state.instances.size();
    // Any restore the run recorded as not taken also fails the check.
    checks.push_back ({ differences.isEmpty() && state.totals.restoreFailures == 0, "state",
                        juce::String (total) + " restores through the VST3 boundary, " + juce::String (state.totals.restoreFailures)
                            + " not taken; a final save, restore and save gives the same state"
                            + (differences.isEmpty() ? juce::String() : " except for " + differences.joinIntoString (", ")) });
}

void SoakChecks::printSummary (double finishedAt, const EditorFacts& editor)
{
    const auto counts = faults.getRecord().counts();
    const auto n = (long long) state.instances.size();

    std::cout << "\n== tessarune-soak summary ==\n"
              << "  instances          " << n << " (VST3 through JUCE's host, stereo, " << HostAudio::blockSize << " samples at "
              << (int) HostAudio::sampleRate << " Hz)\n"
              << "  duration           " << minutesAndSeconds (finishedAt) << " of " << minutesAndSeconds (state.duration)
              << " asked; warm-up " << minutesAndSeconds (state.warmUp) << ", then the final settle and checks took "
              << minutesAndSeconds (finishedAt - state.mainEnd) << "\n"
              << "  audio              " << audio.blocks() << " blocks per instance, " << audio.lateBlocks() << " late\n"
              << "  automation         " << audio.changes() << " parameter changes from the audio thread\n"
              << "  station sent       " << state.totals.stationValues << " values (" << state.totals.bursts << " bursts), "
              << state.totals.touches << " touches, " << state.totals.targetLists << " target lists; "
              << counts.valuesSent << " datagrams left the station, " << faults.droppedLines() << " actions dropped\n"
              << "  station received   " << counts.parameterMessages << " parameter values, " << counts.targetAnnouncements
              << " target announcements, " << counts.pings << " pings\n"
              << "  host saw           " << state.hostListener.edits.load() << " edits from the plug-ins, "
              << state.hostListener.gestureBegins.load() << " gesture begins, " << state.hostListener.gestureEnds.load() << " ends\n"
              << "  links              " << counts.firstLinks << " first links, " << counts.drops << " dropped, "
              << counts.relinks << " relinked; outages: " << state.totals.silentOutages << " silent, " << state.totals.killedOutages
              << " killed, " << state.totals.blips << " short silences\n"
              << "  state round trips  " << state.totals.targetChanges << " target changes (" << state.totals.crossInstanceRestores
              << " with another instance's state), " << state.totals.roundTrips << " plain save and restore\n"
              << "  editor             " << state.totals.editorOpens << " opened, " << state.totals.editorCloses << " closed"
              << (editor.note.isNotEmpty() ? " (" + editor.note + ")" : juce::String())
              << (state.totals.editorFailures > 0 ? ", " + juce::String (state.totals.editorFailures) + " failed to open" : juce::String())
              << (editor.available ? ", " + juce::String (testbench::countIgnoredXErrors()) + " X errors ignored" : juce::String()) << "\n"
              << "  memory (RSS)       " << megabytes (state.totals.rssStart) << " after loading, " << megabytes (state.totals.rssWarm)
              << " after warm-up, " << megabytes (state.totals.rssEnd) << " at the end, peak " << megabytes (state.totals.rssPeak) << "\n"
              << "  station problems   " << counts.problems
              << (counts.problems > 0 ? " (last: " + juce::String (counts.lastProblem) + ")" : juce::String()) << "\n\n";

    for (const auto& check : checks)
        std::cout << (check.passed ? "PASS  " : "FAIL  ") << check.name << ": " << check.detail << "\n";

    // The first failure is already in the detail of the "no errors" check, so this lists from the
    // second one, at most nine more.
    for (size_t i = 1; i < state.failures.size() && i < 10; ++i)
        std::cout << "        also: " << state.failures[i] << "\n";

    std::cout << std::flush;
}

void SoakChecks::checkLinks (bool ready)
{
    // Outages longer than the 5 s time-out must drop every instance once, and each must come
    // back; short silences must drop none.
    const auto counts = faults.getRecord().counts();
    // Each outage longer than the time-out drops every instance once. 4 instances with 2 silent
    // and 1 killed outage expect 12 drops, and every drop needs a relink.
    const auto expectedDrops = (long long) state.instances.size() * (state.totals.silentOutages + state.totals.killedOutages);
    // ready, passed in by the caller, also has to hold.
    checks.push_back ({ ready && counts.drops == expectedDrops && counts.relinks == counts.drops, "links",
                        juce::String (faults.getRecord().linkedCount()) + " of " + juce::String (state.instances.size())
                            + " instances linked and announced at the end (after " + juce::String (state.totals.readyAfter, 1)
                            + " s); " + counted (counts.drops, "drop") + " (expected " + juce::String (expectedDrops) + " for "
                            + counted (state.totals.silentOutages + state.totals.killedOutages, "outage") + " over the time-out, none for "
                            + counted (state.totals.blips, "short silence") + "), " + counted (counts.relinks, "relink") });
}

void SoakChecks::checkAudioMemoryAndErrors()
{
    std::string reason;

    // This is appended before the last check below, so it counts among the run's errors.
    if (faults.endedOnItsOwn (reason))
        state.failures.push_back ("the station simulator ended on its own (" + juce::String (reason) + ")");

    const auto altered = audio.alteredBlocks();
    // Every block runs each instance once, so the total is blocks times instances.
    checks.push_back ({ altered == 0, "audio",
                        juce::String (audio.blocks() * (long long) state.instances.size() - altered) + " of "
                            + juce::String (audio.blocks() * (long long) state.instances.size()) + " blocks passed through unchanged" });

    const auto growth = state.totals.rssEnd - state.totals.rssWarm;
    // Growth must stay strictly below the bound: 9.9 MB passes a 10 MB bound and 10 MB fails. A
    // negative warm-up reading fails as well.
    checks.push_back ({ state.totals.rssWarm >= 0.0 && growth < state.options.rssBoundMb, "memory",
                        "resident memory grew " + megabytes (growth) + " from the end of warm-up to the end (bound "
                            + megabytes (state.options.rssBoundMb) + ")" });

    checks.push_back ({ state.failures.empty(), "no errors during the run",
                        state.failures.empty() ? juce::String ("none") : juce::String (state.failures.size()) + ": " + state.failures.front() });
}

bool SoakChecks::allPassed() const
{
    // Also true when no check was recorded.
    return std::all_of (checks.begin(), checks.end(), [] (const Check& c) { return c.passed; });
}
} // namespace tessarune::soak
