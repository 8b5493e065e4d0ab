#include "station/FinalValueRepeats.h"
#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

// UDP may lose the last value of a move, and a busy station drops what its socket cannot hold:
// the plug-in sends each value it made once more after a quiet spell, and once more after a
// longer one, so the station ends on what the host holds.
namespace
{
using tessarune::testbench::LinkedInstance;
using tessarune::testbench::runMessageLoopFor;

constexpr auto gainAddress = "/plugin/a1/track/2/gain";
constexpr auto azimuthAddress = "/plugin/a1/track/2/azim";

// Long enough for both repeats, with room for a loaded machine.
constexpr int quietAfterTheMoveMs = (int) (FinalValueRepeats::secondRepeatAfterMs + FinalValueRepeats::spreadMs) + 600;

// A value crosses the parameter's normalised form on its way out.
bool nearly (float a, float b) { return std::abs (a - b) < 1.0e-3f; }

float lastValueTo (LinkedInstance& instance, const char* address)
{
    const auto messages = instance.station.messagesTo (address);
    return messages.empty() ? std::numeric_limits<float>::quiet_NaN() : messages.back().message[0].getFloat32();
}

int countOf (LinkedInstance& instance, const char* address, float value)
{
    int count = 0;

    for (const auto& m : instance.station.messagesTo (address))
        if (nearly (m.message[0].getFloat32(), value))
            ++count;

    return count;
}

//==============================================================================
/** What the network loses of a ramp of gain and azimuth that ends on -7.5 dB and 33 degrees. */
struct LossCase
{
    const char* name;
    /** Losses among the ramp's final values and their repeats, each counted per parameter. */
    int finalValuesLost;
    /** A stretch in which the station reads nothing at all, around the end of the ramp. */
    int stallBeforeTheEndMs, stallAfterTheEndMs;
};

std::ostream& operator<< (std::ostream& os, const LossCase& c) { return os << c.name; }

class LossyStation : public ::testing::TestWithParam<LossCase>
{
protected:
    void SetUp() override
    {
        instance.link ("a1");
        instance.processor.setCurrentTarget ("Bass", "/track/2");
        instance.flush();
    }

