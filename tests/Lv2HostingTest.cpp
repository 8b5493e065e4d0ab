#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>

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
