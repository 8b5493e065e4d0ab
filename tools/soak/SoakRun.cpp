#include "SoakRun.h"

#include "plugin/ParameterIds.h"
#include "testbench/HostLayouts.h"
#include "testbench/PluginState.h"
#include "testbench/XErrorHandler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace tessarune::soak
{
namespace
{
namespace PluginState = testbench::PluginState;

constexpr int numParameters = HostAudio::numParameters;
constexpr int muteIndex = 7;
constexpr int firstCustomIndex = 8;
constexpr double customStep = 0.01;

/** Each parameter's range in its own units, in ParameterIds order. */
struct Range
{
    double minimum, maximum;
};

constexpr std::array<Range, numParameters> ranges { { { -60.0, 12.0 }, { -180.0, 180.0 }, { -90.0, 90.0 }, { 0.1, 100.0 },
                                                      { -100.0, 100.0 }, { -100.0, 100.0 }, { -100.0, 100.0 }, { 0.0, 1.0 },
                                                      { 0.0, 1.0 }, { 0.0, 1.0 }, { 0.0, 1.0 }, { 0.0, 1.0 }, { 0.0, 1.0 }, { 0.0, 1.0 } } };

/** The custom parameters' station addresses and ranges; a restore picks one of the two sets.
    Reversed ranges are among them on purpose. */
struct CustomSetting
{
    const char* address;
    double minimum, maximum;
};

constexpr CustomSetting customSets[2][ParameterIds::numCustom] {
    { { "/fx/send", 0.0, 10.0 }, { "/eq/low", -12.0, 12.0 }, { "/width", 100.0, 0.0 },
      { "/delay/time", 0.0, 2000.0 }, { "/lfo/rate", 0.1, 20.0 }, { "/fx/mix", 0.0, 1.0 } },
    { { "/reverb/send", 10.0, 20.0 }, { "/eq/high", 12.0, -12.0 }, { "/spread", 0.0, 360.0 },
      { "/send/2", -60.0, 12.0 }, { "/doppler", 0.0, 1.0 }, { "/air", 1.0, 5.0 } }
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

HostListener hostListener;

double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

juce::String minutesAndSeconds (double seconds)
{
    const auto whole = (int) std::lround (seconds);
    return juce::String (whole / 60) + "m" + juce::String (whole % 60).paddedLeft ('0', 2) + "s";
}

juce::String megabytes (double value)
{
    return juce::String (value, 1) + " MB";
}

juce::String counted (long long count, const char* noun)
{
    return juce::String (count) + " " + noun + (count == 1 ? "" : "s");
}

juce::String valueText (double value)
{
    return juce::String (value, 4);
}
} // namespace

//==============================================================================
struct SoakRun::Instance
{
    int index = 0;
    std::unique_ptr<testbench::HostedPlugin> plugin;
    std::array<juce::AudioProcessorParameter*, numParameters> parameters {};
    std::vector<Target> targets;
    int targetSlot = 0;
    int customSet = 0;
    juce::AudioProcessorEditor* editor = nullptr; // the hosted editor; deleting it closes it
    double editorClosesAt = 0.0;

    const Target& target() const { return targets[(size_t) targetSlot]; }
    juce::AudioPluginInstance& processor() const { return plugin->getInstance(); }
};

SoakRun::SoakRun (const SoakOptions& optionsToUse)
    : options (optionsToUse), random ((std::uint64_t) optionsToUse.seed)
{
    duration = options.minutes * 60.0;
    // The last stretch belongs to the final settle and comparison.
    mainEnd = std::max (duration - 8.0, duration * 0.5);
    warmUp = std::min (std::clamp (duration * 0.1, 30.0, 120.0), mainEnd * 0.5);
}

SoakRun::~SoakRun()
{
    teardown();
}

int SoakRun::randomInt (int minimum, int maximumInclusive)
{
    return std::uniform_int_distribution<int> (minimum, maximumInclusive) (random);
}

double SoakRun::randomDouble (double minimum, double maximum)
{
    return std::uniform_real_distribution<double> (minimum, maximum) (random);
}

double SoakRun::now() const
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

void SoakRun::pump (double seconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (std::max (1, (int) (seconds * 1000.0)));
}

//==============================================================================
bool SoakRun::startStation (std::string& error)
{
    // A new process knows none of the identifiers that the last one handed out. The last one's
    // reader has ended (kill and stop wait for it), so no old line can come after this.
    stationRecord.stationRestarted();
    return station->start ({ "--targets", targetListText (false).toStdString() }, error);
}

bool SoakRun::loadInstances()
{
    const auto* stereo = testbench::findNamedLayout ("stereo");

    for (int i = 0; i < options.instances; ++i)
    {
        auto instance = std::make_unique<Instance>();
        instance->index = i;
        juce::String error;
        instance->plugin = testbench::HostedPlugin::load (options.bundle, error);

        if (instance->plugin == nullptr)
        {
            std::cerr << "tessarune-soak: " << error << "\n";
            return false;
        }

        if (stereo == nullptr || ! instance->plugin->applyLayout (*stereo))
        {
            std::cerr << "tessarune-soak: the plug-in refuses the stereo layout\n";
            return false;
        }

        instance->plugin->prepare (HostAudio::sampleRate, HostAudio::blockSize);

        for (size_t p = 0; p < (size_t) numParameters; ++p)
        {
            auto* parameter = instance->plugin->findParameter (ParameterIds::all[p]);

            if (parameter == nullptr)
            {
                std::cerr << "tessarune-soak: the plug-in has no parameter " << ParameterIds::all[p] << "\n";
                return false;
            }

            parameter->addListener (&hostListener);
            instance->parameters[p] = parameter;
        }

        // Targets of their own per instance, so the station's last value for an address belongs to
        // exactly one instance.
        const auto n = juce::String (i + 1);

        for (int j = 0; j < 3; ++j)
            instance->targets.push_back ({ "Trk" + n + juce::String (j), "/track/" + n + juce::String (j) });

        instance->targets.push_back ({ "Stereo" + n, "/stereo/" + n });
        instance->targets.push_back ({ "Multi" + n, "/multi/" + n });
        instance->targets.push_back ({ "Bus" + n, "/bus/" + n });
        instances.push_back (std::move (instance));
    }

    return true;
}

juce::String SoakRun::targetListText (bool randomSubset)
{
    juce::StringArray pairs;

    for (auto& instance : instances)
        for (auto& target : instance->targets)
            if (! randomSubset || randomInt (0, 2) > 0)
                pairs.add (target.name + "=" + target.prefix);

    return pairs.joinIntoString (",");
}

bool SoakRun::restoreWithTarget (Instance& instance, Instance& donor, int slot, int customSet)
{
    juce::MemoryBlock block;
    donor.processor().getStateInformation (block);
    const auto state = PluginState::fromHostState (block);

    if (state == nullptr)
    {
        ++totals.restoreFailures;
        failures.push_back ("instance " + juce::String (donor.index + 1) + " saved a state that does not hold the plug-in's XML");
        return false;
    }

    const auto& target = instance.targets[(size_t) slot];
    auto& xml = *state;
    xml.setAttribute ("oscPrefix", target.prefix);
    xml.setAttribute ("targetName", target.name);

    for (int c = 0; c < ParameterIds::numCustom; ++c)
    {
        const auto& setting = customSets[customSet][c];
        const auto name = "custom" + juce::String (c + 1);
        xml.setAttribute (name + "Address", setting.address);
        xml.setAttribute (name + "Min", setting.minimum);
        xml.setAttribute (name + "Max", setting.maximum);
    }

    const auto wrapped = PluginState::replaceInHostState (block, xml);
    instance.processor().setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    instance.targetSlot = slot;
    instance.customSet = customSet;

    // The restore must hold: the next save names the new target and the new custom settings.
    juce::MemoryBlock after;
    instance.processor().getStateInformation (after);
    const auto check = PluginState::fromHostState (after);

    if (check == nullptr
        || check->getStringAttribute ("oscPrefix") != target.prefix
        || check->getStringAttribute ("custom1Address") != customSets[customSet][0].address)
    {
        ++totals.restoreFailures;
        failures.push_back ("instance " + juce::String (instance.index + 1) + " did not take the restored target " + target.prefix);
        return false;
    }

    return true;
}

void SoakRun::setInitialTargets()
{
    for (auto& instance : instances)
        restoreWithTarget (*instance, *instance, 0, 0);
}

void SoakRun::roundTrip (Instance& instance)
{
    juce::MemoryBlock block;
    instance.processor().getStateInformation (block);
    instance.processor().setStateInformation (block.getData(), (int) block.getSize());
    ++totals.roundTrips;
}

//==============================================================================
void SoakRun::sendToStation (Instance& instance, const juce::String& action)
{
    // Addressed to the one plug-in that announced this target, when the station knows it.
    const auto identifier = stationRecord.identifierOf (instance.target().prefix.toStdString());
    const auto verbEnd = action.indexOfChar (' ');
    const auto line = identifier.empty() ? action
                                         : action.substring (0, verbEnd) + " @" + juce::String (identifier) + action.substring (verbEnd);
    station->send (line.toStdString());
}

juce::String SoakRun::stationLine (Instance& instance, bool inRange, int parameter)
{
    const auto& prefix = instance.target().prefix;
    const auto p = (size_t) parameter;

    if (parameter == muteIndex)
    {
        if (inRange)
            return "value " + prefix + "/mute f " + (instance.parameters[p]->getValue() >= 0.5f ? "0" : "1");

        static const char* const choices[] { "f 1", "f 0", "i 1", "f 0.5" };
        return "value " + prefix + "/mute " + choices[randomInt (0, 3)];
    }

    if (parameter >= firstCustomIndex)
    {
        const auto c = parameter - firstCustomIndex;

        if (randomInt (0, 1) == 0)
            return "value " + prefix + "/custom" + juce::String (c + 1) + " f " + valueText (randomDouble (0.0, 1.0));

        const auto& setting = customSets[instance.customSet][c];
        const auto low = std::min (setting.minimum, setting.maximum), high = std::max (setting.minimum, setting.maximum);
        const auto margin = inRange ? 0.0 : 0.1 * (high - low);
        return "value " + prefix + setting.address + " f " + valueText (randomDouble (low - margin, high + margin));
    }

    const auto& range = ranges[p];
    const auto margin = inRange ? 0.0 : 0.1 * (range.maximum - range.minimum);
    const auto value = randomDouble (range.minimum - margin, range.maximum + margin);
    const auto asInt = ! inRange && randomInt (0, 6) == 0;
    return "value " + prefix + "/" + ParameterIds::all[p] + (asInt ? " i " + juce::String (std::lround (value))
                                                                    : " f " + valueText (value));
}

void SoakRun::flood (double t)
{
    // About 60 station actions a second spread over the instances, with bursts of a few hundred
    // values at one instance now and then.
    floodCredit += 60.0 * 0.02;

    while (floodCredit >= 1.0)
    {
        floodCredit -= 1.0;
        auto& instance = *instances[(size_t) randomInt (0, (int) instances.size() - 1)];
        const auto parameter = randomInt (0, numParameters - 1);

        if (randomInt (0, 9) == 0)
        {
            const auto address = instance.target().prefix + "/" + ParameterIds::all[(size_t) parameter];
            sendToStation (instance, "touch " + address + " 1");

            if (randomInt (0, 19) == 0)
                sendToStation (instance, "touch " + address + " 1");

            pendingLines.push_back ({ t + randomDouble (0.1, 1.5), instance.index, "touch " + address + " 0" });
            ++totals.touches;
        }
        else
        {
            sendToStation (instance, stationLine (instance, false, parameter));
            ++totals.stationValues;
        }
    }

    if (t >= nextBurst)
    {
        auto& instance = *instances[(size_t) randomInt (0, (int) instances.size() - 1)];
        const auto count = randomInt (200, 400);

        for (int i = 0; i < count; ++i)
            sendToStation (instance, stationLine (instance, false, randomInt (0, numParameters - 1)));

        totals.stationValues += count;
        ++totals.bursts;
        nextBurst = t + randomDouble (8.0, 16.0);
    }

    for (auto it = pendingLines.begin(); it != pendingLines.end();)
    {
        if (it->at <= t)
        {
            sendToStation (*instances[(size_t) it->instance], it->action);
            it = pendingLines.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void SoakRun::startOutage (double t)
{
    static constexpr Outage cycle[] { Outage::silentLong, Outage::killed, Outage::silentShort };
    const auto kind = cycle[outageCycle % 3];
    // The last pong can come up to a second before a silence starts and the first after it up to
    // a second after it ends, so a short silence keeps 1 s clear of the 5 s time-out even then.
    const auto length = kind == Outage::silentShort ? randomDouble (1.0, 2.0) : randomDouble (7.0, 10.0);

    if (t + length + 4.0 > mainEnd)
    {
        nextOutageAt = mainEnd;
        return;
    }

    ++outageCycle;
    outage = kind;
    outageEnds = t + length;

    if (kind == Outage::killed)
    {
        station->kill();
        ++totals.killedOutages;
    }
    else
    {
        station->send ("silent");
        ++(kind == Outage::silentShort ? totals.blips : totals.silentOutages);
    }
}

void SoakRun::endOutage()
{
    if (outage == Outage::killed)
    {
        std::string error;

        if (! startStation (error))
            failures.push_back ("the station could not be started again: " + juce::String (error));
    }
    else if (outage != Outage::none)
    {
        station->send ("resume");
    }

    outage = Outage::none;
    nextOutageAt = now() + randomDouble (12.0, 25.0);
}

void SoakRun::openEditor (Instance& instance, double t)
{
    if (instance.editor != nullptr)
        return;

    auto* editor = instance.processor().createEditorIfNeeded();

    if (editor == nullptr)
    {
        ++totals.editorFailures;
        return;
    }

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    instance.editor = editor;
    instance.editorClosesAt = t + randomDouble (1.0, 3.0);
    ++totals.editorOpens;
}

void SoakRun::closeEditor (Instance& instance)
{
    if (instance.editor == nullptr)
        return;

    // The host owns the editor it asked for; deleting it tells the plug-in that it is gone.
    delete instance.editor;
    instance.editor = nullptr;
    ++totals.editorCloses;
}

void SoakRun::sampleMemory (double t)
{
    const auto rss = residentMegabytes();
    totals.rssPeak = std::max (totals.rssPeak, rss);

    // Taken with every editor closed, as the end figure is, so an open window does not hide growth.
    const auto editorOpen = std::any_of (instances.begin(), instances.end(), [] (const auto& i) { return i->editor != nullptr; });

    if (totals.rssWarm < 0.0 && t >= warmUp && ! editorOpen)
        totals.rssWarm = rss;
}

void SoakRun::printProgress (double t)
{
    const auto counts = stationRecord.counts();
    std::cout << "[" << minutesAndSeconds (t) << "] linked " << stationRecord.linkedCount() << "/" << instances.size()
              << ", automation " << audio->changes() << ", station sent " << totals.stationValues + totals.touches
              << " received " << counts.parameterMessages << ", drops " << counts.drops << " relinks " << counts.relinks
              << ", state " << totals.targetChanges + totals.roundTrips << ", editor " << totals.editorOpens
              << ", rss " << megabytes (residentMegabytes()) << std::endl;
}

void SoakRun::tick (double t)
{
    std::string reason;

    if (outage != Outage::killed && station->endedOnItsOwn (reason))
    {
        failures.push_back ("the station simulator ended on its own (" + juce::String (reason) + ")");
        std::string error;
        startStation (error);
    }

    if (outage != Outage::killed)
        flood (t);

    if (outage == Outage::none && t >= nextOutageAt)
        startOutage (t);
    else if (outage != Outage::none && t >= outageEnds)
        endOutage();

    if (t >= nextTargetChange)
    {
        auto& instance = *instances[(size_t) randomInt (0, (int) instances.size() - 1)];
        const auto crossInstance = instances.size() > 1 && randomInt (0, 2) == 0;
        auto* donor = instance.index == 0 ? instances.back().get() : instances[(size_t) instance.index - 1].get();
        const auto slot = (instance.targetSlot + randomInt (1, (int) instance.targets.size() - 1)) % (int) instance.targets.size();

        if (restoreWithTarget (instance, crossInstance ? *donor : instance, slot, randomInt (0, 1)))
        {
            ++totals.targetChanges;

            if (crossInstance)
                ++totals.crossInstanceRestores;
        }

        nextTargetChange = t + randomDouble (2.0, 6.0);
    }

    if (t >= nextRoundTrip)
    {
        roundTrip (*instances[(size_t) randomInt (0, (int) instances.size() - 1)]);
        nextRoundTrip = t + randomDouble (1.0, 4.0);
    }

    if (t >= nextTargetList && outage != Outage::killed)
    {
        station->send (("targets " + targetListText (true)).toStdString());
        ++totals.targetLists;
        nextTargetList = t + randomDouble (10.0, 20.0);
    }

    if (editorAvailable)
    {
        for (auto& instance : instances)
            if (instance->editor != nullptr && t >= instance->editorClosesAt)
                closeEditor (*instance);

        if (t >= nextEditor)
        {
            // Now and then every window at once, as when a user opens a whole session's plug-ins.
            if (randomInt (0, 3) == 0)
                for (auto& instance : instances)
                    openEditor (*instance, t);
            else
                openEditor (*instances[(size_t) randomInt (0, (int) instances.size() - 1)], t);

            nextEditor = t + randomDouble (4.0, 10.0);
        }
    }

    if (t >= nextMemorySample)
    {
        sampleMemory (t);
        nextMemorySample = t + 1.0;
    }

    if (t >= nextProgress)
    {
        printProgress (t);
        nextProgress = t + std::clamp (duration / 20.0, 10.0, 60.0);
    }
}

//==============================================================================
bool SoakRun::waitUntilReady (double timeoutSeconds)
{
    const auto deadline = now() + timeoutSeconds;

    while (now() < deadline)
    {
        auto ready = stationRecord.linkedCount() == (int) instances.size();

        for (auto& instance : instances)
            ready = ready && ! stationRecord.identifierOf (instance->target().prefix.toStdString()).empty();

        if (ready)
            return true;

        pump (0.05);
    }

    return false;
}

void SoakRun::finalRound()
{
    // The host's changes first, then the station's, each left to settle, so that every parameter
    // of every instance changes once more while linked and in a known order.
    std::vector<std::array<bool, numParameters>> fromHost (instances.size());

    for (auto& instance : instances)
    {
        for (size_t p = 0; p < (size_t) numParameters; ++p)
        {
            fromHost[(size_t) instance->index][p] = randomInt (0, 1) == 0;

            if (fromHost[(size_t) instance->index][p])
            {
                const auto current = instance->parameters[p]->getValue();
                const auto value = (int) p == muteIndex ? (current >= 0.5f ? 0.0f : 1.0f) : (float) randomDouble (0.05, 0.95);
                audio->force ((size_t) instance->index, p, value);
            }
        }
    }

    const auto appliedBy = now() + 5.0;

    while (! audio->forcedValuesApplied() && now() < appliedBy)
        pump (0.02);

    pump (1.5);

    for (auto& instance : instances)
        for (int p = 0; p < numParameters; ++p)
            if (! fromHost[(size_t) instance->index][(size_t) p])
                sendToStation (*instance, stationLine (*instance, true, p));

    pump (3.0);
}

void SoakRun::checkValues()
{
    int compared = 0, hostCompared = 0;
    juce::StringArray mismatches, hostMismatches;

    for (auto& instance : instances)
    {
        juce::MemoryBlock block;
        instance->processor().getStateInformation (block);
        const auto state = PluginState::fromHostState (block);
        const auto name = "instance " + juce::String (instance->index + 1);

        if (state == nullptr)
        {
            mismatches.add (name + ": the saved state does not hold the plug-in's XML");
            continue;
        }

        const auto& xml = *state;
        const auto prefix = xml.getStringAttribute ("oscPrefix");

        if (prefix != instance->target().prefix)
            mismatches.add (name + ": target " + prefix.quoted() + ", expected " + instance->target().prefix.quoted());

        for (size_t p = 0; p < (size_t) numParameters; ++p)
        {
            const juce::String id (ParameterIds::all[p]);
            const auto value = PluginState::parameterValue (xml, id);
            const auto isCustom = (int) p >= firstCustomIndex;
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
            const auto& range = ranges[p];
            const auto normalised = (value - range.minimum) / (range.maximum - range.minimum);
            const auto hostValue = (double) instance->parameters[p]->getValue();
            const auto hostTolerance = isCustom ? customStep / 2.0 + 1.0e-6 : 1.0e-4;
            ++hostCompared;

            if (std::abs (hostValue - normalised) > hostTolerance)
                hostMismatches.add (name + " " + id + ": host " + valueText (hostValue) + ", plug-in " + valueText (normalised));

            if (! stationRecord.lastValue (address.toStdString(), atStation))
            {
                mismatches.add (name + " " + address + ": the station never received a value (plug-in " + valueText (value) + ")");
                continue;
            }

            bool equal = false;
            double expected = value;

            if ((int) p == muteIndex)
            {
                expected = value >= 0.5 ? 1.0 : 0.0;
                equal = atStation.isInt && atStation.intValue == (int) expected;
            }
            else
            {
                if (isCustom)
                {
                    const auto minimum = xml.getDoubleAttribute (id + "Min");
                    const auto maximum = xml.getDoubleAttribute (id + "Max");
                    expected = (double) (float) (minimum + (maximum - minimum) * value);
                }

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

    const auto listed = [] (const juce::StringArray& lines)
    {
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

void SoakRun::checkStateRoundTrip()
{
    juce::StringArray differences;

    for (auto& instance : instances)
    {
        juce::MemoryBlock first, second;
        instance->processor().getStateInformation (first);
        instance->processor().setStateInformation (first.getData(), (int) first.getSize());
        instance->processor().getStateInformation (second);
        const auto before = PluginState::fromHostState (first), after = PluginState::fromHostState (second);

        if (before == nullptr || after == nullptr
            || before->toString (juce::XmlElement::TextFormat().singleLine())
                   != after->toString (juce::XmlElement::TextFormat().singleLine()))
            differences.add ("instance " + juce::String (instance->index + 1));
    }

    const auto total = totals.targetChanges + totals.roundTrips + (int) instances.size();
    checks.push_back ({ differences.isEmpty() && totals.restoreFailures == 0, "state",
                        juce::String (total) + " restores through the VST3 boundary, " + juce::String (totals.restoreFailures)
                            + " not taken; a final save, restore and save gives the same state"
                            + (differences.isEmpty() ? juce::String() : " except for " + differences.joinIntoString (", ")) });
}

void SoakRun::teardown()
{
    for (auto& instance : instances)
        closeEditor (*instance);

    if (audio != nullptr)
        audio->stop();

    audio.reset();

    for (auto& instance : instances)
        for (auto* parameter : instance->parameters)
            if (parameter != nullptr)
                parameter->removeListener (&hostListener);

    instances.clear();

    if (station != nullptr)
        station->stop();
}

//==============================================================================
int SoakRun::run()
{
    JUCE_ASSERT_MESSAGE_THREAD
    startMs = juce::Time::getMillisecondCounterHiRes();
    if (! options.stationLogCopy.empty())
        stationLogCopy.open (options.stationLogCopy, std::ios::trunc);

    station = std::make_unique<testbench::StationProcess> (options.stationSim, [this] (const std::string& line)
    {
        stationRecord.consume (line);

        if (stationLogCopy.is_open())
            stationLogCopy << line << '\n';
    });

    std::cout << "tessarune-soak: " << options.instances << " instances of " << options.bundle.getFullPathName()
              << " for " << minutesAndSeconds (duration) << " (seed " << options.seed << ")" << std::endl;

    if (! loadInstances())
        return 1;

    totals.rssStart = residentMegabytes();
    const auto hasDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    const auto hasEditor = instances.front()->processor().hasEditor();
    editorAvailable = hasDisplay && hasEditor;

    if (editorAvailable)
        testbench::installHostLikeXErrorHandler();
    editorNote = ! hasEditor ? "the plug-in reports no editor" : (! hasDisplay ? "no display (DISPLAY unset)" : "");

    std::string error;

    if (! startStation (error))
    {
        std::cerr << "tessarune-soak: cannot start the station simulator " << options.stationSim << ": " << error << "\n";
        return 1;
    }

    setInitialTargets();

    std::vector<testbench::HostedPlugin*> plugins;
    std::vector<std::array<juce::AudioProcessorParameter*, numParameters>> parameters;

    for (auto& instance : instances)
    {
        plugins.push_back (instance->plugin.get());
        parameters.push_back (instance->parameters);
    }

    audio = std::make_unique<HostAudio> (plugins, parameters, options.seed);
    audio->start();

    nextOutageAt = randomDouble (15.0, 25.0);
    nextTargetChange = randomDouble (2.0, 5.0);
    nextRoundTrip = randomDouble (1.0, 3.0);
    nextTargetList = randomDouble (5.0, 10.0);
    nextBurst = randomDouble (5.0, 10.0);
    nextEditor = 2.0;

    for (auto t = now(); t < mainEnd; t = now())
    {
        pump (0.02);
        tick (now());
    }

    // Final settle: quiet, the station back and answering, every instance linked and announced.
    audio->setAutomationEnabled (false);

    for (auto& line : pendingLines)
        sendToStation (*instances[(size_t) line.instance], line.action);

    pendingLines.clear();

    if (outage != Outage::none)
        endOutage();

    for (auto& instance : instances)
        closeEditor (*instance);

    pump (1.0);
    const auto settleStart = now();
    const auto ready = waitUntilReady (30.0);
    totals.readyAfter = now() - settleStart;
    pump (1.0);
    finalRound();

    // Outages longer than the 5 s time-out must drop every instance once, and each must come
    // back; short silences must drop none.
    const auto counts = stationRecord.counts();
    const auto expectedDrops = (long long) instances.size() * (totals.silentOutages + totals.killedOutages);
    checks.push_back ({ ready && counts.drops == expectedDrops && counts.relinks == counts.drops, "links",
                        juce::String (stationRecord.linkedCount()) + " of " + juce::String (instances.size())
                            + " instances linked and announced at the end (after " + juce::String (totals.readyAfter, 1)
                            + " s); " + counted (counts.drops, "drop") + " (expected " + juce::String (expectedDrops) + " for "
                            + counted (totals.silentOutages + totals.killedOutages, "outage") + " over the time-out, none for "
                            + counted (totals.blips, "short silence") + "), " + counted (counts.relinks, "relink") });
    checkValues();
    checkStateRoundTrip();

    sampleMemory (now());
    totals.rssEnd = residentMegabytes();
    finishedAt = now();

    std::string reason;

    if (station->endedOnItsOwn (reason))
        failures.push_back ("the station simulator ended on its own (" + juce::String (reason) + ")");

    const auto altered = audio->alteredBlocks();
    checks.push_back ({ altered == 0, "audio",
                        juce::String (audio->blocks() * (long long) instances.size() - altered) + " of "
                            + juce::String (audio->blocks() * (long long) instances.size()) + " blocks passed through unchanged" });

    const auto growth = totals.rssEnd - totals.rssWarm;
    checks.push_back ({ totals.rssWarm >= 0.0 && growth < options.rssBoundMb, "memory",
                        "resident memory grew " + megabytes (growth) + " from the end of warm-up to the end (bound "
                            + megabytes (options.rssBoundMb) + ")" });

    checks.push_back ({ failures.empty(), "no errors during the run",
                        failures.empty() ? juce::String ("none") : juce::String (failures.size()) + ": " + failures.front() });

    printSummary();

    // Torn down here, not in the destructor, so that a crash on the way out still counts.
    teardown();
    std::cout << "PASS  no crash: the run finished, every instance and the station shut down cleanly" << std::endl;

    const auto passed = std::all_of (checks.begin(), checks.end(), [] (const Check& c) { return c.passed; });
    std::cout << "verdict: " << (passed ? "PASS" : "FAIL") << std::endl;
    return passed ? 0 : 1;
}

void SoakRun::printSummary()
{
    const auto counts = stationRecord.counts();
    const auto n = (long long) instances.size();

    std::cout << "\n== tessarune-soak summary ==\n"
              << "  instances          " << n << " (VST3 through JUCE's host, stereo, " << HostAudio::blockSize << " samples at "
              << (int) HostAudio::sampleRate << " Hz)\n"
              << "  duration           " << minutesAndSeconds (finishedAt) << " of " << minutesAndSeconds (duration)
              << " asked; warm-up " << minutesAndSeconds (warmUp) << ", then the final settle and checks took "
              << minutesAndSeconds (finishedAt - mainEnd) << "\n"
              << "  audio              " << audio->blocks() << " blocks per instance, " << audio->lateBlocks() << " late\n"
              << "  automation         " << audio->changes() << " parameter changes from the audio thread\n"
              << "  station sent       " << totals.stationValues << " values (" << totals.bursts << " bursts), "
              << totals.touches << " touches, " << totals.targetLists << " target lists; "
              << counts.valuesSent << " datagrams left the station, " << station->droppedLines() << " actions dropped\n"
              << "  station received   " << counts.parameterMessages << " parameter values, " << counts.targetAnnouncements
              << " target announcements, " << counts.pings << " pings\n"
              << "  host saw           " << hostListener.edits.load() << " edits from the plug-ins, "
              << hostListener.gestureBegins.load() << " gesture begins, " << hostListener.gestureEnds.load() << " ends\n"
              << "  links              " << counts.firstLinks << " first links, " << counts.drops << " dropped, "
              << counts.relinks << " relinked; outages: " << totals.silentOutages << " silent, " << totals.killedOutages
              << " killed, " << totals.blips << " short silences\n"
              << "  state round trips  " << totals.targetChanges << " target changes (" << totals.crossInstanceRestores
              << " with another instance's state), " << totals.roundTrips << " plain save and restore\n"
              << "  editor             " << totals.editorOpens << " opened, " << totals.editorCloses << " closed"
              << (editorNote.isNotEmpty() ? " (" + editorNote + ")" : juce::String())
              << (totals.editorFailures > 0 ? ", " + juce::String (totals.editorFailures) + " failed to open" : juce::String())
              << (editorAvailable ? ", " + juce::String (testbench::countIgnoredXErrors()) + " X errors ignored" : juce::String()) << "\n"
              << "  memory (RSS)       " << megabytes (totals.rssStart) << " after loading, " << megabytes (totals.rssWarm)
              << " after warm-up, " << megabytes (totals.rssEnd) << " at the end, peak " << megabytes (totals.rssPeak) << "\n"
              << "  station problems   " << counts.problems
              << (counts.problems > 0 ? " (last: " + juce::String (counts.lastProblem) + ")" : juce::String()) << "\n\n";

    for (const auto& check : checks)
        std::cout << (check.passed ? "PASS  " : "FAIL  ") << check.name << ": " << check.detail << "\n";

    for (size_t i = 1; i < failures.size() && i < 10; ++i)
        std::cout << "        also: " << failures[i] << "\n";

    std::cout << std::flush;
}
} // namespace tessarune::soak
