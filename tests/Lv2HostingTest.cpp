#include "testbench/FakeStation.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The LV2 build loaded from its bundle through JUCE's LV2 hosting, as an LV2 host on Linux loads
// it: everything checked here went through the bundle's Turtle files and the LV2 entry points.
namespace
{
const juce::String pluginUri ("https://vorkalinde.example/plugins/tessarune");

struct LoadedLv2
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

std::unique_ptr<LoadedLv2> loadBundle()
{
    auto loaded = std::make_unique<LoadedLv2>();
    // The format reads the Turtle files of every bundle in the directory holding ours.
    const auto bundle = juce::File (TESSARUNE_LV2_BUNDLE);
    loaded->format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
    loaded->format.findAllTypesForFile (loaded->types, pluginUri);

    if (! loaded->types.isEmpty())
        loaded->instance = loaded->format.createInstanceFromDescription (*loaded->types.getFirst(), 48000.0, 512, loaded->error);

    return loaded;
}

class Lv2Hosting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loaded = loadBundle();
        ASSERT_EQ (loaded->types.size(), 1) << "no plug-in " << pluginUri << " in " << TESSARUNE_LV2_BUNDLE;
        ASSERT_NE (loaded->instance, nullptr) << loaded->error;
    }

    void TearDown() override
    {
        if (loaded != nullptr)
            loaded->instance.reset();

        loaded.reset();
    }

    std::unique_ptr<LoadedLv2> loaded;
};
} // namespace

//==============================================================================
TEST_F (Lv2Hosting, FindsThePluginUnderItsOwnUriWithItsIdentity)
{
    const auto& description = *loaded->types.getFirst();

    EXPECT_EQ (description.pluginFormatName, "LV2");
    EXPECT_EQ (description.fileOrIdentifier, pluginUri);
    EXPECT_EQ (description.name, "TESSARUNE");
    EXPECT_EQ (description.manufacturerName, "VORKALINDE");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (loaded->instance->getName(), "TESSARUNE");
    EXPECT_FALSE (loaded->instance->acceptsMidi());
    EXPECT_FALSE (loaded->instance->producesMidi());
}

TEST_F (Lv2Hosting, OffersOneStereoInputAndOutputForTheHostToEnable)
{
    auto& instance = *loaded->instance;

    for (const auto isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (instance.getBusCount (isInput), 1);
        EXPECT_EQ (instance.getBus (isInput, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    }

    EXPECT_TRUE (instance.enableAllBuses());
    EXPECT_EQ (instance.getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance.getTotalNumOutputChannels(), 2);
}

TEST_F (Lv2Hosting, ListsTheFourteenParametersWithTheirNamesRangesAndDefaults)
{
    struct ExpectedParameter
    {
        const char* id;
        const char* name;
        float minimum, maximum, defaultValue;
        bool toggle;
    };

    const ExpectedParameter expected[] = {
        { "gain", "Gain", -60.0f, 12.0f, 0.0f, false },
        { "azim", "Azimuth", -180.0f, 180.0f, 0.0f, false },
        { "elev", "Elevation", -90.0f, 90.0f, 0.0f, false },
        { "dist", "Distance", 0.1f, 100.0f, 1.0f, false },
        { "x", "X", -100.0f, 100.0f, 0.0f, false },
        { "y", "Y", -100.0f, 100.0f, 0.0f, false },
        { "z", "Z", -100.0f, 100.0f, 0.0f, false },
        { "mute", "Mute", 0.0f, 1.0f, 0.0f, true },
        { "custom1", "Custom 1", 0.0f, 1.0f, 0.0f, false },
        { "custom2", "Custom 2", 0.0f, 1.0f, 0.0f, false },
        { "custom3", "Custom 3", 0.0f, 1.0f, 0.0f, false },
        { "custom4", "Custom 4", 0.0f, 1.0f, 0.0f, false },
        { "custom5", "Custom 5", 0.0f, 1.0f, 0.0f, false },
        { "custom6", "Custom 6", 0.0f, 1.0f, 0.0f, false },
    };

    // JUCE 7.0.5: the LV2 hosting names each parameter after its property URI and orders them by
    // it, so look them up by ID. The one more is the wrapper's standard enabled port, shown as
    // bypass, as JUCE's VST3 wrapper adds one too.
    std::map<juce::String, juce::HostedAudioProcessorParameter*> byId;

    for (auto* parameter : loaded->instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            byId[hosted->getParameterID()] = hosted;

    ASSERT_EQ (loaded->instance->getParameters().size(), (int) std::size (expected) + 1);
    ASSERT_EQ (byId.size(), std::size (expected) + 1);
    ASSERT_EQ (byId.count ("sym:enabled"), 1u);
    EXPECT_EQ (byId["sym:enabled"], loaded->instance->getBypassParameter());

    for (const auto& want : expected)
    {
        SCOPED_TRACE (want.id);
        const auto found = byId.find ("des:" + pluginUri + ":" + want.id);
        ASSERT_NE (found, byId.end());
        const auto* parameter = found->second;

        EXPECT_EQ (parameter->getName (100), want.name);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->isBoolean(), want.toggle);

        // The host sees normalised values, so the range shows in where the ends map to.
        const auto span = want.maximum - want.minimum;
        EXPECT_NEAR (parameter->getDefaultValue(), (want.defaultValue - want.minimum) / span, 1.0e-6f);
        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-6f) << "a fresh instance stands at its defaults";

        if (want.toggle)
        {
            EXPECT_EQ (parameter->getText (0.0f, 100), "Off");
            EXPECT_EQ (parameter->getText (1.0f, 100), "On");
        }
        else
        {
            EXPECT_NEAR (parameter->getText (0.0f, 100).getFloatValue(), want.minimum, 1.0e-4f);
            EXPECT_NEAR (parameter->getText (1.0f, 100).getFloatValue(), want.maximum, 1.0e-4f);
        }
    }
}

TEST_F (Lv2Hosting, PassesAudioThroughUntouched)
{
    auto& instance = *loaded->instance;
    ASSERT_TRUE (instance.enableAllBuses());
    instance.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, (float) ((channel + 1) * (i - 256)) / 1024.0f);

    const auto original = buffer;
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
    instance.releaseResources();

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (channel, i), original.getSample (channel, i)) << "channel " << channel << " sample " << i;
}

