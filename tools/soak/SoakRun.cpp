/*
 * Runs one soak in this process. loadInstances hosts the plug-ins, the station simulator is
 * started with every instance's targets, each instance is restored onto its first target, and
 * HostAudio starts automating. The main loop pumps the message loop for 20 ms and then calls tick
 * until mainEnd. tick drives the station's faults, target changes, state round trips, editor
 * windows, memory samples and progress lines, each from its own next-time field. Then automation
 * stops, the station settles, windows close, and SoakChecks runs in a fixed order. Every random
 * choice here is drawn from SoakState's one seeded sequence.
 */
#include "SoakRun.h"

#include "testbench/HostLayouts.h"
#include "testbench/PluginState.h"
#include "testbench/XErrorHandler.h"

#include <algorithm>
#include <iostream>

namespace tessarune::soak
{
namespace PluginState = testbench::PluginState;

// faults takes state by reference; that works because state is declared before faults and so is
// built first.
SoakRun::SoakRun (const SoakOptions& options) : state (options), faults (state)
{
}

SoakRun::~SoakRun()
{
    // Covers a run() that returned early. After a full run the instance list is empty and audio is
    // null, so only faults.stop is repeated.
    teardown();
}

//==============================================================================
bool SoakRun::loadInstances()
{
    // Looked up once; if it is null, the first instance's load stops the run.
    const auto* stereo = testbench::findNamedLayout ("stereo");

    for (int i = 0; i < state.options.instances; ++i)
    {
        auto instance = std::make_unique<SoakInstance>();
        instance->index = i;
        juce::String error;
        // On a failed load the run ends, but instances loaded before it stay in state and are torn
        // down by the destructor.
        instance->plugin = testbench::HostedPlugin::load (state.options.bundle, error);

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

        // Every instance is prepared at HostAudio's fixed rate and block size before any parameter
        // is touched.
        instance->plugin->prepare (HostAudio::sampleRate, HostAudio::blockSize);

        for (size_t p = 0; p < (size_t) SoakParameters::count; ++p)
        {
            // Looked up by ID in ParameterIds::all order, so parameters[p] matches the host index
            // p that SoakParameters and the station lines use.
            auto* parameter = instance->plugin->findParameter (ParameterIds::all[p]);

            if (parameter == nullptr)
            {
                std::cerr << "tessarune-soak: the plug-in has no parameter " << ParameterIds::all[p] << "\n";
                return false;
            }

            // Every parameter of every instance reports to the one shared hostListener; teardown
            // removes these listeners again.
            parameter->addListener (&state.hostListener);
            instance->parameters[p] = parameter;
        }

        // The ranges as the plug-in itself writes them; every instance has the same.
        if (i == 0)
            state.ranges = SoakParameters::readRanges (instance->parameters);

        // Targets of their own per instance, so the station's last value for an address belongs to
        // exactly one instance.
        const auto n = juce::String (i + 1);

        // Example: instance i = 1 gives n = "2", so the targets are Trk20, Trk21, Trk22 at
        // /track/20../track/22, then Stereo2, Multi2 and Bus2, six in all; slot 0 is Trk20.
        for (int j = 0; j < 3; ++j)
            instance->targets.push_back ({ "Trk" + n + juce::String (j), "/track/" + n + juce::String (j) });

        instance->targets.push_back ({ "Stereo" + n, "/stereo/" + n });
        instance->targets.push_back ({ "Multi" + n, "/multi/" + n });
        instance->targets.push_back ({ "Bus" + n, "/bus/" + n });
        // An instance joins the state only once its load, layout, parameters and targets have all
        // succeeded.
        state.instances.push_back (std::move (instance));
    }

    return true;
}

// Saves the donor's state, rewrites the target and the custom settings in the plug-in's XML, loads
// the result into the instance, then saves again to confirm. The donor is either the instance
// itself or another instance; a false return has already been counted and described in
// state.failures.
bool SoakRun::restoreWithTarget (SoakInstance& instance, SoakInstance& donor, int slot, int customSet)
{
    juce::MemoryBlock block;
    donor.processor().getStateInformation (block);
    const auto document = PluginState::fromHostState (block);

    if (document == nullptr)
    {
        ++state.totals.restoreFailures;
        state.failures.push_back ("instance " + juce::String (donor.index + 1) + " saved a state that does not hold the plug-in's XML");
        return false;
    }

    // slot indexes the instance's own six targets, so it must lie in 0..5.
    const auto& target = instance.targets[(size_t) slot];
    auto& xml = *document;
    xml.setAttribute ("oscPrefix", target.prefix);
    xml.setAttribute ("targetName", target.name);

    // customSet picks row 0 or 1 of customSets; for c = 0 the attributes are custom1Address,
    // custom1Min and custom1Max.
    for (int c = 0; c < ParameterIds::numCustom; ++c)
    {
        const auto& setting = SoakParameters::customSets[customSet][c];
        const auto name = "custom" + juce::String (c + 1);
        xml.setAttribute (name + "Address", setting.address);
        xml.setAttribute (name + "Min", setting.minimum);
        xml.setAttribute (name + "Max", setting.maximum);
    }

    // The donor's block supplies the host-state wrapping around the edited XML.
    const auto wrapped = PluginState::replaceInHostState (block, xml);
    instance.processor().setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    // Recorded before the check below, so even after a failed check the instance's slot and custom
    // set point at what was asked for, and the station lines follow them.
    instance.targetSlot = slot;
    instance.customSet = customSet;

    // The restore must hold: the next save names the new target and the new custom settings.
    juce::MemoryBlock after;
    instance.processor().getStateInformation (after);
    const auto check = PluginState::fromHostState (after);

    // Only the prefix and the first custom address are compared as proof that the restore took.
    if (check == nullptr
        || check->getStringAttribute ("oscPrefix") != target.prefix
        || check->getStringAttribute ("custom1Address") != SoakParameters::customSets[customSet][0].address)
    {
        ++state.totals.restoreFailures;
        state.failures.push_back ("instance " + juce::String (instance.index + 1) + " did not take the restored target " + target.prefix);
        return false;
    }

    return true;
}

// Each instance restores its own state onto target slot 0 and custom set 0; failures are counted
// like any other restore.
void SoakRun::setInitialTargets()
{
    for (auto& instance : state.instances)
        restoreWithTarget (*instance, *instance, 0, 0);
}

// A plain save and reload of the instance's own state, with no XML edited; it only counts toward
// the totals.
void SoakRun::roundTrip (SoakInstance& instance)
{
    juce::MemoryBlock block;
    instance.processor().getStateInformation (block);
    instance.processor().setStateInformation (block.getData(), (int) block.getSize());
    ++state.totals.roundTrips;
}

// At most one window per instance; an open one stays until editorClosesAt.
void SoakRun::openEditor (SoakInstance& instance, double t)
{
    if (instance.editor != nullptr)
        return;

    // A null editor is counted as a failure and no close time is set.
    auto* opened = instance.processor().createEditorIfNeeded();

    if (opened == nullptr)
    {
        ++state.totals.editorFailures;
        return;
    }

    // Added as a top-level window with a title bar, as a host shows a plug-in window.
    opened->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    opened->setVisible (true);
    instance.editor = opened;
    // Each window stays open for 1 to 3 seconds.
    instance.editorClosesAt = t + state.randomDouble (1.0, 3.0);
    ++state.totals.editorOpens;
}

void SoakRun::closeEditor (SoakInstance& instance)
{
    if (instance.editor == nullptr)
        return;

    // The host owns the editor it asked for; deleting it tells the plug-in that it is gone.
    delete instance.editor;
    instance.editor = nullptr;
    ++state.totals.editorCloses;
}

void SoakRun::sampleMemory (double t)
{
    // The peak is kept from every sample, open windows included.
    const auto rss = residentMegabytes();
    state.totals.rssPeak = std::max (state.totals.rssPeak, rss);

    // Taken with every editor closed, as the end figure is, so an open window does not hide growth.
    const auto editorOpen = std::any_of (state.instances.begin(), state.instances.end(), [] (const auto& i) { return i->editor != nullptr; });

    // rssWarm starts at -1, so only the first sample after warmUp taken with no window open sets
    // it.
    if (state.totals.rssWarm < 0.0 && t >= state.warmUp && ! editorOpen)
        state.totals.rssWarm = rss;
}

void SoakRun::printProgress (double t)
{
    // Station counts come from the fault record; the state count adds target changes and round
    // trips together.
    const auto counts = faults.getRecord().counts();
    std::cout << "[" << minutesAndSeconds (t) << "] linked " << faults.getRecord().linkedCount() << "/" << state.instances.size()
              << ", automation " << audio->changes() << ", station sent " << state.totals.stationValues + state.totals.touches
              << " received " << counts.parameterMessages << ", drops " << counts.drops << " relinks " << counts.relinks
              << ", state " << state.totals.targetChanges + state.totals.roundTrips << ", editor " << state.totals.editorOpens
              << ", rss " << megabytes (residentMegabytes()) << std::endl;
}

// Called once per pass of the main loop, about every 20 ms, with seconds since the run started.
void SoakRun::tick (double t)
{
    faults.tick (t);

    if (t >= nextTargetChange)
    {
        // A cross-instance restore happens one time in three when there is more than one instance.
        // The donor is the previous instance, wrapping round; with four instances, instance 0's
        // donor is instance 3.
        auto& instance = *state.instances[(size_t) state.randomInt (0, (int) state.instances.size() - 1)];
        const auto crossInstance = state.instances.size() > 1 && state.randomInt (0, 2) == 0;
        auto* donor = instance.index == 0 ? state.instances.back().get() : state.instances[(size_t) instance.index - 1].get();
        // Adding 1..size-1 guarantees a slot other than the current one; with six targets, slot 5
        // plus 3 gives 8 % 6 = 2.
        const auto slot = (instance.targetSlot + state.randomInt (1, (int) instance.targets.size() - 1)) % (int) instance.targets.size();

        if (restoreWithTarget (instance, crossInstance ? *donor : instance, slot, state.randomInt (0, 1)))
        {
            ++state.totals.targetChanges;

            if (crossInstance)
                ++state.totals.crossInstanceRestores;
        }

        // The next change is 2 to 6 seconds away, whether or not this restore held.
        nextTargetChange = t + state.randomDouble (2.0, 6.0);
    }

    if (t >= nextRoundTrip)
    {
        roundTrip (*state.instances[(size_t) state.randomInt (0, (int) state.instances.size() - 1)]);
        nextRoundTrip = t + state.randomDouble (1.0, 4.0);
    }

    // Window work only happens when run() found both a display and a plug-in editor.
    if (editor.available)
    {
        for (auto& instance : state.instances)
            if (instance->editor != nullptr && t >= instance->editorClosesAt)
                closeEditor (*instance);

        // Due windows close before new ones open; openEditor skips an instance whose window is
        // still open.
        if (t >= nextEditor)
        {
            // Now and then every window at once, as when a user opens a whole session's plug-ins.
            if (state.randomInt (0, 3) == 0)
                for (auto& instance : state.instances)
                    openEditor (*instance, t);
            else
                openEditor (*state.instances[(size_t) state.randomInt (0, (int) state.instances.size() - 1)], t);

            nextEditor = t + state.randomDouble (4.0, 10.0);
        }
    }

    if (t >= nextMemorySample)
    {
        sampleMemory (t);
        // One memory sample a second.
        nextMemorySample = t + 1.0;
    }

    if (t >= nextProgress)
    {
        printProgress (t);
        // A 10-minute run prints every 600 / 20 = 30 s; a 2-minute run gives 6 s, raised to 10.
        // nextProgress starts at 0, so the first tick prints at once.
        nextProgress = t + std::clamp (state.duration / 20.0, 10.0, 60.0);
    }
}

void SoakRun::teardown()
{
    // Windows close first, while the plug-ins that own them still exist.
    for (auto& instance : state.instances)
        closeEditor (*instance);

    // HostAudio was given raw pointers to the plug-ins and their parameters, so it is stopped and
    // destroyed before the instances that own them.
    if (audio != nullptr)
        audio->stop();

    audio.reset();

    // Listeners are removed before the instances, and with them the parameters, are destroyed.
    for (auto& instance : state.instances)
        for (auto* parameter : instance->parameters)
            if (parameter != nullptr)
                parameter->removeListener (&state.hostListener);

    // Clearing the list destroys the hosted plug-ins; the station process is stopped last.
    state.instances.clear();
    faults.stop();
}

//==============================================================================
int SoakRun::run()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::cout << "tessarune-soak: " << state.options.instances << " instances of " << state.options.bundle.getFullPathName()
              << " for " << minutesAndSeconds (state.duration) << " (seed " << state.options.seed << ")" << std::endl;

