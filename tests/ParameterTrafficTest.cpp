/*
 * Drives a processor through a LinkedInstance test bench and checks the OSC traffic it sends and
 * accepts. Outgoing changes must go out as "/plugin/" plus the link identifier, the target prefix
 * and the parameter's address, with custom values mapped into their configured range. Incoming
 * station messages must set, clamp or ignore values, recompute x/y/z, and echo what changed. Touch
 * messages must open and close host gestures, and target lists must become name/prefix pairs. Most
 * suites follow one pattern: a case struct, a printer, a fixture, one TEST_P and a table
 * instantiated with a name generator. Guard tests cover sending after the link is lost, having no
 * target, and messages from strangers or received while unlinked.
 */
#include "testbench/LinkedInstance.h"
#include "testbench/HermeticNetwork.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

using tessarune::testbench::LinkedInstance;
using tessarune::testbench::ReceivedMessage;

namespace
{
/** One expected datagram: its address and its single argument, an int32 when isInt. */
struct Expected
{
    // Compared exactly with the received address.
    const char* address;
    // Compared within 1e-4 for float32 arguments; for int messages it is cast to int32 and
    // compared exactly.
    float value;
    // When set, the single argument must be an int32 rather than a float32.
    bool isInt = false;
    /** When not 0, the float32's exact bits: custom ranges are mapped in double precision. */
    juce::uint32 bits = 0;
};

// Arguments for LinkedInstance::setCustom: a zero-based custom slot (the tables use 1 for
// "custom2"), an address suffix for the target prefix, and the range min..max that the normalised
// value maps into.
struct CustomSetup
{
    int index;
    const char* address;
    double min, max;
};

// Copies the float's bytes with memcpy, the defined way to read them without type punning, so a
// test can demand an exact float rather than a close one.
juce::uint32 bitsOf (float value)
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// Keeps only what flush returns apart from messages whose address ends in "/ping" or "/target", so
// tables list parameter datagrams alone.
std::vector<ReceivedMessage> parameterMessages (LinkedInstance& instance)
{
    std::vector<ReceivedMessage> result;

    for (const auto& r : instance.flush())
        if (! r.address().endsWith ("/ping") && ! r.address().endsWith ("/target"))
            result.push_back (r);

    return result;
}

// Compares messages in order; each must carry exactly one argument of the expected type.
void expectMessages (const std::vector<ReceivedMessage>& actual, const std::vector<Expected>& expected)
{
    // The counts are asserted first, so the loop never indexes past the end of actual.
    ASSERT_EQ (expected.size(), actual.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].address);
        EXPECT_EQ (juce::String (expected[i].address), actual[i].address());
        ASSERT_EQ (1, actual[i].message.size());

        if (expected[i].isInt)
        {
            ASSERT_TRUE (actual[i].message[0].isInt32());
            EXPECT_EQ ((juce::int32) expected[i].value, actual[i].message[0].getInt32());
        }
        else
        {
            ASSERT_TRUE (actual[i].message[0].isFloat32());
            // Values pass through the parameter's normalised form, which costs a few ulps.
            EXPECT_NEAR (expected[i].value, actual[i].message[0].getFloat32(), 1.0e-4f);

            // Exact bits are checked only for cases that give them; the rest rely on the 1e-4
            // tolerance.
            if (expected[i].bits != 0)
            {
                EXPECT_EQ (expected[i].bits, bitsOf (actual[i].message[0].getFloat32()));
            }
        }
    }
}

//==============================================================================
struct OutgoingCase
{
    // name becomes the test name; customs are configured before the changes, which are applied in
    // order as plain-unit values by parameter ID; expected is every parameter datagram in order.
    const char* name;
    std::vector<CustomSetup> customs;
    std::vector<std::pair<const char*, float>> changes;
    std::vector<Expected> expected;
};

std::ostream& operator<< (std::ostream& os, const OutgoingCase& c) { return os << c.name; }

class OutgoingChanges : public ::testing::TestWithParam<OutgoingCase>
{
protected:
    LinkedInstance instance;
};

