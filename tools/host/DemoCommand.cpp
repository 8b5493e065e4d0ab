#include "HostCommands.h"
#include "testbench/HostLayouts.h"
#include "testbench/HostedPlugin.h"
#include "testbench/PluginState.h"
#include "testbench/SimulatedAudioThread.h"
#include "testbench/StationLog.h"
#include "testbench/XErrorHandler.h"

#include "testbench/MessageLoop.h"

#include <atomic>
#include <cmath>

namespace tessarune::host
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

juce::String secondsSince (juce::int64 startMs)
{
    return "+" + juce::String ((double) (juce::Time::currentTimeMillis() - startMs) / 1000.0, 3) + "s";
}

//==============================================================================
/** One automated parameter: a sine between two normalised values. */
struct AutomationLane
{
    juce::AudioProcessorParameter* parameter = nullptr;
    float low = 0.0f, high = 1.0f;
    double periodSeconds = 4.0;
};

/** Per host index: true while the station holds a gesture open on the parameter. Written on the
    message thread, read on the audio thread; a plain atomic flag, so neither side waits. */
using TouchFlags = std::vector<std::atomic<bool>>;

//==============================================================================
/** The DAW's audio work on the simulated audio thread: one processBlock per block period, with
    the automation written through the host's parameter objects inside the block loop. Like a DAW
    in touch mode it leaves a parameter alone while the station's user holds it. */
class AudioThread
{
public:
    AudioThread (testbench::HostedPlugin& pluginToUse, std::vector<AutomationLane> lanesToUse, const TouchFlags& touchedToUse,
                 int blocksPerChangeToUse)
        : plugin (pluginToUse),
          lanes (std::move (lanesToUse)),
          touched (touchedToUse),
          blocksPerChange (juce::jmax (1, blocksPerChangeToUse)),
          buffer (juce::jmax (plugin.getInstance().getTotalNumInputChannels(),
                              plugin.getInstance().getTotalNumOutputChannels()),
                  blockSize)
    {
        thread.attachTransport (plugin.getInstance());
    }

    /** True on the host's audio thread. Any thread. */
    static bool isCurrentThreadTheHostAudioThread() noexcept
    {
        return testbench::SimulatedAudioThread::isCurrentThreadASimulatedAudioThread();
    }

    void start() { thread.start(); }
    void stop() { thread.stop (2000); }
    juce::String getThreadName() const { return thread.getThreadName(); }

    juce::int64 getBlocksProcessed() const noexcept { return thread.getBlocks(); }
    juce::int64 getChanges() const noexcept { return changes.load(); }

    double getLongestProcessMicroseconds() const noexcept
    {
        return 1.0e6 * juce::Time::highResolutionTicksToSeconds (longestProcessTicks.load());
    }

private:
    bool renderBlock (juce::int64 blocks)
    {
        const auto seconds = (double) blocks * blockSize / sampleRate;

        if (blocks % blocksPerChange == 0)
        {
            for (const auto& lane : lanes)
            {
                if (touched[(size_t) lane.parameter->getParameterIndex()].load())
                    continue;

                const auto phase = 0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * seconds / lane.periodSeconds);
                lane.parameter->setValueNotifyingHost (lane.low + (lane.high - lane.low) * (float) phase);
                changes.fetch_add (1);
            }
        }

        // A quiet tone, so the plug-in has audio to pass through.
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, 0.1f * (float) std::sin (0.05 * (double) (blocks * blockSize + i)));

        const auto before = juce::Time::getHighResolutionTicks();
        plugin.process (buffer, false);
        const auto elapsed = juce::Time::getHighResolutionTicks() - before;
        longestProcessTicks.store (juce::jmax (longestProcessTicks.load(), elapsed));
        return true;
    }

    testbench::HostedPlugin& plugin;
    const std::vector<AutomationLane> lanes;
    const TouchFlags& touched;
    const int blocksPerChange;
    juce::AudioBuffer<float> buffer;
    std::atomic<juce::int64> changes { 0 }, longestProcessTicks { 0 };
    testbench::SimulatedAudioThread thread { "tessarune-host audio", sampleRate, blockSize,
                                             testbench::SimulatedAudioThread::Pacing::catchUp,
                                             [this] (juce::int64 blockNumber) { return renderBlock (blockNumber); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioThread)
};

//==============================================================================
/** Prints the change gestures and the values that the plug-in reports to the host, which is
    what a DAW records while the station's user moves a control. */
class StationEditPrinter : public juce::AudioProcessorListener
{
public:
    StationEditPrinter (testbench::HostedPlugin& pluginToUse, TouchFlags& touchedToUse, juce::int64 startMsToUse)
        : plugin (pluginToUse), touched (touchedToUse), startMs (startMsToUse)
    {
    }

