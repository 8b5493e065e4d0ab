/*
 * Tests of the plug-in's link to a station over OSC, checking what reaches fake stations on a test
 * subnet and what the processor publishes. It covers the discovery broadcast of the receive port,
 * the "/plugin/connected" answer that links, target and ping sends under an identifier prefix,
 * dropping a silent station, and the 32-bit clock helpers. The StationLink fixture owns one
 * processor and one FakeStation. link() and waitFor() pump the message loop until the expected
 * state or messages show up. Many tests swap the monotonic or wall clock for an atomic counter and
 * call tickNow(), so timeouts are crossed exactly instead of by waiting in real time.
 */
#include "plugin/PluginProcessor.h"
#include "testbench/DescriptorShortage.h"
#include "testbench/FakeStation.h"
#include "testbench/MessageLoop.h"
#include "testbench/SendThreadHold.h"
#include "testbench/TestSubnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using tessarune::testbench::FakeStation;
using tessarune::testbench::runMessageLoopUntil;
using tessarune::testbench::SendThreadHold;

namespace
{
// Answers are sent from and replies checked at subnetAddress; discovery messages are caught by a
// station bound at broadcastAddress.
constexpr auto subnetAddress = tessarune::testbench::TestSubnet::hostAddress;
constexpr auto broadcastAddress = tessarune::testbench::TestSubnet::broadcastAddress;

// The single string argument becomes the identifier that prefixes later sends, so "a1" leads to
// addresses such as "/plugin/a1/ping".
juce::OSCMessage connectedMessage (const juce::String& id)
{
    return juce::OSCMessage (juce::OSCAddressPattern ("/plugin/connected"), id);
}

//==============================================================================
/** A plug-in instance and a station on the test subnet that links it with a chosen identifier. */
class StationLink : public ::testing::Test
{
protected:
    // ASSERT_TRUE inside a helper returns only from link(), not from the calling test, so later
    // steps still run after a failed link and report their own failures.
    void link (FakeStation& from, const juce::String& id)
    {
        from.send (subnetAddress, processor.oscSendAndReceive.getReceivePort(), connectedMessage (id));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return processor.stationIpAddress.toString().isNotEmpty(); }));
    }

    // Returns whatever has arrived when the loop stops, even on timeout, so callers check the size
    // themselves; count is a lower bound and more messages may come back.
    std::vector<tessarune::testbench::ReceivedMessage> waitFor (FakeStation& at, const juce::String& address, size_t count = 1, int timeoutMs = 3000)
    {
        runMessageLoopUntil ([&] { return at.messagesTo (address).size() >= count; }, timeoutMs);
        return at.messagesTo (address);
    }

    // The fixture builds a fresh processor before each test body runs, so timings measured in a
    // test start slightly after construction.
    TessaruneAudioProcessor processor;
    // Replies are expected here even when the answer came from another socket.
    FakeStation station { subnetAddress };
};

// The 300 ms wait stays below the 900 ms lower bound of the broadcast test, so no discovery
// message should be due yet.
TEST_F (StationLink, NothingIsSentAndNoAddressIsPublishedRightAfterConstruction)
{
    FakeStation broadcasts { broadcastAddress };
    EXPECT_FALSE (processor.oscSendAndReceive.isConnected());
    EXPECT_EQ (juce::String(), processor.stationIpAddress.toString());

    tessarune::testbench::runMessageLoopFor (300);
    EXPECT_TRUE (broadcasts.all().empty());
    EXPECT_TRUE (station.all().empty());
}

TEST_F (StationLink, BroadcastsTheReceivePortAboutOneSecondAfterConstruction)
{
    // Taken after the fixture already built the processor, so the measured elapsed time runs a
    // little short; the 900 to 1600 ms window allows for that.
    const auto constructedAt = juce::Time::getMillisecondCounter();
    FakeStation broadcasts { broadcastAddress };
    ASSERT_TRUE (broadcasts.isBound());

    const auto connects = waitFor (broadcasts, "/plugin/connect");
    ASSERT_EQ (1u, connects.size());

    const auto& connect = connects.front();
    // Unsigned subtraction before the cast keeps the difference right even if the millisecond
    // counter wraps between the two readings.
    const auto elapsed = (int) (connect.receivedAtMs - constructedAt);
    EXPECT_GE (elapsed, 900);
    EXPECT_LE (elapsed, 1600);

    ASSERT_EQ (1, connect.message.size());
    ASSERT_TRUE (connect.message[0].isInt32());
    const auto receivePort = processor.oscSendAndReceive.getReceivePort();
    EXPECT_GT (receivePort, 0);
    EXPECT_EQ (receivePort, connect.message[0].getInt32());
    // A source port equal to the receive port would pass the previous check by accident, so the
    // two are required to differ.
    EXPECT_NE (receivePort, connect.senderPort) << "the argument is the receive port, not the broadcast's source port";
}