//==============================================================================
namespace
{
/** The host's view of one parameter: every value it is told of, and on which thread. */
class HostView : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostView (juce::AudioProcessorParameter& parameterToWatch) : parameter (parameterToWatch)
    {
        parameter.addListener (this);
    }

    ~HostView() override { parameter.removeListener (this); }

    struct Told
    {
        float value;
        std::thread::id thread;
    };

    std::vector<Told> told()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return calls;
    }

private:
    void parameterValueChanged (int, float newValue) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calls.push_back ({ newValue, std::this_thread::get_id() });
    }

    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::mutex mutex;
    std::vector<Told> calls;
};

juce::AudioProcessorParameter* parameterWithId (juce::AudioPluginInstance& instance, const juce::String& id)
{
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == "des:" + pluginUri + ":" + id)
                return parameter;

    return nullptr;
}

/** The instance's LV2 state with the plug-in's own block replaced by one that names the target,
    as a project saved after the user picked it would hold. */
juce::String stateWithTarget (juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& prefix)
{
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    const auto text = saved.toString();

    juce::XmlElement document ("TessarunePluginParameters");
    document.setAttribute ("oscPrefix", prefix);
    document.setAttribute ("targetName", name);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (document, block);

    // JUCE 7.0.5: the hosting's state is lilv's Turtle text, and the wrapper keeps the block in
    // it as the string after its StateString key, in JUCE's base64 ("size.chars").
    const auto key = text.indexOf (pluginUri + ":StateString>");
    const auto open = text.indexOfChar (key, '"');
    const auto close = text.indexOfChar (open + 1, '"');

    if (key < 0 || open < 0 || close < 0)
        return {};

    return text.substring (0, open + 1) + block.toBase64Encoding() + text.substring (close);
}
} // namespace

// JUCE 7.0.5: the LV2 wrapper tells the host of a parameter change only by writing a patch:Set
// to its output port in run(), the host's audio thread, and the LV2 hosting reports what it
// reads there on the thread that called processBlock. So the station's value reaches an LV2
// host on the host's own audio thread, and on no thread of the plug-in's.
TEST_F (Lv2Hosting, StationValueReachesTheHostOnlyThroughRunOnItsAudioThread)
{
    auto& instance = *loaded->instance;
    ASSERT_TRUE (instance.enableAllBuses());
    instance.prepareToPlay (48000.0, 512);

    const auto state = stateWithTarget (instance, "Bass", "/track/2");
    ASSERT_TRUE (state.isNotEmpty()) << "no StateString in the LV2 state";
    instance.setStateInformation (state.toRawUTF8(), (int) state.getNumBytesAsUTF8());

    auto* azimuth = parameterWithId (instance, "azim");
    auto* x = parameterWithId (instance, "x");
    auto* y = parameterWithId (instance, "y");
    ASSERT_TRUE (azimuth != nullptr && x != nullptr && y != nullptr);
    HostView azimuthView (*azimuth), xView (*x), yView (*y);

    // Bound to every address, as a station is, so that it hears the discovery broadcast.
    tessarune::testbench::FakeStation station ("");
    ASSERT_TRUE (station.isBound());

    std::atomic<bool> rolling { true };
    std::thread audioThread ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        while (rolling)
        {
            buffer.clear();
            instance.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });
    const auto audioThreadId = audioThread.get_id();

    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&] { return ! station.messagesTo ("/plugin/connect").empty(); }));
    const auto request = station.messagesTo ("/plugin/connect").front();
    const auto pluginPort = request.message[0].getInt32();
    station.send (request.senderAddress, pluginPort, juce::OSCMessage (juce::OSCAddressPattern ("/plugin/connected"), juce::String ("a1")));
    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&] {
        for (const auto& m : station.messagesTo ("/plugin/a1/target"))
            if (m.message.size() == 1 && m.message[0].isString() && m.message[0].getString() == "/track/2")
                return true;

        return false;
    })) << "the target did not come from the state";

    station.send (request.senderAddress, pluginPort, juce::OSCMessage (juce::OSCAddressPattern ("/track/2/azim"), 45.0f));

    const auto holds = [] (HostView& view, float normalised) {
        const auto told = view.told();
        return ! told.empty() && std::abs (told.back().value - normalised) <= 1.0e-4f;
    };
    const auto azimuth45 = (45.0f + 180.0f) / 360.0f;
    const auto xOf45 = (std::sin (juce::MathConstants<float>::pi / 4.0f) + 100.0f) / 200.0f;
    const auto yOf45 = (std::cos (juce::MathConstants<float>::pi / 4.0f) + 100.0f) / 200.0f;
    const auto reached = tessarune::testbench::runMessageLoopUntil ([&] {
        return holds (azimuthView, azimuth45) && holds (xView, xOf45) && holds (yView, yOf45);
    });

    rolling = false;
    audioThread.join();
    instance.releaseResources();

    EXPECT_TRUE (reached) << "the host never learnt of the station's azimuth with x and y";

    for (auto* view : { &azimuthView, &xView, &yView })
        for (const auto& told : view->told())
            EXPECT_EQ (told.thread, audioThreadId) << "the host was told of " << told.value << " on a thread other than its audio thread";
}