    /** From now on the plug-in's edits are printed; before, they are the host's own restore. Message thread. */
    void startPrinting() { printing = true; }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override
    {
        // The host's own automation lands here too, straight from setValueNotifyingHost.
        if (AudioThread::isCurrentThreadTheHostAudioThread())
            return;

        checkThread ("value", parameterIndex);

        report (parameterIndex, [this, newValue] (const juce::AudioProcessorParameter& parameter)
        {
            ++values;
            return "value " + plugin.getParameterId (parameter) + " \"" + parameter.getText (newValue, 1024) + "\" ("
                   + juce::String (newValue, 6) + ")";
        });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override
    {
        gesture (parameterIndex, true);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override
    {
        gesture (parameterIndex, false);
    }

    int getValues() const noexcept { return values; }
    int getGestures() const noexcept { return gestures; }
    int getForeignThreadCalls() const noexcept { return foreignThreadCalls.load(); }

private:
    // Each edit arrives here synchronously inside the plug-in's call to the host's component
    // handler, so this is the thread the plug-in called the host on. A VST3 host may only be
    // called on its UI thread, which in this host is the message thread.
    void checkThread (const char* what, int parameterIndex)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            return;

        ++foreignThreadCalls;
        const auto time = secondsSince (startMs);
        const auto threadName = juce::Thread::getCurrentThread() != nullptr ? juce::Thread::getCurrentThread()->getThreadName()
                                                                            : juce::String ("a thread the host does not know");
        juce::MessageManager::callAsync ([this, what, parameterIndex, time, threadName]
        {
            if (printing)
                printLine (time + " host called on a foreign thread (" + threadName + "): " + what + " #" + juce::String (parameterIndex));
        });
    }

    void gesture (int parameterIndex, bool begins)
    {
        checkThread (begins ? "gesture begin" : "gesture end", parameterIndex);

        if (juce::isPositiveAndBelow (parameterIndex, (int) touched.size()))
            touched[(size_t) parameterIndex].store (begins);

        report (parameterIndex, [this, begins] (const juce::AudioProcessorParameter& parameter)
        {
            ++gestures;
            return juce::String ("gesture ") + (begins ? "begin " : "end ") + plugin.getParameterId (parameter);
        });
    }

    // JUCE 7.0.5: until the host attaches a run loop through an open editor, a plug-in on Linux
    // runs its messages, and so its edits, on a thread of its own. The line is made and printed on
    // the host's message thread, in the order the edits came.
    template <typename Describe>
    void report (int parameterIndex, Describe&& describe)
    {
        const auto time = secondsSince (startMs);
        juce::MessageManager::callAsync ([this, parameterIndex, time, describe = std::forward<Describe> (describe)]
        {
            const auto& parameters = plugin.getParameters();

            if (printing && juce::isPositiveAndBelow (parameterIndex, parameters.size()))
                printLine (time + " " + describe (*parameters[parameterIndex]));
        });
    }

    testbench::HostedPlugin& plugin;
    TouchFlags& touched;
    const juce::int64 startMs;
    bool printing = false;
    int values = 0, gestures = 0;
    std::atomic<int> foreignThreadCalls { 0 };
};

//==============================================================================
std::optional<double> getSecondsOption (CommandLine& commandLine, const juce::String& name, double fallback, double maximum)
{
    const auto text = commandLine.getOption (name);

    if (text.isEmpty())
        return fallback;

    const auto value = text.getDoubleValue();

    if (! text.trim().containsOnly ("0123456789.") || value < 0.0 || value > maximum)
    {
        printError ("option --" + name + " needs a number of seconds from 0 to " + juce::String (maximum) + ", not \"" + text + "\"");
        return std::nullopt;
    }

    return value;
}

// The curves of the parameters that the demo moves, in their own units.
AutomationLane makeLane (juce::AudioProcessorParameter& parameter, const juce::String& id)
{
    struct Curve
    {
        const char* id;
        const char* low;
        const char* high;
        double periodSeconds;
    };

    static const Curve curves[] = {
        { "gain", "-18", "-6", 4.0 },
        { "azim", "-90", "90", 6.0 },
        { "elev", "0", "30", 5.0 },
        { "dist", "1", "4", 5.0 },
        { "x", "-2", "2", 4.0 },
        { "y", "-2", "2", 5.0 },
        { "z", "0", "1", 6.0 },
    };

    for (const auto& curve : curves)
        if (id == curve.id)
            return { &parameter, parameter.getValueForText (curve.low), parameter.getValueForText (curve.high), curve.periodSeconds };

    return { &parameter, 0.25f, 0.75f, 4.0 };
}

void printTiming (const juce::String& what, std::optional<juce::int64> fromMs, const std::optional<testbench::StationLog::Line>& to)
{
    if (fromMs.has_value() && to.has_value())
        printLine ("timing: " + what + ": " + juce::String (to->timeMs - *fromMs) + " ms");
    else
        printLine ("timing: " + what + ": not in the station's log");
}

void printTimings (const juce::File& logFile, juce::int64 constructedMs, std::optional<juce::int64> targetChosenMs,
                   const juce::String& prefix)
{
    const auto log = testbench::StationLog::read (logFile);
    const auto received = [] (const juce::String& address) {
        return [address] (const testbench::StationLog::Line& line) { return line.marker == "<-" && line.address == address; };
    };
    const auto isTarget = [] (const testbench::StationLog::Line& line) {
        return line.marker == "<-" && line.address.startsWith ("/plugin/") && line.address.endsWith ("/target");
    };

    // The station logs with whole milliseconds and the host's clock is read just after the
    // instance exists, so the figures are good to about a millisecond.
    printTiming ("construction to the first /plugin/connect at the station", constructedMs,
                 log.findFirst (constructedMs, received ("/plugin/connect")));

    const auto answer = log.findFirst (constructedMs, [] (const testbench::StationLog::Line& line) { return line.marker == "->" && line.address == "/plugin/connected"; });
    printTiming ("station's /plugin/connected to the plug-in's /target",
                 answer.has_value() ? std::optional<juce::int64> (answer->timeMs) : std::nullopt,
                 answer.has_value() ? log.findFirst (answer->timeMs, isTarget) : std::nullopt);

    if (targetChosenMs.has_value())
        printTiming ("target chosen in the host to /target \"" + prefix + "\" at the station", targetChosenMs,
                     log.findFirst (*targetChosenMs - 1, [isTarget, &prefix] (const testbench::StationLog::Line& line) { return isTarget (line) && line.rest.endsWith (" \"" + prefix + "\""); }));
}
} // namespace

