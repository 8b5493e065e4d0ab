#include "host/HostNotifier.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

// The notifier's rules against a connection of our own: no plug-in format, no SDK.

namespace
{
int indexOf (const char* id)
{
    for (size_t i = 0; i < ParameterIds::all.size(); ++i)
        if (juce::String (ParameterIds::all[i]) == id)
            return (int) i;

    return -1;
}

/** Records what reaches the host directly, as a component handler would see it. */
class RecordingConnection final : public HostConnection
{
public:
    bool hasRunLoop() const noexcept override { return runLoop.load(); }
    void wakeRunLoop() noexcept override { ++wakeUps; }
    void setWakeUpCallback (std::function<void()> callback) override { wakeUp = std::move (callback); }
    void lookForRunLoop() override {}

    void callHost (Call call, int parameterIndex, float value) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto id = juce::String (ParameterIds::all[(size_t) parameterIndex]);

        if (call == Call::value)
            calls.add (id + " " + juce::String (value));
        else
            calls.add ((call == Call::begin ? "begin " : "end ") + id);
    }

    /** Runs the wake-up on a thread that is not JUCE's message thread, as a host's UI thread. */
    void runWakeUpOnTheHostsThread()
    {
        std::thread hostsThread ([this] { wakeUp(); });
        hostsThread.join();
    }

    juce::String takeCalls()
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto text = calls.joinIntoString (", ");
        calls.clear();
        return text;
    }

    std::atomic<bool> runLoop { false };
    std::atomic<int> wakeUps { 0 };

private:
    std::function<void()> wakeUp;
    std::mutex lock;
    juce::StringArray calls;
};

/** Fourteen parameters in host order and nothing else. */
class BareProcessor final : public juce::AudioProcessor
{
public:
    BareProcessor()
    {
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            parameters[i] = new juce::AudioParameterFloat (juce::ParameterID { ParameterIds::all[i], 1 }, ParameterIds::all[i], 0.0f, 1.0f, 0.0f);
            addParameter (parameters[i]);
        }
    }

    const juce::String getName() const override { return "bare"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    std::array<juce::RangedAudioParameter*, HostNotifier::numParameters> parameters {};
};

/** What the processor's listeners hear: the route through the audio thread ends there. */
class ListenerRecord final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        values.add (juce::String (ParameterIds::all[(size_t) index]) + " " + juce::String (value));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::String take()
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto text = values.joinIntoString (", ");
        values.clear();
        return text;
    }

private:
    std::mutex lock;
    juce::StringArray values;
};

class HostNotifierRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        notifier.setHostThreadCheck ([] { return false; });
        processor.addListener (&heard);
    }

    void TearDown() override { processor.removeListener (&heard); }

    BareProcessor processor;
    RecordingConnection connection;
    HostNotifier notifier { processor, processor.parameters, connection };
    ListenerRecord heard;
};
} // namespace

TEST_F (HostNotifierRules, GesturesHeldWithoutARouteGoOutInTheirOrderBeforeTheFirstChangeOnceARunLoopComes)
{
    ASSERT_EQ (notifier.currentRoute(), HostNotifier::Route::audioThread);

    notifier.beginGesture (indexOf ("x"));
    notifier.setValue (indexOf ("x"), 0.25f);
    notifier.beginGesture (indexOf ("elev"));
    notifier.beginGesture (indexOf ("azim"));
    notifier.endGesture (indexOf ("x"));

    // The value took the audio thread's route; no gesture can, so nothing reached the host.
    notifier.processPendingValues();
    EXPECT_EQ (heard.take(), "x 0.25");
    EXPECT_EQ (connection.takeCalls(), "");

    connection.runLoop = true;
    notifier.setValue (indexOf ("y"), 0.5f);
    EXPECT_GT (connection.wakeUps.load(), 0);

    connection.runWakeUpOnTheHostsThread();
    // x's grab and release were both over before a route opened, so the host never hears of it.
    EXPECT_EQ (connection.takeCalls(), "begin elev, begin azim, y 0.5");
}

TEST_F (HostNotifierRules, AFullRunLoopQueueLeavesValuesToTheAudioThreadAndHoldsAGestureUntilThereIsRoom)
{
    connection.runLoop = true;

    for (int i = 0; i < HostNotifier::queueSize; ++i)
        notifier.setValue (indexOf ("gain"), (float) (i % 2));

    // The queue is full: the last value and the grab must not be lost.
    notifier.setValue (indexOf ("gain"), 0.75f);
    notifier.beginGesture (indexOf ("z"));
    notifier.processPendingValues();
    EXPECT_EQ (heard.take(), "gain 0.75");

    // The queued values are older than the one the audio thread told: the host must not be
    // left with one of them.
    connection.runWakeUpOnTheHostsThread();
    const auto calls = connection.takeCalls();
    EXPECT_TRUE (calls.endsWith (", gain 0.75")) << calls.getLastCharacters (40);

    notifier.setValue (indexOf ("z"), 0.125f);
    connection.runWakeUpOnTheHostsThread();
    EXPECT_EQ (connection.takeCalls(), "begin z, z 0.125");
}

TEST_F (HostNotifierRules, TheHostIsCalledDirectlyOnlyWhereJuceDoesNotCallItItself)
{
    connection.runLoop = true;
    notifier.beginGesture (indexOf ("dist"));
    notifier.setValue (indexOf ("dist"), 0.5f);

    // On JUCE's message thread the wrapper tells the host of a listener's change itself.
    notifier.deliverQueued();
    EXPECT_EQ (connection.takeCalls(), "");

    notifier.endGesture (indexOf ("dist"));
    connection.runWakeUpOnTheHostsThread();
    EXPECT_EQ (connection.takeCalls(), "end dist");
}
