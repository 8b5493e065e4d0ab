#include "HostCommands.h"
#include "testbench/HostedPlugin.h"
#include "testbench/PlayingTransport.h"
#include "testbench/PluginState.h"
#include "testbench/XErrorHandler.h"

#include "testbench/MessageLoop.h"

#include <valgrind/callgrind.h>

#include <functional>

namespace tessarune::host
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

/** Processes blocks on this thread, the one callgrind's client requests measure; with
    changeEveryBlock, each block carries one change of the parameter, as automation would. */
void processBlocks (testbench::HostedPlugin& plugin, testbench::PlayingTransport& transport, juce::AudioBuffer<float>& buffer,
                    juce::AudioProcessorParameter* changed, int blocks, juce::int64& position)
{
    for (int i = 0; i < blocks; ++i)
    {
        if (changed != nullptr)
            changed->setValueNotifyingHost ((i % 2) == 0 ? 0.25f : 0.75f);

        buffer.clear();
        transport.setPosition (position);
        plugin.process (buffer, false);
        position += blockSize;
    }
}

/** Stands for a DAW's audio thread while the plug-in's window is open: the message thread stays
    free to run the window, and callgrind keeps this thread's counts apart (its dumps name run). */
class CostAudioThread final : public juce::Thread
{
public:
    explicit CostAudioThread (std::function<void()> workToDo) : juce::Thread ("cost audio"), work (std::move (workToDo)) {}
    ~CostAudioThread() override { stopThread (-1); }

    void run() override { work(); }

private:
    std::function<void()> work;
};

/** Does the work on this thread, or with a window open on a thread of its own while this one
    runs the message loop. Message thread. */
void runAsAudio (bool onOwnThread, const std::function<void()>& work)
{
    if (! onOwnThread)
    {
        work();
        return;
    }

    CostAudioThread audio (work);
    audio.startThread();
    testbench::runMessageLoopUntil ([&audio] { return ! audio.isThreadRunning(); }, 24 * 3600 * 1000);
}
} // namespace

//==============================================================================
ExitCode runCostCommand (CommandLine& commandLine)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto changes = commandLine.getOption ("changes", "200").getIntValue();

    if (commandLine.getPositionals().size() != 1 || changes < 1)
    {
        printError ("cost needs exactly one BUNDLE and --changes of at least 1");
        return ExitCode::usageOrLoadError;
    }

    const auto startMs = juce::Time::currentTimeMillis();
    juce::String error;
    const auto plugin = testbench::HostedPlugin::load (juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getPositionals()[0]), error);

    if (plugin == nullptr)
    {
        printError (error);
        return ExitCode::usageOrLoadError;
    }

    // Linked and targeted, a change goes the whole way to the send queue; without that the
    // plug-in would drop it at once and the figures would mean nothing.
    const auto stationLog = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getOption ("station-log"));

    if (! waitForStationLink (stationLog, startMs, 30000).has_value())
    {
        printLine ("cost: no station linked this plug-in");
        return ExitCode::checkFailed;
    }

    const auto prefix = commandLine.getOption ("target", "/track/1");

    if (! testbench::PluginState::chooseTarget (plugin->getInstance(), prefix, prefix))
    {
        printLine ("cost: the plug-in's state cannot be read, no target chosen");
        return ExitCode::checkFailed;
    }

    // With the window open the plug-in's window follows every change, as in a DAW.
    const auto withEditor = commandLine.getOption ("editor", "never") == "open";
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    if (withEditor)
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            printLine ("cost: no X display for --editor open; run it under Xvfb (for example xvfb-run -a)");
            return ExitCode::checkFailed;
        }

        editor.reset (plugin->getInstance().createEditorIfNeeded());

        if (editor == nullptr)
        {
            printLine ("cost: the plug-in made no editor");
            return ExitCode::checkFailed;
        }

        testbench::installHostLikeXErrorHandler();
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    testbench::runMessageLoopFor (500);
    plugin->prepare (sampleRate, blockSize);
    testbench::PlayingTransport transport { sampleRate };
    plugin->getInstance().setPlayHead (&transport);
    juce::AudioBuffer<float> buffer (juce::jmax (2, plugin->getInstance().getTotalNumOutputChannels()), blockSize);
    juce::int64 position = 0;

    // Warm-up: first calls fill caches and take the one-off paths.
    runAsAudio (withEditor, [&] { processBlocks (*plugin, transport, buffer, nullptr, 64, position); });

    for (auto* parameter : plugin->getParameters())
    {
        if (plugin->isBypassParameter (*parameter))
            continue;

        const auto id = plugin->getParameterId (*parameter);

        for (const auto withChanges : { false, true })
        {
            auto* changed = withChanges ? parameter : nullptr;
            runAsAudio (withEditor, [&] { processBlocks (*plugin, transport, buffer, changed, 8, position); });
            testbench::runMessageLoopFor (20);

            const auto name = (withChanges ? "changes " : "quiet ") + id + " " + juce::String (changes);
            runAsAudio (withEditor, [&]
            {
                CALLGRIND_ZERO_STATS;
                processBlocks (*plugin, transport, buffer, changed, changes, position);
                CALLGRIND_DUMP_STATS_AT (name.toRawUTF8());
            });
        }

        printLine ("cost: " + id + " measured");
    }

    plugin->getInstance().setPlayHead (nullptr);
    editor.reset();
    plugin->release();
    return ExitCode::ok;
}
} // namespace tessarune::host
