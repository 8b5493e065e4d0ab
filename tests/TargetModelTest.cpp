/*
 * Checks how TessaruneAudioProcessor::setCurrentTarget derives hasTarget and targetHasPosition
 * from a prefix, and what a fresh instance holds. It checks that an emptied target keeps its name
 * and oscPrefix properties. Once linked through a FakeStation, it checks that every call sends
 * "/plugin/a1/target", and that isConnectedAndTargeted needs both a station address and a
 * non-empty prefix.
 */
#include "plugin/PluginProcessor.h"
#include "testbench/FakeStation.h"
#include "testbench/MessageLoop.h"
#include "testbench/TestSubnet.h"

#include <gtest/gtest.h>

using tessarune::testbench::FakeStation;
using tessarune::testbench::runMessageLoopUntil;

namespace
{
// Any non-empty prefix gives a target. Position is expected only for the lower-case "/track",
// "/tracks", "/stereo" and "/multi" forms with a leading slash; "/Track/1", "track/1" and "/bus/1"
// get none.
struct PrefixCase
{
    const char* prefix;
    bool hasTarget;
    bool hasPosition;
};

// Lets gtest print a failing case as its quoted prefix instead of raw bytes.
std::ostream& operator<< (std::ostream& os, const PrefixCase& c) { return os << '"' << c.prefix << '"'; }

class TargetPrefixes : public ::testing::TestWithParam<PrefixCase>
{
};

TEST_P (TargetPrefixes, DeriveTheTwoFlags)
{
    TessaruneAudioProcessor processor;
    // The name is fixed, so only the prefix decides the flags.
    processor.setCurrentTarget ("Name", GetParam().prefix);

    EXPECT_EQ (GetParam().hasTarget, processor.hasTarget.load());
    EXPECT_EQ (GetParam().hasPosition, processor.targetHasPosition.load());
    EXPECT_EQ (juce::String (GetParam().prefix), processor.getCurrentTargetOscPrefix());
    EXPECT_EQ (juce::String ("Name"), processor.getCurrentTargetName());
}

INSTANTIATE_TEST_SUITE_P (Prefixes, TargetPrefixes,
                          ::testing::Values (PrefixCase { "/track/3", true, true },
                                             PrefixCase { "/tracks", true, true },
                                             PrefixCase { "/stereo/1", true, true },
                                             PrefixCase { "/multi/2", true, true },
                                             PrefixCase { "/bus/1", true, false },
                                             PrefixCase { "/Track/1", true, false },
                                             PrefixCase { "track/1", true, false },
                                             PrefixCase { "", false, false }));

TEST (TargetModel, FreshInstanceHasNoTarget)
{
    TessaruneAudioProcessor processor;
    EXPECT_FALSE (processor.hasTarget.load());
    EXPECT_FALSE (processor.targetHasPosition.load());
    EXPECT_EQ (juce::String(), processor.getCurrentTargetOscPrefix());
    EXPECT_EQ (juce::String(), processor.getCurrentTargetName());
    EXPECT_FALSE (processor.isConnectedAndTargeted());
    // A fresh instance holds no properties at all, unlike one whose target was set and then
    // emptied.
    EXPECT_EQ (0, processor.currentTarget.getProperties().size());
}

TEST (TargetModel, EmptyTargetKeepsBothPropertiesPresent)
{
    TessaruneAudioProcessor processor;
    processor.setCurrentTarget ("Guitar", "/track/3");
    // Emptying the target keeps both properties and only clears their values and the flags.
    processor.setCurrentTarget ({}, {});

    EXPECT_TRUE (processor.currentTarget.hasProperty ("name"));
    EXPECT_TRUE (processor.currentTarget.hasProperty ("oscPrefix"));
    EXPECT_FALSE (processor.hasTarget.load());
    EXPECT_FALSE (processor.targetHasPosition.load());
}

//==============================================================================
class LinkedTargetModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Plays the station: answering "/plugin/connected" with id "a1" links the processor. The
        // processor then announces its current target once under "/plugin/a1/target".
        station.send (tessarune::testbench::TestSubnet::hostAddress, processor.oscSendAndReceive.getReceivePort(),
                      juce::OSCMessage (juce::OSCAddressPattern ("/plugin/connected"), juce::String ("a1")));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return station.messagesTo ("/plugin/a1/target").size() == 1; }));
        // Drops the announcement made while linking, so each test counts only the ones its own
        // calls cause.
        station.clear();
    }

    // Waits, bounded, until at least expected announcements have arrived and returns all of them,
    // including any extra. A caller that asserts the exact size therefore catches both too few and
    // too many.
    std::vector<juce::String> announcedTargets (size_t expected)
    {
        runMessageLoopUntil ([&] { return station.messagesTo ("/plugin/a1/target").size() >= expected; }, 2000);
        std::vector<juce::String> texts;

        for (const auto& r : station.messagesTo ("/plugin/a1/target"))
            texts.push_back (r.message[0].getString());

        return texts;
    }

    TessaruneAudioProcessor processor;
    FakeStation station { tessarune::testbench::TestSubnet::hostAddress };
};

TEST_F (LinkedTargetModel, EveryCallAnnouncesTheTargetEvenWhenUnchangedOrEmpty)
{
    processor.setCurrentTarget ("Guitar", "/track/3");
    // A repeated, unchanged target must still be sent again rather than skipped.
    processor.setCurrentTarget ("Guitar", "/track/3");
    processor.setCurrentTarget ({}, {});

    const auto texts = announcedTargets (3);
    ASSERT_EQ (3u, texts.size());
    EXPECT_EQ (juce::String ("/track/3"), texts[0]);
    EXPECT_EQ (juce::String ("/track/3"), texts[1]);
    EXPECT_EQ (juce::String(), texts[2]);
}

TEST_F (LinkedTargetModel, ConnectedAndTargetedNeedsBothAStationAndAPrefix)
{
    EXPECT_FALSE (processor.isConnectedAndTargeted());

    // A prefix without position is enough to count as targeted.
    processor.setCurrentTarget ("Bus", "/bus/1");
    EXPECT_TRUE (processor.isConnectedAndTargeted());

    processor.setCurrentTarget ("None", {});
    EXPECT_FALSE (processor.isConnectedAndTargeted());

    processor.setCurrentTarget ("Kick", "/track/1");
    // Clearing the station address alone ends the connected state, even with a track prefix set.
    processor.setStationIpAddress ({});
    EXPECT_FALSE (processor.isConnectedAndTargeted());
}
} // namespace