TEST_F (StationLink, AnswerLinksSendsTargetThenPingsOnceASecondWithTheClock)
{
    // Set before linking, so the target sent on linking already carries "/track/3".
    processor.setCurrentTarget ("Guitar", "/track/3");
    link (station, "a1");
    EXPECT_EQ (juce::String (subnetAddress), processor.stationIpAddress.toString());
    EXPECT_TRUE (processor.oscSendAndReceive.isConnected());

    const auto targets = waitFor (station, "/plugin/a1/target");
    ASSERT_EQ (1u, targets.size());
    ASSERT_TRUE (targets[0].message[0].isString());
    EXPECT_EQ (juce::String ("/track/3"), targets[0].message[0].getString());

    // Two pings need up to about two seconds, so the wait is longer than the 3000 ms default; the
    // gap between them must be 1000 ms, give or take 150.
    const auto pings = waitFor (station, "/plugin/a1/ping", 2, 3500);
    ASSERT_GE (pings.size(), 2u);
    const auto interval = (int) (pings[1].receivedAtMs - pings[0].receivedAtMs);
    EXPECT_NEAR (1000, interval, 150);

    ASSERT_TRUE (pings[0].message[0].isInt32());
    // Milliseconds since the epoch, in the low 32 bits, read straight from the system.
    const auto wallClockNow = (juce::uint32) (juce::uint64) juce::Time::currentTimeMillis();
    // Subtracting in uint32 and casting to int32 gives the signed gap of the low 32 bits, so a
    // wrap between the readings does no harm: for example, 100 minus 4294967200 gives 196.
    const auto clockDifference = (juce::int32) (wallClockNow - (juce::uint32) pings.back().message[0].getInt32());
    EXPECT_GE (clockDifference, 0);
    EXPECT_LT (clockDifference, 1000);

    // Once linked, no discovery request is addressed to the station itself.
    EXPECT_TRUE (station.messagesTo ("/plugin/connect").empty());
}

TEST_F (StationLink, SilentStationIsDroppedBetweenFiveAndSixSecondsAfterItsLastPongWithABroadcastInTheSameTick)
{
    FakeStation broadcasts { broadcastAddress };
    link (station, "a1");
    const auto receivePort = processor.oscSendAndReceive.getReceivePort();

    // Answer two pings, then fall silent.
    juce::uint32 lastPongAt = 0;

    // answered grows only after a pong, and each wait needs one more ping than before, so every
    // pong answers a fresh ping.
    for (size_t answered = 0; answered < 2;)
    {
        ASSERT_EQ (answered + 1, waitFor (station, "/plugin/a1/ping", answered + 1).size());
        station.send (subnetAddress, receivePort, juce::OSCMessage (juce::OSCAddressPattern ("/pong")));
        lastPongAt = juce::Time::getMillisecondCounter();
        ++answered;
    }

    // Flushing the broadcast station here means the count below holds only discovery messages sent
    // after the station went silent.
    broadcasts.all();
    broadcasts.clear();

    // The 8000 ms limit leaves room above the 6200 ms upper bound, so a late drop fails on the
    // bound and not on the wait.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return processor.stationIpAddress.toString().isEmpty(); }, 8000));
    const auto droppedAfter = (int) (juce::Time::getMillisecondCounter() - lastPongAt);
    EXPECT_GT (droppedAfter, 5000);
    EXPECT_LT (droppedAfter, 6200);
    EXPECT_FALSE (processor.oscSendAndReceive.isConnected());

    // A short 300 ms wait and the 6300 ms bound check that the rebroadcast follows the drop at
    // once, not a full period later.
    const auto connects = waitFor (broadcasts, "/plugin/connect", 1, 300);
    ASSERT_EQ (1u, connects.size());
    EXPECT_LT ((int) (connects[0].receivedAtMs - lastPongAt), 6300);
}