//==============================================================================
std::optional<testbench::StationLog::Line> waitForStationLink (const juce::File& stationLog, juce::int64 fromMs, int timeoutMs)
{
    std::optional<testbench::StationLog::Line> linked;
    testbench::runMessageLoopUntil ([&] {
        linked = testbench::StationLog::read (stationLog).findFirst (fromMs, [] (const testbench::StationLog::Line& line) { return line.marker == "--" && line.rest.startsWith ("linked plug-in"); });
        return linked.has_value();
    },
                                    timeoutMs);
    return linked;
}

ExitCode runDemoCommand (CommandLine& commandLine)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto duration = getSecondsOption (commandLine, "duration", 10.0, 3600.0);
    const auto linkTimeout = getSecondsOption (commandLine, "link-timeout", 10.0, 600.0);
    const auto automationRate = getSecondsOption (commandLine, "automation-rate", 10.0, sampleRate / blockSize);

    if (! duration.has_value() || ! linkTimeout.has_value() || ! automationRate.has_value())
        return ExitCode::usageOrLoadError;

    if (commandLine.getPositionals().size() != 1)
    {
        printError ("demo needs exactly one BUNDLE");
        return ExitCode::usageOrLoadError;
    }

    const auto automateText = commandLine.getOption ("automate", "gain,azim");
    const auto automateIds = automateText == "none" ? juce::StringArray()
                                                    : juce::StringArray::fromTokens (automateText, ",", "");
    const auto editorMode = commandLine.getOption ("editor", "never");

    if (! juce::StringArray { "never", "open", "closed" }.contains (editorMode))
    {
        printError ("option --editor needs never, open or closed, not \"" + editorMode + "\"");
        return ExitCode::usageOrLoadError;
    }

    const auto stationLogPath = commandLine.getOption ("station-log");
    const auto stationLog = juce::File::getCurrentWorkingDirectory().getChildFile (stationLogPath);

    const auto startMs = juce::Time::currentTimeMillis();
    juce::String error;
    const auto plugin = testbench::HostedPlugin::load (juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getPositionals()[0]), error);
    const auto constructedMs = juce::Time::currentTimeMillis();

    if (plugin == nullptr)
    {
        printError (error);
        return ExitCode::usageOrLoadError;
    }

    std::vector<AutomationLane> lanes;

    for (const auto& id : automateIds)
    {
        auto* parameter = plugin->findParameter (id.trim());

        if (parameter == nullptr || plugin->isBypassParameter (*parameter))
        {
            printError ("option --automate names no parameter \"" + id.trim() + "\"");
            return ExitCode::usageOrLoadError;
        }

        lanes.push_back (makeLane (*parameter, id.trim()));
    }

    auto& instance = plugin->getInstance();
    printLine (secondsSince (startMs) + " loaded " + plugin->getDescription().name + " " + plugin->getDescription().version
               + " (constructed at " + juce::Time (constructedMs).formatted ("%H:%M:%S") + "."
               + juce::String (constructedMs % 1000).paddedLeft ('0', 3) + ")");

    TouchFlags touched ((size_t) plugin->getParameters().size());
    StationEditPrinter printer (*plugin, touched, startMs);
    instance.addListener (&printer);

    auto exitCode = ExitCode::ok;

    // A DAW's window lends the plug-in the host's run loop through its frame; "closed" opens it
    // and destroys it again, as Ardour does when it destroys plug-in windows on close. It opens
    // before the link, so that however long building it takes, it is there when the station acts.
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    if (editorMode != "never")
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            printError ("option --editor " + editorMode + " needs an X display; run it under Xvfb");
            return ExitCode::usageOrLoadError;
        }

        editor.reset (instance.createEditorIfNeeded());

        if (editor != nullptr)
        {
            testbench::installHostLikeXErrorHandler();
            editor->addToDesktop (0);
            editor->setVisible (true);
        }

        testbench::runMessageLoopFor (100);
        printLine (secondsSince (startMs) + " editor: " + (editor == nullptr ? juce::String ("none created") : juce::String ("open")));

        if (editorMode == "closed")
        {
            editor.reset();
            testbench::runMessageLoopFor (100);
            printLine (secondsSince (startMs) + " editor: closed and destroyed");
        }
    }

    // A DAW cannot see the link; the station's log can, so the demo waits for it there.
    if (stationLogPath.isNotEmpty())
    {
        const auto linked = waitForStationLink (stationLog, constructedMs, (int) (*linkTimeout * 1000.0));

        if (linked.has_value())
        {
            printLine (secondsSince (startMs) + " link: the station says \"" + linked->rest + "\"");
        }
        else
        {
            printLine (secondsSince (startMs) + " link: no station linked this plug-in within " + juce::String (*linkTimeout) + " s");
            exitCode = ExitCode::checkFailed;
        }
    }

    std::optional<juce::int64> targetChosenMs;
    const auto prefix = commandLine.getOption ("target");

    if (prefix.isNotEmpty())
    {
        const auto name = commandLine.getOption ("target-name", prefix);
        targetChosenMs = juce::Time::currentTimeMillis();

        if (testbench::PluginState::chooseTarget (instance, name, prefix))
            printLine (secondsSince (startMs) + " target: \"" + name + "\" " + prefix + ", set through the plug-in's state");
        else
            printLine (secondsSince (startMs) + " target: the plug-in's state cannot be read, no target chosen");
    }

    // Let the restore's own edits pass before the station's are printed.
    testbench::runMessageLoopFor (50);
    printer.startPrinting();

    if (const auto* stereo = testbench::findNamedLayout ("stereo"); stereo == nullptr || ! plugin->applyLayout (*stereo))
        printLine ("layout: the plug-in refused stereo; it runs with its own layout");

    plugin->prepare (sampleRate, blockSize);

    const auto blocksPerChange = juce::roundToInt (sampleRate / blockSize / juce::jmax (0.001, *automationRate));
    AudioThread audioThread (*plugin, lanes, touched, blocksPerChange);
    printLine (secondsSince (startMs) + " audio: " + juce::String (blockSize) + "-sample blocks at "
               + juce::String ((int) sampleRate) + " Hz on thread \"" + audioThread.getThreadName() + "\", automating "
               + (automateIds.isEmpty() ? juce::String ("nothing") : automateIds.joinIntoString (", "))
               + " every " + juce::String (blocksPerChange) + " blocks (not while the station holds it), for "
               + juce::String (*duration) + " s");

    audioThread.start();
    testbench::runMessageLoopFor ((int) (*duration * 1000.0));
    audioThread.stop();
    instance.removeListener (&printer);
    testbench::runMessageLoopFor (50);

    printLine (secondsSince (startMs) + " audio: " + juce::String (audioThread.getBlocksProcessed()) + " blocks, "
               + juce::String (audioThread.getChanges()) + " automation changes, longest processBlock "
               + juce::String (audioThread.getLongestProcessMicroseconds(), 1) + " us");
    printLine (secondsSince (startMs) + " from the plug-in: " + juce::String (printer.getValues()) + " values, "
               + juce::String (printer.getGestures()) + " gestures");
    printLine (secondsSince (startMs) + " host calls on a foreign thread: " + juce::String (printer.getForeignThreadCalls()));

    // What the host holds now, whichever way each value came: through its component handler,
    // or as an output parameter change of the audio thread.
    juce::StringArray held;

    for (auto* parameter : plugin->getParameters())
        if (! plugin->isBypassParameter (*parameter))
            held.add (plugin->getParameterId (*parameter) + "=" + juce::String (parameter->getValue(), 6));

    printLine (secondsSince (startMs) + " host values: " + held.joinIntoString (" "));
    editor.reset();

    plugin->release();

    if (stationLogPath.isNotEmpty())
        printTimings (stationLog, constructedMs, targetChosenMs, prefix);

    return exitCode;
}
} // namespace tessarune::host
