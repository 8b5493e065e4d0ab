/*
 * Checks that the processor exposes exactly fourteen host parameters laid out as the
 * parameterCases table says. Each row gives the host index, ID, name, label, range, step, default,
 * whether the parameter is a bool, and pairs of plain values with the text they must display. The
 * value-parameterised ParameterLayout fixture builds a new TessaruneAudioProcessor for each row.
 * It compares the host-facing object with that row, including which OSC subclass it is and that
 * subclass's oscType. Two further tests check that custom values snap to hundredths and that each
 * custom settings tree starts with four properties in a fixed order.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// A plain-unit value and the exact text getText must return for it; the value is normalised before
// the call.
struct TextSample
{
    float value;
    const char* text;
};

// One expected parameter, with minimum, maximum, step and defaultValue in plain units; step 0
// expects a range interval of 0, and isBool picks which OSC subclass the host object must be.
struct ParameterCase
{
    int hostIndex;
    const char* id;
    const char* name;
    const char* label;
    float minimum;
    float maximum;
    float step;
    float defaultValue;
    bool isBool;
    std::vector<TextSample> texts;
};

// Lets gtest print a row by its ID in failure messages.
std::ostream& operator<< (std::ostream& os, const ParameterCase& c) { return os << c.id; }

// Rows are looked up by hostIndex in getParameters(), so each index must match the processor's own
// order; a row with empty texts skips the text checks.
std::vector<ParameterCase> parameterCases()
{
    return {
        { 0, "gain", "Gain", "Gain", -60.0f, 12.0f, 0.0f, 0.0f, false,
          { { 0.0f, "+0.00 dB" }, { -60.0f, "-60.00 dB" }, { 12.0f, "+12.00 dB" }, { -6.5f, "-6.50 dB" } } },
        { 1, "azim", "Azimuth", "Azimuth", -180.0f, 180.0f, 0.0f, 0.0f, false,
          { { -180.0f, "-180.0 \xc2\xb0" }, { 0.0f, "0.0 \xc2\xb0" }, { -45.0f, "-45.0 \xc2\xb0" } } },
        { 2, "elev", "Elevation", "Elevation", -90.0f, 90.0f, 0.0f, 0.0f, false, { { 90.0f, "90.0 \xc2\xb0" } } },
        { 3, "dist", "Distance", "Distance", 0.1f, 100.0f, 0.0f, 1.0f, false, { { 0.1f, "0.1 m" }, { 1.0f, "1.0 m" } } },
        { 4, "x", "X", "X", -100.0f, 100.0f, 0.0f, 0.0f, false, { { -100.0f, "-100.0 m" }, { 0.0f, "0.0 m" } } },
        { 5, "y", "Y", "Y", -100.0f, 100.0f, 0.0f, 0.0f, false, { { 2.26f, "2.3 m" } } },
        { 6, "z", "Z", "Z", -100.0f, 100.0f, 0.0f, 0.0f, false, { { 100.0f, "100.0 m" } } },
        { 7, "mute", "Mute", "", 0.0f, 1.0f, 1.0f, 0.0f, true, { { 0.0f, "Off" }, { 1.0f, "On" } } },
        { 8, "custom1", "Custom 1", "", 0.0f, 1.0f, 0.01f, 0.0f, false, { { 0.5f, "0.50" }, { 0.0f, "0.00" } } },
        { 9, "custom2", "Custom 2", "", 0.0f, 1.0f, 0.01f, 0.0f, false, { { 1.0f, "1.00" } } },
        { 10, "custom3", "Custom 3", "", 0.0f, 1.0f, 0.01f, 0.0f, false, {} },
        { 11, "custom4", "Custom 4", "", 0.0f, 1.0f, 0.01f, 0.0f, false, {} },
        { 12, "custom5", "Custom 5", "", 0.0f, 1.0f, 0.01f, 0.0f, false, {} },
        { 13, "custom6", "Custom 6", "", 0.0f, 1.0f, 0.01f, 0.0f, false, { { 0.25f, "0.25" } } },
    };
}

class ParameterLayout : public ::testing::TestWithParam<ParameterCase>
{
protected:
    TessaruneAudioProcessor processor;
};

TEST_P (ParameterLayout, MatchesTheHostFacingTable)
{
    const auto& expected = GetParam();
    const auto& hostParameters = processor.getParameters();
    // The size is asserted before hostParameters[expected.hostIndex] is read, so a short list
    // fails here instead of indexing past its end.
    ASSERT_EQ (14, hostParameters.size());

    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (hostParameters[expected.hostIndex]);
    ASSERT_NE (nullptr, ranged);
    EXPECT_EQ (juce::String (expected.id), ranged->getParameterID());
    // The object the host sees and the one found by ID in processor.parameters must be the same
    // pointer.
    EXPECT_EQ (ranged, processor.parameters.getParameter (expected.id));
    // 100 is the longest name the host may ask for, so the name is compared in full.
    EXPECT_EQ (juce::String (expected.name), ranged->getName (100));
    EXPECT_EQ (juce::String (expected.label), ranged->getLabel());
    EXPECT_EQ (1, ranged->getVersionHint());
    EXPECT_TRUE (ranged->isAutomatable());
    EXPECT_FALSE (ranged->isMetaParameter());
    EXPECT_FALSE (ranged->isOrientationInverted());
    EXPECT_EQ (juce::AudioProcessorParameter::genericParameter, ranged->getCategory());

    const auto& range = ranged->getNormalisableRange();
    EXPECT_EQ (expected.minimum, range.start);
    EXPECT_EQ (expected.maximum, range.end);
    EXPECT_EQ (expected.step, range.interval);
    EXPECT_EQ (1.0f, range.skew);
    EXPECT_FALSE (range.symmetricSkew);
    // Both values are held normalised and are mapped back to plain units; e.g. distance 1.0 in
    // 0.1..100 is (1 - 0.1) / 99.9 ≈ 0.009, and EXPECT_FLOAT_EQ absorbs the rounding of that round
    // trip.
    EXPECT_FLOAT_EQ (expected.defaultValue, range.convertFrom0to1 (ranged->getDefaultValue()));
    EXPECT_FLOAT_EQ (expected.defaultValue, range.convertFrom0to1 (ranged->getValue()));

    // A new processor must have no gesture open on either kind of parameter.
    if (expected.isBool)
    {
        auto* boolParameter = dynamic_cast<AudioProcessorParameterOscBool*> (ranged);
        ASSERT_NE (nullptr, boolParameter);
        EXPECT_EQ (juce::String ("bool"), boolParameter->oscType);
        EXPECT_FALSE (boolParameter->gestureActive);
    }
    else
    {
        auto* floatParameter = dynamic_cast<AudioProcessorParameterOscFloat*> (ranged);
        ASSERT_NE (nullptr, floatParameter);
        EXPECT_EQ (juce::String ("float"), floatParameter->oscType);
        EXPECT_FALSE (floatParameter->gestureActive);
    }

    for (const auto& sample : expected.texts)
    {
        SCOPED_TRACE (sample.value);
        // The expected bytes are read as UTF-8; e.g. gain -6.5 in -60..12 normalises to 53.5 / 72
        // ≈ 0.743, and getText must turn it back into "-6.50 dB".
        EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (sample.text)), ranged->getText (range.convertTo0to1 (sample.value), 100));
    }
}

// The generator names each instance by its ID, e.g. .../gain, which works only because every ID is
// alphanumeric.
INSTANTIATE_TEST_SUITE_P (FourteenParameters, ParameterLayout, ::testing::ValuesIn (parameterCases()),
                          [] (const auto& testCase) { return std::string (testCase.param.id); });

TEST (ParameterLayoutCustom, ValuesSnapToHundredths)
{
    TessaruneAudioProcessor processor;
    auto* custom = processor.parameters.getParameter ("custom3");

    // Values round to the nearest hundredth rather than truncating: 0.123 gives 0.12, 0.996 gives
    // 1.0 and 0.004 gives 0.0.
    for (const auto& [requested, snapped] : { std::pair { 0.123f, 0.12f }, { 0.5f, 0.5f }, { 0.996f, 1.0f }, { 0.004f, 0.0f } })
    {
        SCOPED_TRACE (requested);
        // The value passes through normalised form and back, so the check sees the snapped legal
        // value whichever step does the rounding.
        custom->setValueNotifyingHost (custom->convertTo0to1 (requested));
        EXPECT_NEAR (snapped, custom->convertFrom0to1 (custom->getValue()), 1.0e-6f);
    }
}

TEST (ParameterLayoutCustom, SettingsStartUnassignedWithTheUnitRange)
{
    TessaruneAudioProcessor processor;

    for (int i = 0; i < ParameterIds::numCustom; ++i)
    {
        SCOPED_TRACE (i);
        auto& settings = processor.customParameterSettings[(size_t) i];
        const auto& props = settings.getProperties();
        // The count and then the names by position pin down both the set of properties and their
        // order.
        ASSERT_EQ (4, props.size());
        EXPECT_EQ (juce::Identifier ("id"), props.getName (0));
        EXPECT_EQ (juce::Identifier ("address"), props.getName (1));
        EXPECT_EQ (juce::Identifier ("min"), props.getName (2));
        EXPECT_EQ (juce::Identifier ("max"), props.getName (3));
        // IDs count from 1, so index 0 must read "custom1".
        EXPECT_EQ (juce::String ("custom") + juce::String (i + 1), settings.getProperty ("id").toString());
        // The address must be a string property that holds an empty string, not a void value.
        EXPECT_TRUE (settings.getProperty ("address").isString());
        EXPECT_EQ (juce::String(), settings.getProperty ("address").toString());
        // min must be stored as a double; together with max it gives the unit range 0..1.
        EXPECT_TRUE (settings.getProperty ("min").isDouble());
        EXPECT_EQ (0.0, (double) settings.getProperty ("min"));
        EXPECT_EQ (1.0, (double) settings.getProperty ("max"));
    }
}
} // namespace