TEST_F (StationLink, SecondAnswerFromAnotherAddressMovesTheLinkAndResendsTarget)
{
    processor.setCurrentTarget ("Kick", "/track/1");
    link (station, "a1");

    FakeStation other { "127.0.0.2" };
    other.send ("127.0.0.1", processor.oscSendAndReceive.getReceivePort(), connectedMessage ("xyz"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return processor.stationIpAddress.toString() == "127.0.0.2"; }));

    const auto targets = waitFor (other, "/plugin/xyz/target");
    ASSERT_EQ (1u, targets.size());
    EXPECT_EQ (juce::String ("/track/1"), targets[0].message[0].getString());

    // tickNow() forces a ping at once; it must use the new identifier and reach only the new
    // address.
    processor.oscSendAndReceive.tickNow();
    EXPECT_EQ (1u, waitFor (other, "/plugin/xyz/ping").size());
    EXPECT_TRUE (station.messagesTo ("/plugin/xyz/ping").empty());
}

// With an int in place of the string, the identifier is empty, which gives addresses with a double
// slash such as "/plugin//ping".
TEST_F (StationLink, AnswerWithoutAStringGivesAnEmptyIdentifier)
{
    station.send (subnetAddress, processor.oscSendAndReceive.getReceivePort(),
                  juce::OSCMessage (juce::OSCAddressPattern ("/plugin/connected"), (juce::int32) 7));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return processor.oscSendAndReceive.isConnected(); }));

    processor.oscSendAndReceive.tickNow();
    EXPECT_EQ (1u, waitFor (station, "/plugin//ping").size());
    EXPECT_EQ (1u, station.messagesTo ("/plugin//target").size());
}

TEST_F (StationLink, IdentifierThatMakesNoValidAddressIsSkippedAndTheLinkGoesOn)
{
    // Space and '#' are not allowed in OSC address parts, so no address can be built with this
    // identifier.
    link (station, "a b#");
    processor.setCurrentTarget ("Kick", "/track/1");
    processor.oscSendAndReceive.tickNow();
    // A parameter change gives the sending side one more chance to emit something that must also
    // come to nothing.
    processor.parameters.getParameter ("gain")->setValueNotifyingHost (0.5f);
    // Waiting until the sender has drained makes the emptiness check below meaningful rather than
    // early.
    ASSERT_TRUE (processor.oscSendAndReceive.waitUntilSent (2000));

    station.poll();
    EXPECT_EQ (0u, station.all().size());

    // A valid identifier afterwards works as usual.
    link (station, "a1");
    processor.oscSendAndReceive.tickNow();
    EXPECT_EQ (1u, waitFor (station, "/plugin/a1/ping").size());
}

TEST_F (StationLink, RepliesGoToTheStationPortNotToThePortTheAnswerCameFrom)
{
    // answerer is a separate socket from station, so the checks below tell where replies go.
    FakeStation answerer { subnetAddress, 0 };
    ASSERT_TRUE (answerer.isBound());
    link (answerer, "a1");

    EXPECT_EQ (1u, waitFor (station, "/plugin/a1/target").size());
    processor.oscSendAndReceive.tickNow();
    EXPECT_EQ (1u, waitFor (station, "/plugin/a1/ping").size());
    EXPECT_TRUE (answerer.all().empty());
}