    LinkedInstance instance;
};

TEST_P (LossyStation, TheStationEndsOnTheHostsFinalValues)
{
    const auto& lossCase = GetParam();
    constexpr int steps = 30, stepMs = 10;
    constexpr float finalGain = -7.5f, finalAzimuth = 33.0f;

    std::map<juce::String, int> finalsLost;
    bool stalled = false;

    instance.station.loses = [&] (const juce::OSCMessage& message)
    {
        const auto address = message.getAddressPattern().toString();
        const auto isFinal = (address == gainAddress && nearly (message[0].getFloat32(), finalGain))
                             || (address == azimuthAddress && nearly (message[0].getFloat32(), finalAzimuth));

        if (isFinal && finalsLost[address] < lossCase.finalValuesLost)
        {
            ++finalsLost[address];
            return true;
        }

        return stalled;
    };

    const auto stallStep = steps - lossCase.stallBeforeTheEndMs / stepMs;

    for (int step = 1; step <= steps; ++step)
    {
        if (lossCase.stallBeforeTheEndMs > 0 && step == stallStep)
        {
            // What was sent before the stall arrives; what follows is lost until it ends.
            instance.flush();
            stalled = true;
        }

        instance.setParameter ("gain", step == steps ? finalGain : -40.0f + (float) step);
        instance.setParameter ("azim", step == steps ? finalAzimuth : (float) step * 5.0f);
        runMessageLoopFor (stepMs);
    }

    if (stalled)
    {
        runMessageLoopFor (lossCase.stallAfterTheEndMs);
        instance.flush();
        stalled = false;
    }

    runMessageLoopFor (quietAfterTheMoveMs);
    instance.flush();

    EXPECT_NEAR (lastValueTo (instance, gainAddress), finalGain, 1.0e-3f);
    EXPECT_NEAR (lastValueTo (instance, azimuthAddress), finalAzimuth, 1.0e-3f);
    // Each final value went out at most three times, whatever the station kept.
    EXPECT_LE (countOf (instance, gainAddress, finalGain) + finalsLost[gainAddress], 3);
}

INSTANTIATE_TEST_SUITE_P (Losses,
                          LossyStation,
                          ::testing::Values (LossCase { "NoLoss", 0, 0, 0 },
                                             LossCase { "TheLastValue", 1, 0, 0 },
                                             LossCase { "TheLastValueAndTheFirstRepeat", 2, 0, 0 },
                                             LossCase { "AStallOf300MsOverTheEnd", 0, 150, 150 },
                                             LossCase { "AStallOverTheEndAndTheFirstRepeat", 0, 100,
                                                                 (int) (FinalValueRepeats::firstRepeatAfterMs + FinalValueRepeats::spreadMs) + 100 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
class FinalValueRepeatLimits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instance.link ("a1");
        instance.processor.setCurrentTarget ("Bass", "/track/2");
        instance.flush();
    }

    void fromStation (const char* address, float value)
    {
        instance.sendToPlugin (juce::OSCMessage (juce::OSCAddressPattern (address), value));
    }

    LinkedInstance instance;
};

// The station knows its own values, and the positions it derives from them.
TEST_F (FinalValueRepeatLimits, TheEchoOfAStationValueIsNotRepeated)
{
    fromStation ("/track/2/azim", 90.0f);
    ASSERT_EQ (instance.waitFor ("/plugin/a1/track/2/z").size(), 1u);

    runMessageLoopFor (quietAfterTheMoveMs);

    for (const auto* parameter : { "azim", "x", "y", "z" })
        EXPECT_EQ (instance.station.messagesTo ("/plugin/a1/track/2/" + juce::String (parameter)).size(), 1u) << parameter;
}

// The station's value wins over one the host made before it, which is not sent again after.
TEST_F (FinalValueRepeatLimits, AStationValueDropsTheRepeatsOfTheHostsEarlierValue)
{
    instance.setParameter ("gain", -3.0f);
    ASSERT_EQ (instance.waitFor (gainAddress).size(), 1u);

    fromStation ("/track/2/gain", -6.0f);
    runMessageLoopFor (quietAfterTheMoveMs);
    instance.flush();

    EXPECT_EQ (countOf (instance, gainAddress, -3.0f), 1);
    EXPECT_NEAR (lastValueTo (instance, gainAddress), -6.0f, 1.0e-3f);
}

// A grab on the station is a word on the parameter too: the host's earlier value is not repeated
// into the station user's hands.
TEST_F (FinalValueRepeatLimits, AStationTouchDropsTheRepeatsOfTheHostsEarlierValue)
{
    instance.setParameter ("azim", 45.0f);
    ASSERT_EQ (instance.waitFor (azimuthAddress).size(), 1u);

    instance.sendToPlugin (juce::OSCMessage (juce::OSCAddressPattern ("/track/2/azim/touch"), 1.0f));
    runMessageLoopFor (quietAfterTheMoveMs);
    instance.flush();

    EXPECT_EQ (instance.station.messagesTo (azimuthAddress).size(), 1u);
}

// A value made for one target is never repeated after the switch to another.
TEST_F (FinalValueRepeatLimits, ATargetSwitchDropsTheOldTargetsRepeats)
{
    instance.setParameter ("gain", -3.0f);
    instance.processor.setCurrentTarget ("Kick", "/track/1");
    runMessageLoopFor (quietAfterTheMoveMs);
    instance.flush();

    EXPECT_EQ (instance.station.messagesTo (gainAddress).size(), 1u);
    EXPECT_TRUE (instance.station.messagesTo ("/plugin/a1/track/1/gain").empty());
}
} // namespace