    // A failed load returns 1; the destructor tears down whatever was loaded.
    if (! loadInstances())
        return 1;

    state.totals.rssStart = residentMegabytes();
    // Windows need a set DISPLAY and a plug-in editor; the editor is checked on the first
    // instance, since every instance hosts the same bundle.
    const auto hasDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    const auto hasEditor = state.instances.front()->processor().hasEditor();
    editor.available = hasDisplay && hasEditor;

    if (editor.available)
        testbench::installHostLikeXErrorHandler();

    // The note stays empty when windows can be tested.
    editor.note = ! hasEditor ? "the plug-in reports no editor" : (! hasDisplay ? "no display (DISPLAY unset)" : "");

    std::string error;

    // start passes every instance's targets to the simulator, so it must follow loadInstances;
    // failing to start ends the run with 1.
    if (! faults.start (error))
    {
        std::cerr << "tessarune-soak: cannot start the station simulator " << state.options.stationSim << ": " << error << "\n";
        return 1;
    }

    // Targets are restored only once the station is running.
    setInitialTargets();

    // Flat copies of each instance's plug-in and parameter pointers, in instance order, for
    // HostAudio.
    std::vector<testbench::HostedPlugin*> plugins;
    std::vector<std::array<juce::AudioProcessorParameter*, SoakParameters::count>> parameters;