TEST_F (StationLink, SendToStationSendsNothingAfterTheLinkWasLostAndPrefixesWhileLinked)
{
    // Lose a link first, so the sender has a socket, a station address and an identifier it
    // could wrongly still use.
    std::atomic<juce::int32> now { 0 };
    // The hand-driven clock lets the test cross the timeout by exactly 1 ms with a single
    // tickNow() instead of waiting.
    processor.oscSendAndReceive.setMonotonicClock ([&now] { return now.load(); });
    FakeStation broadcasts { broadcastAddress };
    link (station, "old");
    now += OscSendAndReceive::linkTimeoutMs + 1;
    processor.oscSendAndReceive.tickNow();
    ASSERT_FALSE (processor.oscSendAndReceive.isConnected());
    // The loss may queue more sends, such as a rebroadcast; draining them before the flush keeps
    // them out of the later checks.
    ASSERT_TRUE (processor.oscSendAndReceive.waitUntilSent (2000));
    station.all();
    station.clear();
    broadcasts.all();
    broadcasts.clear();

    processor.oscSendAndReceive.sendToStation (juce::OSCAddress ("/target"), juce::String ("/track/3"));
    processor.oscSendAndReceive.sendToStation (juce::OSCAddress ("/some/int"), (juce::int32) 5);
    ASSERT_TRUE (processor.oscSendAndReceive.waitUntilSent (2000));
    // The 50 ms loop gives anything already in flight time to arrive before silence is asserted.
    tessarune::testbench::runMessageLoopFor (50);
    EXPECT_TRUE (station.all().empty());
    EXPECT_TRUE (broadcasts.all().empty());

    link (station, "abc");
    // The target sent on linking is cleared, so the counts below hold only the explicit
    // sendToStation calls.
    waitFor (station, "/plugin/abc/target");
    station.clear();

    processor.oscSendAndReceive.sendToStation (juce::OSCAddress ("/target"), juce::String ("/track/3"));
    processor.oscSendAndReceive.sendToStation (juce::OSCAddress ("/some/int"), (juce::int32) 5);
    processor.oscSendAndReceive.sendToStation (juce::OSCAddress ("/some/float"), 0.25f);

    const auto texts = waitFor (station, "/plugin/abc/target");
    ASSERT_EQ (1u, texts.size());
    EXPECT_EQ (juce::String ("/track/3"), texts[0].message[0].getString());
    ASSERT_EQ (1u, waitFor (station, "/plugin/abc/some/int").size());
    EXPECT_EQ (5, station.messagesTo ("/plugin/abc/some/int")[0].message[0].getInt32());
    ASSERT_EQ (1u, waitFor (station, "/plugin/abc/some/float").size());
    EXPECT_EQ (0.25f, station.messagesTo ("/plugin/abc/some/float")[0].message[0].getFloat32());
}

// The send thread may take a link only after it was lost again, behind the request to look for
// a station that the loss made; the lost link must then never come up on the sending side.
TEST_F (StationLink, ALinkLostBeforeTheSendThreadTookItSendsNothing)
{
    std::atomic<juce::int32> now { 0 };
    processor.oscSendAndReceive.setMonotonicClock ([&now] { return now.load(); });

    // While held, the send thread cannot run queued tasks, so the link and its loss are both
    // queued before the thread sees either of them.
    SendThreadHold hold ([&] (StationSender::Task task) { processor.oscSendAndReceive.postToSender (std::move (task)); });
    ASSERT_TRUE (hold.isHeld());

    link (station, "old");
    now += OscSendAndReceive::linkTimeoutMs + 1;
    processor.oscSendAndReceive.tickNow();
    ASSERT_FALSE (processor.oscSendAndReceive.isConnected());

    // On release the send thread meets the link and then the loss in order; the later
    // sendToStation must still reach nobody.
    hold.release();
    ASSERT_TRUE (processor.oscSendAndReceive.waitUntilSent (2000));
    station.all();
    station.clear();

    processor.oscSendAndReceive.sendToStation (juce::OSCAddress ("/some/int"), (juce::int32) 5);
    ASSERT_TRUE (processor.oscSendAndReceive.waitUntilSent (2000));
    tessarune::testbench::runMessageLoopFor (50);
    EXPECT_TRUE (station.all().empty());
}

//==============================================================================
/** Pongs of any shape keep the link: the clock is driven by hand and the timer ticked at once. */
class PongArguments : public StationLink, public ::testing::WithParamInterface<int>
{
};

TEST_P (PongArguments, AnyPongRefreshesTheContactTime)
{
    std::atomic<juce::int32> now { 1000 };
    // Contact starts at 1000; without a refresh it would be 9000 ms old at the tick below and
    // dropped, so staying linked shows that the pong refreshed it.
    processor.oscSendAndReceive.setMonotonicClock ([&now] { return now.load(); });
    link (station, "a1");

    juce::OSCMessage pong { juce::OSCAddressPattern ("/pong") };

    // Parameter 0 falls to the default, which leaves the pong with no arguments.
    switch (GetParam())
    {
        case 1: pong.addInt32 (3); break;
        case 2: pong.addString ("late"); break;
        case 3: pong.addFloat32 (1.5f); break;
        case 4: pong.addBlob (juce::MemoryBlock ("xyz", 3)); break;
        default: break;
    }

    now = 5000;
    station.send (subnetAddress, processor.oscSendAndReceive.getReceivePort(), pong);
    // Pumping the loop lets the pong be handled while the clock still reads 5000, so that becomes
    // the contact time.
    tessarune::testbench::runMessageLoopFor (100);

    // 5000 ms after the pong is still alive; one more millisecond is not.
    now = 10000;
    processor.oscSendAndReceive.tickNow();
    EXPECT_TRUE (processor.oscSendAndReceive.isConnected());

    now = 10001;
    processor.oscSendAndReceive.tickNow();
    EXPECT_FALSE (processor.oscSendAndReceive.isConnected());
    EXPECT_EQ (juce::String(), processor.stationIpAddress.toString());
}