TEST_P (OutgoingChanges, SendTheMessagesOfTheTarget)
{
    const auto& c = GetParam();
    // Links under "a1", which appears as "/plugin/a1" in every expected address.
    instance.link ("a1");
    // All expected addresses continue with this prefix, "/track/3".
    instance.processor.setCurrentTarget ("Guitar", "/track/3");

    for (const auto& custom : c.customs)
        instance.setCustom (custom.index, custom.address, custom.min, custom.max);

    for (const auto& [id, value] : c.changes)
        instance.setParameter (id, value);

    expectMessages (parameterMessages (instance), c.expected);
}

// Custom values map from min to max even when min > max: 0.25 in 10..20 gives 10 + 0.25 × 10 =
// 12.5, and in 20..10 it gives 20 - 2.5 = 17.5. 0.30 in 0.1..0.7 gives 0.28 and 0.61 in
// -100.7..33.3 gives -18.96, and both must match given float bits. An address without a leading
// slash is joined as is ("/track/3send"). Trailing slashes are dropped. An empty or invalid
// address sends nothing for that custom, while gain still goes out.
INSTANTIATE_TEST_SUITE_P (
    Table, OutgoingChanges,
    ::testing::Values (
        OutgoingCase { "gain", {}, { { "gain", -6.5f } }, { { "/plugin/a1/track/3/gain", -6.5f } } },
        OutgoingCase { "muteOnThenOff", {}, { { "mute", 1.0f }, { "mute", 0.0f } },
                       { { "/plugin/a1/track/3/mute", 1.0f, true }, { "/plugin/a1/track/3/mute", 0.0f, true } } },
        OutgoingCase { "customMapped", { { 1, "/reverb/send", 10.0, 20.0 } }, { { "custom2", 0.25f } },
                       { { "/plugin/a1/track/3/reverb/send", 12.5f } } },
        OutgoingCase { "customReversedRange", { { 1, "/reverb/send", 20.0, 10.0 } }, { { "custom2", 0.25f } },
                       { { "/plugin/a1/track/3/reverb/send", 17.5f } } },
        OutgoingCase { "customMappedInDoublePrecision", { { 1, "/fx", 0.1, 0.7 } }, { { "custom2", 0.30f } },
                       { { "/plugin/a1/track/3/fx", 0.28f, false, 0x3E8F5C29 } } },
        OutgoingCase { "customWideRangeMappedInDoublePrecision", { { 1, "/fx", -100.7, 33.3 } }, { { "custom2", 0.61f } },
                       { { "/plugin/a1/track/3/fx", -18.96f, false, 0xC197AE13 } } },
        OutgoingCase { "customWithoutLeadingSlash", { { 0, "send", 0.0, 1.0 } }, { { "custom1", 0.5f } },
                       { { "/plugin/a1/track/3send", 0.5f } } },
        OutgoingCase { "customTrailingSlashDropped", { { 0, "/reverb/send//", 0.0, 2.0 } }, { { "custom1", 0.5f } },
                       { { "/plugin/a1/track/3/reverb/send", 1.0f } } },
        OutgoingCase { "customEmptyAddressSendsNothing", {}, { { "custom1", 0.5f } }, {} },
        OutgoingCase { "customInvalidAddressSkipped", { { 0, "/re verb", 0.0, 1.0 } }, { { "custom1", 0.5f }, { "gain", 1.0f } },
                       { { "/plugin/a1/track/3/gain", 1.0f } } },
        OutgoingCase { "xAloneSendsXAlone", {}, { { "x", 3.0f } }, { { "/plugin/a1/track/3/x", 3.0f } } },
        OutgoingCase { "everyPositionParameter", {},
                       { { "azim", 45.0f }, { "elev", -10.0f }, { "dist", 2.0f }, { "y", -1.0f }, { "z", 4.0f } },
                       { { "/plugin/a1/track/3/azim", 45.0f }, { "/plugin/a1/track/3/elev", -10.0f }, { "/plugin/a1/track/3/dist", 2.0f },
                         { "/plugin/a1/track/3/y", -1.0f }, { "/plugin/a1/track/3/z", 4.0f } } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (OutgoingGuard, NothingIsSentAfterTheLinkWasLostOrWithoutATarget)
{
    LinkedInstance instance;
    // A fake millisecond clock for OscSendAndReceive, so the test can jump past linkTimeoutMs
    // without waiting.
    std::atomic<juce::int32> now { 0 };
    instance.processor.oscSendAndReceive.setMonotonicClock ([&now] { return now.load(); });
    // Listens on the test subnet's broadcast address to catch anything sent there after the link
    // is lost.
    tessarune::testbench::FakeStation broadcasts { tessarune::testbench::TestSubnet::broadcastAddress };
    instance.link ("a1");
    instance.processor.setCurrentTarget ("Guitar", "/track/3");
    instance.setParameter ("gain", -2.0f);
    // One message shows that the link and target work before the loss.
    ASSERT_EQ (1u, parameterMessages (instance).size());

    // The station falls silent while a host thread keeps automating: once the link is dropped,
    // nothing may leave under the old identifier, to the old station or to the broadcast address.
    auto* gain = instance.processor.parameters.getParameter ("gain");
    std::atomic<bool> stop { false };
    // Stands in for host automation, setting gain every 200 µs to normalised values cycling from
    // 0.00 to 0.99.
    std::thread automation ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            gain->setValueNotifyingHost ((float) (i % 100) / 100.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    // The joinable check lets this run twice, explicitly and from the guard, without joining the
    // thread twice.
    const auto stopAutomation = [&]
    {
        stop = true;

        if (automation.joinable())
            automation.join();
    };
    // If an ASSERT returns early, the guard still joins the thread; destroying a joinable
    // std::thread would call std::terminate.
    const juce::ScopeGuard stopOnFailure { stopAutomation };

    tessarune::testbench::runMessageLoopFor (30);
    // Moves the fake clock one millisecond past the timeout.
    now += OscSendAndReceive::linkTimeoutMs + 1;
    // Runs the timeout check now rather than waiting for its timer.
    instance.processor.oscSendAndReceive.tickNow();
    ASSERT_FALSE (instance.processor.oscSendAndReceive.isConnected());
    // Clears everything sent before the drop from every listener, so only traffic after the drop
    // is counted below.
    instance.flush();
    instance.station.clear();
    broadcasts.all();
    broadcasts.clear();

    // Automation keeps running for 200 ms while unlinked.
    tessarune::testbench::runMessageLoopFor (200);
    stopAutomation();

    EXPECT_TRUE (instance.flush().empty());

    // Only "/plugin/connect" may reach the broadcast address.
    for (const auto& r : broadcasts.all())
        EXPECT_EQ (juce::String ("/plugin/connect"), r.address());

    // Linked again but without a target: nothing either, and nothing made meanwhile is sent later.
    instance.link ("a1");
    // An empty name and prefix leave the processor without a target.
    instance.processor.setCurrentTarget ({}, {});
    instance.setParameter ("gain", -4.0f);
    EXPECT_TRUE (parameterMessages (instance).empty());

    // Setting the target afterwards must not send the change made while there was none.
    instance.processor.setCurrentTarget ("Guitar", "/track/3");
    EXPECT_TRUE (parameterMessages (instance).empty());
}

//==============================================================================
struct IncomingCase
{
    // target is the prefix; before values are set ahead of linking; after lists expected plain
    // values; echoes lists every datagram the plugin must send back.
    const char* name;
    const char* target;
    std::vector<CustomSetup> customs;
    std::vector<std::pair<const char*, float>> before;
    juce::OSCMessage message;
    std::vector<std::pair<const char*, float>> after;
    std::vector<Expected> echoes;
};

std::ostream& operator<< (std::ostream& os, const IncomingCase& c) { return os << c.name; }

// Builds a message with no argument; the overloads below add a float32, an int32 or a string.
juce::OSCMessage msg (const char* address) { return juce::OSCMessage (juce::OSCAddressPattern (address)); }
juce::OSCMessage msg (const char* address, float v) { return juce::OSCMessage (juce::OSCAddressPattern (address), v); }
juce::OSCMessage msgInt (const char* address, juce::int32 v) { return juce::OSCMessage (juce::OSCAddressPattern (address), v); }
juce::OSCMessage msgText (const char* address, const char* text) { return juce::OSCMessage (juce::OSCAddressPattern (address), juce::String (text)); }

class IncomingMessages : public ::testing::TestWithParam<IncomingCase>
{
protected:
    LinkedInstance instance;
};

TEST_P (IncomingMessages, SetParametersAndEchoThem)
{
    const auto& c = GetParam();

    for (const auto& [id, value] : c.before)
        instance.setParameter (id, value);

    instance.link ("a1");
    instance.processor.setCurrentTarget ("Target", c.target);

    for (const auto& custom : c.customs)
        instance.setCustom (custom.index, custom.address, custom.min, custom.max);

    // The result is discarded so that setup traffic does not count as echoes.
    parameterMessages (instance);
    instance.station.clear();

    instance.sendToPlugin (c.message);
    // Incoming messages are handled asynchronously, so the loop runs for 150 ms before anything is
    // checked.
    tessarune::testbench::runMessageLoopFor (150);

    for (const auto& [id, value] : c.after)
    {
        SCOPED_TRACE (id);
        EXPECT_NEAR (value, instance.valueOf (id), 1.0e-4f);
    }

    expectMessages (parameterMessages (instance), c.echoes);
}

INSTANTIATE_TEST_SUITE_P (
    Table, IncomingMessages,
    ::testing::Values (
        IncomingCase { "gainFloat", "/track/3", {}, {}, msg ("/track/3/gain", -6.0f), { { "gain", -6.0f } }, { { "/plugin/a1/track/3/gain", -6.0f } } },
        IncomingCase { "gainInt", "/track/3", {}, {}, msgInt ("/track/3/gain", -6), { { "gain", -6.0f } }, { { "/plugin/a1/track/3/gain", -6.0f } } },
        IncomingCase { "gainStringReadsZero", "/track/3", {}, { { "gain", -10.0f } }, msgText ("/track/3/gain", "loud"), { { "gain", 0.0f } },
                       { { "/plugin/a1/track/3/gain", 0.0f } } },
        IncomingCase { "gainWithoutArgumentReadsZero", "/track/3", {}, { { "gain", -10.0f } }, msg ("/track/3/gain"), { { "gain", 0.0f } },
                       { { "/plugin/a1/track/3/gain", 0.0f } } },
        IncomingCase { "azimuthClamped", "/track/3", {}, {}, msg ("/track/3/azim", 200.0f), { { "azim", 180.0f } },
                       { { "/plugin/a1/track/3/azim", 180.0f }, { "/plugin/a1/track/3/x", 0.0f }, { "/plugin/a1/track/3/y", -1.0f }, { "/plugin/a1/track/3/z", 0.0f } } },
        IncomingCase { "azimuthRecomputesXyz", "/track/3", {}, { { "dist", 2.0f } }, msg ("/track/3/azim", 90.0f),
                       { { "azim", 90.0f }, { "x", 2.0f }, { "y", 0.0f }, { "z", 0.0f } },
                       { { "/plugin/a1/track/3/azim", 90.0f }, { "/plugin/a1/track/3/x", 2.0f }, { "/plugin/a1/track/3/y", std::cos (90.0f * 0.017453292f) * 2.0f },
                         { "/plugin/a1/track/3/z", std::cos (1.5707964f) * 2.0f } } },
        IncomingCase { "distanceRecomputesXyz", "/track/3", {}, {}, msg ("/track/3/dist", 10.0f), { { "x", 0.0f }, { "y", 10.0f }, { "z", 0.0f } },
                       { { "/plugin/a1/track/3/dist", 10.0f }, { "/plugin/a1/track/3/x", 0.0f }, { "/plugin/a1/track/3/y", 10.0f },
                         { "/plugin/a1/track/3/z", std::cos (1.5707964f) * 10.0f } } },
        IncomingCase { "elevationUp", "/track/3", {}, { { "dist", 3.0f } }, msg ("/track/3/elev", 90.0f), { { "x", 0.0f }, { "y", 0.0f }, { "z", 3.0f } },
                       { { "/plugin/a1/track/3/elev", 90.0f }, { "/plugin/a1/track/3/x", 0.0f }, { "/plugin/a1/track/3/y", std::sin (0.0f) * 3.0f },
                         { "/plugin/a1/track/3/z", 3.0f } } },
        IncomingCase { "xSetsXOnly", "/track/3", {}, { { "azim", 30.0f } }, msg ("/track/3/x", 5.0f), { { "x", 5.0f }, { "azim", 30.0f } },
                       { { "/plugin/a1/track/3/x", 5.0f } } },
        IncomingCase { "prefixJoinedWithoutSlash", "/track/1", {}, {}, msg ("/track/1x", 5.0f), { { "x", 5.0f } }, { { "/plugin/a1/track/1/x", 5.0f } } },
        IncomingCase { "otherTargetIgnored", "/track/3", {}, {}, msg ("/track/4/azim", 45.0f), { { "azim", 0.0f } }, {} },
        IncomingCase { "unknownParameterIgnored", "/track/3", {}, {}, msg ("/track/3/volume", 1.0f), {}, {} },
        IncomingCase { "muteOnWithFloatOne", "/track/3", {}, {}, msg ("/track/3/mute", 1.0f), { { "mute", 1.0f } }, { { "/plugin/a1/track/3/mute", 1.0f, true } } },
        IncomingCase { "muteAgainChangesNothing", "/track/3", {}, { { "mute", 1.0f } }, msg ("/track/3/mute", 1.0f), { { "mute", 1.0f } }, {} },
        IncomingCase { "muteOffWithOtherFloat", "/track/3", {}, { { "mute", 1.0f } }, msg ("/track/3/mute", 0.5f), { { "mute", 0.0f } },
                       { { "/plugin/a1/track/3/mute", 0.0f, true } } },
        IncomingCase { "muteIntOneMeansOff", "/track/3", {}, { { "mute", 1.0f } }, msgInt ("/track/3/mute", 1), { { "mute", 0.0f } },
                       { { "/plugin/a1/track/3/mute", 0.0f, true } } },
        IncomingCase { "customMapped", "/track/3", { { 1, "/reverb/send", 10.0, 20.0 } }, {}, msg ("/track/3/reverb/send", 12.5f), { { "custom2", 0.25f } },
                       { { "/plugin/a1/track/3/reverb/send", 12.5f } } },
        IncomingCase { "customClamped", "/track/3", { { 1, "/reverb/send", 10.0, 20.0 } }, {}, msg ("/track/3/reverb/send", 30.0f), { { "custom2", 1.0f } },
                       { { "/plugin/a1/track/3/reverb/send", 20.0f } } },
        IncomingCase { "sharedAddressSetsTheLowerNumbered", "/track/3", { { 2, "/fx", 0.0, 1.0 }, { 4, "/fx", 0.0, 1.0 } }, {}, msg ("/track/3/fx", 0.5f),
                       { { "custom3", 0.5f }, { "custom5", 0.0f } }, { { "/plugin/a1/track/3/fx", 0.5f } } },
        IncomingCase { "customById", "/track/3", {}, {}, msg ("/track/3/custom2", 0.3f), { { "custom2", 0.3f } }, {} },
        IncomingCase { "emptyRemainderSetsFirstUnassignedCustom", "/track/3", { { 0, "/a", 0.0, 1.0 } }, {}, msg ("/track/3", 0.4f),
                       { { "custom1", 0.0f }, { "custom2", 0.4f } }, {} },
        IncomingCase { "emptyRangeKeepsItsValue", "/track/3", { { 0, "/flat", 5.0, 5.0 } }, { { "custom1", 0.7f } }, msg ("/track/3/flat", 5.0f),
                       { { "custom1", 0.7f } }, {} },
        IncomingCase { "notANumberIgnored", "/track/3", {}, { { "gain", -3.0f } }, msg ("/track/3/gain", std::numeric_limits<float>::quiet_NaN()),
                       { { "gain", -3.0f } }, {} },
        IncomingCase { "notANumberAzimuthMovesNothing", "/track/3", {}, { { "azim", 30.0f }, { "x", 1.0f }, { "y", 2.0f }, { "z", 3.0f } },
                       msg ("/track/3/azim", std::numeric_limits<float>::quiet_NaN()), { { "azim", 30.0f }, { "x", 1.0f }, { "y", 2.0f }, { "z", 3.0f } }, {} },
        IncomingCase { "notANumberElevationMovesNothing", "/track/3", {}, { { "elev", 10.0f }, { "x", 1.0f }, { "y", 2.0f }, { "z", 3.0f } },
                       msg ("/track/3/elev", std::numeric_limits<float>::quiet_NaN()), { { "elev", 10.0f }, { "x", 1.0f }, { "y", 2.0f }, { "z", 3.0f } }, {} },
        IncomingCase { "notANumberDistanceMovesNothing", "/track/3", {}, { { "dist", 4.0f }, { "x", 1.0f }, { "y", 2.0f }, { "z", 3.0f } },
                       msg ("/track/3/dist", std::numeric_limits<float>::quiet_NaN()), { { "dist", 4.0f }, { "x", 1.0f }, { "y", 2.0f }, { "z", 3.0f } }, {} },
        IncomingCase { "notANumberOnACustomAddressIgnored", "/track/3", { { 1, "/reverb/send", 10.0, 20.0 } }, { { "custom2", 0.5f } },
                       msg ("/track/3/reverb/send", std::numeric_limits<float>::quiet_NaN()), { { "custom2", 0.5f } }, {} },
        IncomingCase { "int32OnACustomAddressReadsZero", "/track/3", { { 1, "/reverb/send", -10.0, 10.0 } }, { { "custom2", 0.9f } },
                       msgInt ("/track/3/reverb/send", 5), { { "custom2", 0.5f } }, { { "/plugin/a1/track/3/reverb/send", 0.0f } } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct GestureRecorder : public juce::AudioProcessorListener
{
    // Only gesture begin and end are recorded, as (host index, true for begin); the other
    // callbacks do nothing.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ index, true }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ index, false }); }

    std::vector<std::pair<int, bool>> events;
};

struct TouchCase
{
    const char* name;
    std::vector<juce::OSCMessage> messages;
    std::vector<std::pair<int, bool>> gestures; // host index, true for begin
    std::vector<std::pair<const char*, bool>> activeAfter;
};

std::ostream& operator<< (std::ostream& os, const TouchCase& c) { return os << c.name; }

class StationTouches : public ::testing::TestWithParam<TouchCase>
{
protected:
    LinkedInstance instance;
};

TEST_P (StationTouches, OpenAndCloseHostGestures)
{
    const auto& c = GetParam();
    instance.link ("a1");
    instance.processor.setCurrentTarget ("Target", "/track/3");

    GestureRecorder recorder;
    instance.processor.addListener (&recorder);

    for (const auto& m : c.messages)
        instance.sendToPlugin (m);

    // Waits up to 1000 ms for the expected number of events, then 50 ms more, so extra events also
    // fail the comparison.
    tessarune::testbench::runMessageLoopUntil ([&] { return recorder.events.size() >= c.gestures.size(); }, 1000);
    tessarune::testbench::runMessageLoopFor (50);
    // Detached before recorder, a local, goes out of scope.
    instance.processor.removeListener (&recorder);

    EXPECT_EQ (c.gestures, recorder.events);

    for (const auto& [id, active] : c.activeAfter)
    {
        SCOPED_TRACE (id);
        auto* parameter = instance.processor.parameters.getParameter (id);

        // The active flag is read through whichever OSC subclass the parameter is.
        if (auto* oscFloat = dynamic_cast<AudioProcessorParameterOscFloat*> (parameter))
        {
            EXPECT_EQ (active, oscFloat->gestureActive);
        }
        else if (auto* oscBool = dynamic_cast<AudioProcessorParameterOscBool*> (parameter))
        {
            EXPECT_EQ (active, oscBool->gestureActive);
        }
    }
}

// A position touch opens gestures on x, y and z (4, 5, 6) before its own index, and a release
// closes them in the same order. Only float 1.0 grabs: 0.5 releases, and int 1 on mute sends an
// end with no begin. A second grab ends the gesture but leaves it flagged active. Unknown
// parameters and other targets give nothing.
INSTANTIATE_TEST_SUITE_P (
    Table, StationTouches,
    ::testing::Values (
        TouchCase { "azimuthGrabMovesXyzFirst", { msg ("/track/3/azim/touch", 1.0f) },
                    { { 4, true }, { 5, true }, { 6, true }, { 1, true } }, { { "azim", true }, { "x", true } } },
        TouchCase { "azimuthReleaseEndsXyzFirst", { msg ("/track/3/azim/touch", 1.0f), msg ("/track/3/azim/touch", 0.0f) },
                    { { 4, true }, { 5, true }, { 6, true }, { 1, true }, { 4, false }, { 5, false }, { 6, false }, { 1, false } },
                    { { "azim", false }, { "z", false } } },
        TouchCase { "elevationGrabMovesXyzFirst", { msg ("/track/3/elev/touch", 1.0f) },
                    { { 4, true }, { 5, true }, { 6, true }, { 2, true } }, { { "elev", true }, { "y", true }, { "dist", false } } },
        TouchCase { "distanceGrabAndReleaseMoveXyzFirst", { msg ("/track/3/dist/touch", 1.0f), msg ("/track/3/dist/touch", 0.5f) },
                    { { 4, true }, { 5, true }, { 6, true }, { 3, true }, { 4, false }, { 5, false }, { 6, false }, { 3, false } },
                    { { "dist", false }, { "x", false } } },
        TouchCase { "secondGrabEndsTheGestureButStaysActive", { msg ("/track/3/gain/touch", 1.0f), msg ("/track/3/gain/touch", 1.0f) },
                    { { 0, true }, { 0, false } }, { { "gain", true } } },
        TouchCase { "intTouchCountsAsRelease", { msgInt ("/track/3/mute/touch", 1) }, { { 7, false } }, { { "mute", false } } },
        TouchCase { "customTouchById", { msg ("/track/3/custom4/touch", 1.0f) }, { { 11, true } }, { { "custom4", true } } },
        TouchCase { "unknownParameterIgnored", { msg ("/track/3/volume/touch", 1.0f) }, {}, {} },
        TouchCase { "otherTargetIgnored", { msg ("/track/4/gain/touch", 1.0f) }, {}, { { "gain", false } } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct TargetListCase
{
    const char* name;
    juce::OSCMessage message;
    std::vector<std::pair<const char*, const char*>> targets;
};

std::ostream& operator<< (std::ostream& os, const TargetListCase& c) { return os << c.name; }

// Builds a "/targetList" message with the given arguments in order.
juce::OSCMessage targetListOf (std::initializer_list<juce::OSCArgument> arguments)
{
    juce::OSCMessage m { juce::OSCAddressPattern ("/targetList") };

    for (const auto& a : arguments)
        m.addArgument (a);

    return m;
}

class TargetLists : public ::testing::TestWithParam<TargetListCase>
{
};

// The instance is never linked, so target lists are accepted without a link.
TEST_P (TargetLists, ArriveInPairsLinkedOrNot)
{
    const auto& c = GetParam();
    LinkedInstance instance;

    instance.sendToPlugin (c.message);
    // Waits until the list becomes an array, which happens even when it is empty.
    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&] { return instance.processor.targetList.getValue().isArray(); }));

    const auto list = instance.processor.targetList.getValue();
    ASSERT_EQ ((int) c.targets.size(), list.size());

    for (size_t i = 0; i < c.targets.size(); ++i)
    {
        EXPECT_EQ (juce::String (c.targets[i].first), list[(int) i]["name"].toString());
        EXPECT_EQ (juce::String (c.targets[i].second), list[(int) i]["oscPrefix"].toString());
        // A name stays a string even when it is read as empty.
        EXPECT_TRUE (list[(int) i]["name"].isString());
    }
}

// Arguments pair up as name then prefix; a trailing unpaired argument is dropped, and a non-string
// reads as an empty string in its slot (int 3 gives name "", float 1.5 gives prefix "").
INSTANTIATE_TEST_SUITE_P (
    Table, TargetLists,
    ::testing::Values (
        TargetListCase { "twoPairs", targetListOf ({ juce::String ("Kick"), juce::String ("/track/1"), juce::String ("Bass"), juce::String ("/track/2") }),
                         { { "Kick", "/track/1" }, { "Bass", "/track/2" } } },
        TargetListCase { "oddLastIgnored", targetListOf ({ juce::String ("Kick"), juce::String ("/track/1"), juce::String ("extra") }), { { "Kick", "/track/1" } } },
        TargetListCase { "fiveStrings", targetListOf ({ juce::String ("Kick"), juce::String ("/track/1"), juce::String ("Bass"), juce::String ("/track/2"), juce::String ("x") }),
                         { { "Kick", "/track/1" }, { "Bass", "/track/2" } } },
        TargetListCase { "noArgumentsGivesAnEmptyList", targetListOf ({}), {} },
        TargetListCase { "nonStringsReadEmpty", targetListOf ({ (juce::int32) 3, juce::String ("/track/3"), juce::String ("Pad"), 1.5f }),
                         { { "", "/track/3" }, { "Pad", "" } } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (IncomingGuard, OnceLinkedOnlyTheStationsAddressIsHeard)
{
    // Anyone on the network can reach the receive port; once linked, only the station may move
    // the target's values or keep the link alive.
    LinkedInstance instance;
    instance.processor.setCurrentTarget ("Guitar", "/track/3");
    instance.link ("a1");

    juce::OSCSender stranger;
    // A sender other than the station, reaching the receive port over loopback.
    ASSERT_TRUE (stranger.connect ("127.0.0.1", instance.processor.oscSendAndReceive.getReceivePort()));
    ASSERT_TRUE (stranger.send (msg ("/track/3/gain", -6.0f)));
    ASSERT_TRUE (stranger.send (msg ("/track/3/azim/touch", 1.0f)));

    // The station's own value, sent after the stranger's, shows when those have been handled.
    instance.sendToPlugin (msg ("/track/3/elev", 30.0f));
    // Waits until the station's elevation arrives, then allows 50 ms more for anything else.
    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&] { return std::abs (instance.valueOf ("elev") - 30.0f) < 0.01f; }));
    tessarune::testbench::runMessageLoopFor (50);

    // The stranger's gain stays at its default of 0, and its azim touch opened no gesture.
    EXPECT_EQ (0.0f, instance.valueOf ("gain"));
    EXPECT_FALSE (dynamic_cast<AudioProcessorParameterOscFloat*> (instance.processor.parameters.getParameter ("azim"))->gestureActive);
}

TEST (IncomingGuard, EverythingButTheTargetListIsIgnoredWhileUnlinked)
{
    LinkedInstance instance;
    instance.processor.setCurrentTarget ("Guitar", "/track/3");

    instance.sendToPlugin (msg ("/track/3/gain", -6.0f));
    instance.sendToPlugin (msg ("/track/3/gain/touch", 1.0f));
    // Sent last, so once the list appears the two earlier messages have been handled.
    instance.sendToPlugin (targetListOf ({ juce::String ("Kick"), juce::String ("/track/1") }));
    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&] { return instance.processor.targetList.getValue().isArray(); }));

    EXPECT_EQ (0.0f, instance.valueOf ("gain"));
    EXPECT_FALSE (dynamic_cast<AudioProcessorParameterOscFloat*> (instance.processor.parameters.getParameter ("gain"))->gestureActive);
}
} // namespace