    for (auto& instance : state.instances)
    {
        plugins.push_back (instance->plugin.get());
        parameters.push_back (instance->parameters);
    }

    audio = std::make_unique<HostAudio> (plugins, parameters, state.options.seed);
    audio->start();

    // First event times are in seconds from the run's start; nextProgress and nextMemorySample
    // stay 0, so the first tick does both.
    faults.schedule();
    nextTargetChange = state.randomDouble (2.0, 5.0);
    nextRoundTrip = state.randomDouble (1.0, 3.0);
    nextEditor = 2.0;

    // Each pass runs the message loop for about 20 ms, then ticks with a fresh time, until
    // mainEnd, leaving the remaining time for the settle and the checks.
    for (auto t = state.now(); t < state.mainEnd; t = state.now())
    {
        state.pump (0.02);
        tick (state.now());
    }

    // Final settle: quiet, the station back and answering, every instance linked and announced.
    audio->setAutomationEnabled (false);
    // Sends every pending touch release at once and ends any outage, restarting a killed station.
    faults.settle();

    for (auto& instance : state.instances)
        closeEditor (*instance);

    SoakChecks checks (state, faults, *audio);
    // A second of quiet before the wait; readyAfter then measures the wait alone, up to the
    // 30-second time-out even when it never became ready.
    state.pump (1.0);
    const auto settleStart = state.now();
    const auto ready = checks.waitUntilReady (30.0);
    state.totals.readyAfter = state.now() - settleStart;
    state.pump (1.0);
    // The final round runs whether or not every instance became ready; checkLinks is told which.
    checks.finalRound();

    checks.checkLinks (ready);
    checks.checkValues();
    checks.checkStateRoundTrip();

    // A last sample with every window closed, so rssWarm is set even if no sample after warmUp had
    // all windows closed.
    sampleMemory (state.now());
    state.totals.rssEnd = residentMegabytes();
    // Taken before the audio, memory and error checks and the summary.
    const auto finishedAt = state.now();
    checks.checkAudioMemoryAndErrors();
    checks.printSummary (finishedAt, editor);

    // Torn down here, not in the destructor, so that a crash on the way out still counts.
    teardown();
    // Printed unconditionally once teardown has returned.
    std::cout << "PASS  no crash: the run finished, every instance and the station shut down cleanly" << std::endl;

    const auto passed = checks.allPassed();
    std::cout << "verdict: " << (passed ? "PASS" : "FAIL") << std::endl;
    return passed ? 0 : 1;
}
} // namespace tessarune::soak