// Range(0, 5) yields 0 to 4, one run for each branch of the switch.
INSTANTIATE_TEST_SUITE_P (NoneIntStringFloatBlob, PongArguments, ::testing::Range (0, 5));

//==============================================================================
struct ClockStepCase
{
    const char* name;
    // Added to the wall clock, which pings carry.
    juce::int32 wallStepMs;
    // Added to the monotonic clock, which alone decides the link's age.
    juce::int32 monotonicAdvanceMs;
    bool linkedAfter;
};

std::ostream& operator<< (std::ostream& os, const ClockStepCase& c) { return os << c.name; }

/** The wall clock steps (NTP, a user setting the time) while the monotonic clock runs on. */
class ClockSteps : public StationLink, public ::testing::WithParamInterface<ClockStepCase>
{
};

TEST_P (ClockSteps, LinkAgeFollowsTheMonotonicClockWhilePingsCarryTheWallClock)
{
    const auto& c = GetParam();
    // For std::atomic on a signed integer, += wraps around, so in the last case 1700000000 plus
    // INT32_MAX becomes -447483649, and that is what the ping must carry.
    std::atomic<juce::int32> wall { 1700000000 }, monotonic { 42 };
    processor.oscSendAndReceive.setWallClock ([&wall] { return wall.load(); });
    processor.oscSendAndReceive.setMonotonicClock ([&monotonic] { return monotonic.load(); });
    link (station, "a1");

    wall += c.wallStepMs;
    // Starting from 42, an advance of 5001 makes the contact 5001 ms old, one past the limit,
    // while 5000 keeps the link whatever the wall clock did.
    monotonic += c.monotonicAdvanceMs;
    processor.oscSendAndReceive.tickNow();
    EXPECT_EQ (c.linkedAfter, processor.oscSendAndReceive.isConnected());

    if (c.linkedAfter)
    {
        const auto pings = waitFor (station, "/plugin/a1/ping");
        ASSERT_EQ (1u, pings.size());
        EXPECT_EQ (wall.load(), pings[0].message[0].getInt32());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, ClockSteps,
    ::testing::Values (ClockStepCase { "wallBackAnHourSilentStationDropped", -3600000, 5001, false },
                       ClockStepCase { "wallForwardAnHourLiveStationKept", 3600000, 1000, true },
                       ClockStepCase { "wallBackAnHourExactlyTimeOutStillAlive", -3600000, 5000, true },
                       ClockStepCase { "wallForwardPastTheWrapLiveStationKept", std::numeric_limits<juce::int32>::max(), 4000, true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// A pong before any answer must neither link nor publish an address.
TEST_F (StationLink, PongWhileSearchingOnlyRefreshesTheContactTime)
{
    station.send (subnetAddress, processor.oscSendAndReceive.getReceivePort(), juce::OSCMessage (juce::OSCAddressPattern ("/pong")));
    tessarune::testbench::runMessageLoopFor (200);
    EXPECT_FALSE (processor.oscSendAndReceive.isConnected());
    EXPECT_EQ (juce::String(), processor.stationIpAddress.toString());
}

// No link is made here, so the plain message shows that other messages reach the processor while
// it is unlinked.
TEST_F (StationLink, OtherMessagesReachTheProcessorLinkedOrNotButBundlesReachNobody)
{
    const auto receivePort = processor.oscSendAndReceive.getReceivePort();

    juce::OSCBundle bundle;
    bundle.addElement (juce::OSCMessage (juce::OSCAddressPattern ("/targetList"), juce::String ("Bass"), juce::String ("/track/2")));
    station.send (subnetAddress, receivePort, bundle);
    tessarune::testbench::runMessageLoopFor (200);
    // The same message inside a bundle leaves targetList untouched.
    EXPECT_TRUE (processor.targetList.getValue().isVoid());

    station.send (subnetAddress, receivePort, juce::OSCMessage (juce::OSCAddressPattern ("/targetList"), juce::String ("Kick"), juce::String ("/track/1")));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return processor.targetList.getValue().isArray(); }));
    EXPECT_EQ (1, processor.targetList.getValue().size());
}

//==============================================================================
TEST (MillisecondClock, CombinesSecondsAndMicrosecondsWrappingIn32Bits)
{
    struct Case
    {
        juce::int64 seconds, microseconds;
        juce::int32 expected;
    };

    // Expected values are seconds times 1000 plus microseconds divided by 1000, rounded down and
    // wrapped to 32 bits: 1 s and 999 us give 1000, 2147483.648 s gives INT32_MIN, and 4294967.296
    // s gives 0.
    const Case cases[] = {
        { 0, 0, 0 },
        { 1, 999, 1000 },
        { 1, 1000, 1001 },
        { 2147483, 647999, 2147483647 },
        { 2147483, 648000, std::numeric_limits<juce::int32>::min() },
        { 4294967, 296000, 0 },
        { 1796000000, 123456, (juce::int32) (juce::uint32) (1796000000ull * 1000ull + 123ull) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.seconds) + " s " + juce::String (c.microseconds) + " us");
        EXPECT_EQ (c.expected, OscSendAndReceive::millisecondClockFrom (c.seconds, c.microseconds));
    }
}

TEST (MillisecondClock, ContactAgeIsMeasuredAcrossTheWrap)
{
    constexpr auto maxInt = std::numeric_limits<juce::int32>::max();
    constexpr auto minInt = std::numeric_limits<juce::int32>::min();

    struct Case
    {
        juce::int32 now, lastContact;
        bool fresh;
    };

    // Fresh means now minus lastContact, taken with wrap, is at most 5000: minInt + 2999 minus
    // (maxInt - 2000) wraps to 5000, and -1 minus -5001 is also 5000.
    const Case cases[] = {
        { 5000, 0, true },
        { 5001, 0, false },
        { minInt + 2999, maxInt - 2000, true }, // 5000 ms across the wrap
        { minInt + 3000, maxInt - 2000, false },
        { -1, -5001, true },
        { 0, -5001, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.now) + " vs " + juce::String (c.lastContact));
        EXPECT_EQ (c.fresh, OscSendAndReceive::isContactFresh (c.now, c.lastContact));
    }
}

TEST (StationLinkLifetime, InstanceThatNeverLinkedIsDestroyedQuickly)
{
    auto processor = std::make_unique<TessaruneAudioProcessor>();
    // Letting the loop run first means any work posted at construction has started before
    // destruction is timed.
    tessarune::testbench::runMessageLoopFor (50);

    const auto start = juce::Time::getMillisecondCounter();
    processor.reset();
    // Destruction must finish within a second even though no station ever answered.
    EXPECT_LT ((int) (juce::Time::getMillisecondCounter() - start), 1000);
}

//==============================================================================
TEST (StationLinkResources, AReceiveSocketThatCannotBeMadeIsNeverAnnouncedAndIsMadeOnALaterTick)
{
    if (tessarune::testbench::DescriptorShortage::blindsThisBuild())
        GTEST_SKIP() << "a descriptor shortage blinds the sanitizers' own checks";

    FakeStation broadcasts { broadcastAddress };
    // The shared engine's own descriptors exist before the shortage.
    TessaruneAudioProcessor first;
    // Held in an optional so it can be built inside the shortage scope and still outlive it.
    std::optional<TessaruneAudioProcessor> second;

    {
        // While the shortage is in scope, the second instance gets no receive socket, reports port
        // -1, and must not broadcast that -1 even when ticked.
        const tessarune::testbench::DescriptorShortage shortage;
        second.emplace();
        EXPECT_EQ (-1, second->oscSendAndReceive.getReceivePort());
        second->oscSendAndReceive.tickNow();
        tessarune::testbench::runMessageLoopFor (200);
    }

    // With descriptors back, one tick must make the socket and give a real port.
    second->oscSendAndReceive.tickNow();
    const auto port = second->oscSendAndReceive.getReceivePort();
    EXPECT_GT (port, 0);

    // The result is not asserted; the count checks below report the failure if the port is never
    // broadcast.
    runMessageLoopUntil ([&]
    {
        const auto connects = broadcasts.messagesTo ("/plugin/connect");
        return std::any_of (connects.begin(), connects.end(), [port] (const auto& c) { return c.message[0].getInt32() == port; });
    }, 3000);

    std::vector<int> announced;

    for (const auto& connect : broadcasts.messagesTo ("/plugin/connect"))
        announced.push_back (connect.message[0].getInt32());

    EXPECT_GE (std::count (announced.begin(), announced.end(), port), 1);
    // No discovery message, from either instance, ever announced the -1 port.
    EXPECT_EQ (0, std::count (announced.begin(), announced.end(), -1));
}
} // namespace
