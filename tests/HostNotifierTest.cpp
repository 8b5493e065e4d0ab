/*
 * Tests how the plug-in's host notifier carries station touches and values to a VST3 host. It uses
 * the host's run loop when one is found, the audio thread when none is, or the message thread
 * directly when that thread counts as the host's. A fake run loop polls the registered descriptor
 * on its own thread, standing in for the host's UI thread. A fake component handler and a
 * processor listener record each call with its thread, so tests check both order and thread. Tests
 * feed OSC messages through receive, then run the loop, one audio block or the message loop until
 * the expected calls arrive.
 */
#include "host/JuceInternals.h"
#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"

#include "RunLoopStub.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <public.sdk/source/vst/vsteditcontroller.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

using tessarune::testbench::LinkedInstance;

namespace
{
/** A host's run loop, run by a thread of the test's that stands for the host's UI thread. */
class FakeRunLoop final : public RunLoopStub
{
public:
    // Joins the polling thread before the members it reads go away; stop does nothing if start
    // never ran or stop already did.
    ~FakeRunLoop() { stop(); }

    // Keeps a single handler and descriptor, so a second registration replaces the first; the lock
    // lets the plug-in register while the polling thread reads both.
    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* newHandler, Steinberg::Linux::FileDescriptor newFd) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        handler = newHandler;
        fd = newFd;
        return Steinberg::kResultTrue;
    }

    // Clears both whichever handler is passed, so the polling thread falls back to sleeping.
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler*) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        handler = nullptr;
        fd = -1;
        return Steinberg::kResultTrue;
    }

    void start()
    {
        running = true;
        // Each pass copies handler and descriptor under the lock and polls outside it, so
        // registration never waits out a 10 ms poll. poll keeps reporting unread data, so the
        // handler is called again each pass until it reads the descriptor; with no handler the
        // thread sleeps 5 ms instead of spinning.
        thread = std::thread ([this]
        {
            while (running)
            {
                Steinberg::Linux::IEventHandler* current = nullptr;
                pollfd entry {};

                {
                    const std::lock_guard<std::mutex> guard (lock);
                    current = handler;
                    entry.fd = fd;
                }

                entry.events = POLLIN;

                if (current != nullptr && ::poll (&entry, 1, 10) > 0)
                    current->onFDIsSet (entry.fd);
                else if (current == nullptr)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    // The loop ends after at most one 10 ms poll or 5 ms sleep, and the join means no handler call
    // is still running once stop returns.
    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    // Meaningful only between start and stop: before start and after the join it is the default
    // id, which no recorded call carries.
    std::thread::id threadId() const { return thread.get_id(); }

private:
    std::mutex lock;
    Steinberg::Linux::IEventHandler* handler = nullptr;
    int fd = -1;
    // Atomic because stop writes it on the test's thread while the polling thread reads it.
    std::atomic<bool> running { false };
    std::thread thread;
};

/** The host's component handler: records each call with the thread it came on. */
class FakeComponentHandler final : public Steinberg::Vst::IComponentHandler
{
public:
    struct Call
    {
        juce::String what;
        std::thread::id thread;
    };

    explicit FakeComponentHandler (Steinberg::Linux::IRunLoop* loopToOffer) : loop (loopToOffer) {}

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override { return record ("begin " + nameOf (id)); }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        // Three decimals match the expected lists, so 0.75 becomes "value azim 0.750".
        return record ("value " + nameOf (id) + " " + juce::String (value, 3));
    }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override { return record ("end " + nameOf (id)); }
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override { return Steinberg::kResultOk; }

    // Answers as the component handler for its own and the base id, and as the host's run loop
    // only while offerLoop is set and a loop was given, so a test decides whether the plug-in
    // finds a run loop through the handler.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (queriedIid, Steinberg::Vst::IComponentHandler_iid)
            || Steinberg::FUnknownPrivate::iidEqual (queriedIid, Steinberg::FUnknown_iid))
        {
            *object = static_cast<Steinberg::Vst::IComponentHandler*> (this);
            return Steinberg::kResultOk;
        }

        if (loop != nullptr && offerLoop && Steinberg::FUnknownPrivate::iidEqual (queriedIid, Steinberg::Linux::IRunLoop_iid))
        {
            *object = loop;
            return Steinberg::kResultOk;
        }

        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    // No reference counting: the fixture owns the object and keeps it alive longer than the
    // instance.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Returns a copy under the lock and keeps the record, so numCalls still counts calls already
    // taken.
    std::vector<Call> takeCalls()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return calls;
    }

    size_t numCalls()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return calls.size();
    }

    std::atomic<bool> offerLoop { true };

private:
    // Maps a VST3 id back to the plug-in's id by trying each entry of ParameterIds::all; an id
    // matching none gives "unknown" and its number.
    static juce::String nameOf (Steinberg::Vst::ParamID id)
    {
        for (const auto* parameterId : ParameterIds::all)
            if (JuceInternals::vst3ParameterIdFor (parameterId) == id)
                return parameterId;

        return "unknown " + juce::String ((juce::int64) id);
    }

    Steinberg::tresult record (const juce::String& what)
    {
        const std::lock_guard<std::mutex> guard (lock);
        calls.push_back ({ what, std::this_thread::get_id() });
        return Steinberg::kResultOk;
    }

    Steinberg::Linux::IRunLoop* loop = nullptr;
    std::mutex lock;
    std::vector<Call> calls;
};

/** What the plug-in tells its own processor listeners (the VST3 wrapper is one), with the thread. */
struct ListenerRecorder : public juce::AudioProcessorListener
{
    // The listener index is taken as a position in ParameterIds::all, giving the same names as the
    // handler's record.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { record ("value " + juce::String (ParameterIds::all[(size_t) index])); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { record ("begin " + juce::String (ParameterIds::all[(size_t) index])); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { record ("end " + juce::String (ParameterIds::all[(size_t) index])); }

    // Events and threads grow together, one entry each per call, under the lock, since calls come
    // from the message, audio and run-loop threads.
    void record (const juce::String& what)
    {
        const std::lock_guard<std::mutex> guard (lock);
        events.add (what);
        threads.push_back (std::this_thread::get_id());
    }

    // Clears both lists, so each check sees only what arrived since the last take.
    juce::StringArray take()
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto result = events;
        events.clear();
        threads.clear();
        return result;
    }

    std::mutex lock;
    juce::StringArray events;
    std::vector<std::thread::id> threads;
};

// Both address the /track/2 prefix SetUp makes the current target; a touch of 1 opens the grab and
// 0 closes it.
juce::OSCMessage touch (float value) { return juce::OSCMessage (juce::OSCAddressPattern ("/track/2/azim/touch"), value); }
juce::OSCMessage azimuth (float degrees) { return juce::OSCMessage (juce::OSCAddressPattern ("/track/2/azim"), degrees); }

// Azimuth 90 at distance 1 and elevation 0: normalised azim 0.75, x 0.505, y 0.5, z 0.5.
const juce::StringArray touchAndMoveOnTheHost { "begin x", "begin y", "begin z", "begin azim",
                                                "value azim 0.750", "value x 0.505", "value y 0.500", "value z 0.500",
                                                "end x", "end y", "end z", "end azim" };

// Sets no component handler, so each test picks the route by how, or whether, it sets one.
class HostNotifierRoutes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The link name gives the /plugin/a1 prefix of the echoes the tests wait for.
        instance.link ("a1");
        instance.processor.setCurrentTarget ("Bass", "/track/2");
        // JUCE's message loop here stands for the VST3 wrapper's own thread, which the host does not know.
        instance.processor.hostNotifier.setHostThreadCheck ([this] { return messageThreadIsTheHosts.load(); });
        instance.processor.addListener (&listeners);
    }

    void TearDown() override
    {
        // The host's thread stops first, so nothing is delivered while the listener is being
        // removed.
        loop.stop();
        instance.processor.removeListener (&listeners);
    }

    void receive (const juce::OSCMessage& message) { instance.processor.oscMessageReceived (message); }

    // The call returns only after the block; the id is taken before the join, since a joined
    // thread reports the default id.
    void processOneBlockOnAnAudioThread()
    {
        std::thread audio ([this]
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            instance.processor.processBlock (buffer, midi);
        });
        audioThread = audio.get_id();
        audio.join();
    }

    // A host's own objects outlive the plug-in it loaded: the instance lets go of them when it goes.
    FakeRunLoop loop;
    // Declared after loop, whose address it offers, and before instance, so it is destroyed after
    // the plug-in lets go of it.
    FakeComponentHandler handler { &loop };
    ListenerRecorder listeners;
    LinkedInstance instance;
    // While true the notifier's host-thread check passes and changes go out on the message thread
    // directly.
    std::atomic<bool> messageThreadIsTheHosts { false };
    std::thread::id audioThread;
};

juce::StringArray whatOf (const std::vector<FakeComponentHandler::Call>& calls)
{
    juce::StringArray result;

    for (const auto& call : calls)
        result.add (call.what);

    return result;
}
} // namespace

//==============================================================================
TEST_F (HostNotifierRoutes, RunLoopCarriesATouchAndItsMovesToTheHostOnItsOwnThreadInOrder)
{
    // A handler offering the run loop gives the run-loop route; the loop is not started, so
    // everything stays queued.
    instance.processor.setIComponentHandler (&handler);
    ASSERT_EQ (instance.processor.hostNotifier.currentRoute(), HostNotifier::Route::runLoop);

    receive (touch (1.0f));
    receive (azimuth (90.0f));
    receive (touch (0.0f));

    // Nothing reaches the host from the message thread; the value is the plug-in's already.
    EXPECT_EQ (handler.numCalls(), 0u);
    EXPECT_FLOAT_EQ (instance.valueOf ("azim"), 90.0f);

    loop.start();
    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&] { return handler.numCalls() >= (size_t) touchAndMoveOnTheHost.size(); }, 3000));

    const auto calls = handler.takeCalls();
    EXPECT_EQ (whatOf (calls).joinIntoString ("\n"), touchAndMoveOnTheHost.joinIntoString ("\n"));

    // Each call, gestures included, must come on the polling thread, whose id is read while it
    // still runs.
    for (const auto& call : calls)
        EXPECT_EQ (call.thread, loop.threadId()) << call.what;

    // The station hears the moves back, as from any other change.
    const auto sent = instance.waitFor ("/plugin/a1/track/2/z");
    EXPECT_FALSE (sent.empty());
}

// The host's UI thread may wake the moment the run loop is signalled, before the message thread
// goes on: whatever woke it must already be there to take, or it waits for the next wake-up.
TEST_F (HostNotifierRoutes, TheHostsThreadFindsEachChangeTheMomentItIsWoken)
{
    instance.processor.setIComponentHandler (&handler);
    ASSERT_EQ (instance.processor.hostNotifier.currentRoute(), HostNotifier::Route::runLoop);

    auto& notifier = instance.processor.hostNotifier;
    // Each wake-up runs deliverQueued on a new thread joined at once, so delivery finishes before
    // receive returns; a change queued only after its wake-up would be missing.
    notifier.setWakeUpSeam ([&notifier]
    {
        std::thread hostsThread ([&notifier] { notifier.deliverQueued(); });
        hostsThread.join();
    });

    receive (touch (1.0f));
    receive (azimuth (90.0f));
    receive (touch (0.0f));

    EXPECT_EQ (whatOf (handler.takeCalls()).joinIntoString ("\n"), touchAndMoveOnTheHost.joinIntoString ("\n"));
}

TEST_F (HostNotifierRoutes, WithoutARouteValuesWaitForTheAudioThreadAndTheGrabWaitsForARoute)
{
    // Without a run loop on the handler the notifier falls back to the audio-thread route.
    handler.offerLoop = false;
    instance.processor.setIComponentHandler (&handler);
    ASSERT_EQ (instance.processor.hostNotifier.currentRoute(), HostNotifier::Route::audioThread);

    receive (touch (1.0f));
    receive (azimuth (90.0f));
    tessarune::testbench::runMessageLoopFor (100);

    EXPECT_EQ (listeners.take().size(), 0);
    EXPECT_EQ (handler.numCalls(), 0u);
    EXPECT_FLOAT_EQ (instance.valueOf ("azim"), 90.0f);

    // One block sends the four values to the listeners on the audio thread, but no begin: the grab
    // waits for a route.
    processOneBlockOnAnAudioThread();
    {
        // Read under the recorder's lock because the thread ids are checked too, which take would
        // clear.
        const std::lock_guard<std::mutex> guard (listeners.lock);
        EXPECT_EQ (listeners.events.joinIntoString (" "), "value azim value x value y value z");

        for (const auto& thread : listeners.threads)
            EXPECT_EQ (thread, audioThread);
    }
    listeners.take();

    // The host offers its run loop once a window exists; the grab, still held, goes out then.
    handler.offerLoop = true;
    loop.start();
    // Once the run loop is found the held grab opens and closes there; just eight calls arrive, as
    // the values went out in the block.
    instance.processor.hostNotifier.lookForHostRunLoop();
    receive (touch (0.0f));

    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&] { return handler.numCalls() >= 8; }, 3000));
    EXPECT_EQ (whatOf (handler.takeCalls()).joinIntoString (" "),
               "begin x begin y begin z begin azim end x end y end z end azim");
}

// Without a run loop or a window the host hears of a station value, and the station its echo, in
// the next block: a host that stops processing for seconds delays both and loses neither.
TEST_F (HostNotifierRoutes, ValuesWaitingForTheAudioThreadGoOutOnTheFirstBlockAfterAPause)
{
    handler.offerLoop = false;
    instance.processor.setIComponentHandler (&handler);
    ASSERT_EQ (instance.processor.hostNotifier.currentRoute(), HostNotifier::Route::audioThread);

    receive (azimuth (90.0f));
    // Three seconds without a block: neither the listeners nor the station hear the value.
    tessarune::testbench::runMessageLoopFor (3000);

    const auto countEchoes = [this]
    {
        const auto& sent = instance.flush();
        return std::count_if (sent.begin(), sent.end(), [] (const auto& m) { return m.address() == "/plugin/a1/track/2/azim"; });
    };

    EXPECT_EQ (listeners.take().size(), 0);
    EXPECT_EQ (countEchoes(), 0);

    processOneBlockOnAnAudioThread();

    EXPECT_EQ (listeners.take().joinIntoString (" "), "value azim value x value y value z");
    // The first block after the pause sends the values and exactly one echo.
    EXPECT_EQ (countEchoes(), 1);
}

TEST_F (HostNotifierRoutes, AnEndTheHostIsOwedGoesOutOnceARouteOpens)
{
    messageThreadIsTheHosts = true;
    receive (touch (1.0f));
    EXPECT_EQ (listeners.take().joinIntoString (" "), "begin x begin y begin z begin azim");

    // The editor closes and JUCE's own thread takes the message loop back.
    messageThreadIsTheHosts = false;
    // The end is owed but the message thread is no longer the host's, so nothing goes out within
    // 150 ms.
    receive (touch (0.0f));
    tessarune::testbench::runMessageLoopFor (150);
    EXPECT_EQ (listeners.take().size(), 0);

    messageThreadIsTheHosts = true;
    // The owed end arrives once the thread is the host's again, with no further station message.
    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&] { return listeners.events.size() >= 4; }, 3000));
    EXPECT_EQ (listeners.take().joinIntoString (" "), "end x end y end z end azim");
}

TEST_F (HostNotifierRoutes, WhatTheRunLoopStillHoldsReachesTheHostBeforeAChangeMadeOnItsThread)
{
    // The run-loop route is chosen but the loop never runs, so azimuth 10 stays queued.
    instance.processor.setIComponentHandler (&handler);
    receive (azimuth (10.0f));

    messageThreadIsTheHosts = true;
    receive (azimuth (20.0f));

    // The queued change goes out first, so "value azim" opens both the first group of four and the
    // second, whose azimuth 20 is the value left.
    const auto events = listeners.take();
    ASSERT_GE (events.size(), 8);
    EXPECT_EQ (events[0], "value azim");
    EXPECT_EQ (events[4], "value azim");
    EXPECT_NEAR (instance.valueOf ("azim"), 20.0f, 1.0e-4f);
}

//==============================================================================
/** The host's context, offering its run loop there, as Steinberg's call sequence has it. */
class FakeHostContext final : public Steinberg::FUnknown
{
public:
    // Holds a reference, so the loop must outlive the context; base-class members, the loop among
    // them, are built first.
    explicit FakeHostContext (Steinberg::Linux::IRunLoop& loopToOffer) : loop (loopToOffer) {}

    // Offers only the run loop; every other id, the base one included, gets kNoInterface.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (queriedIid, Steinberg::Linux::IRunLoop_iid))
        {
            *object = &loop;
            return Steinberg::kResultOk;
        }

        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    Steinberg::Linux::IRunLoop& loop;
};

/** JUCE 7.0.5: has the shape of the VST3 wrapper's controller, a Steinberg edit controller
    that listens to the processor from its connection on. */
class FakeWrapperController final : public Steinberg::Vst::EditController,
                                    public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

// The name labels the test; the flag says whether the controller holds the host's handler before
// the processor is given it.
struct HandlerOrder
{
    const char* name;
    bool setBeforeTheConnection;
};

std::ostream& operator<< (std::ostream& os, const HandlerOrder& order) { return os << order.name; }

class HostNotifierHandlerOrder : public HostNotifierRoutes,
                                 public ::testing::WithParamInterface<HandlerOrder>
{
protected:
    // The base TearDown stops the loop again, which does nothing as the thread is no longer
    // joinable.
    void TearDown() override
    {
        // The host's thread stops before the controller leaves, as at a host's shutdown.
        loop.stop();
        // Removed before the release, so the processor keeps no pointer to the deleted controller.
        instance.processor.removeListener (controller);
        controller->release();
        HostNotifierRoutes::TearDown();
    }

    FakeHostContext context { loop };
    // Reference counted: the last release deletes it.
    FakeWrapperController* controller = new FakeWrapperController();
};

// The wrapper hands the plug-in the host's handler only when it connects; a host may set it
// later, and a station touch must still reach it on the run loop.
TEST_P (HostNotifierHandlerOrder, StationTouchReachesAHandlerSetBeforeOrAfterTheConnection)
{
    auto& processor = instance.processor;
    // The host context offers the run loop, so the route does not depend on when the handler is
    // set.
    processor.setIHostApplication (&context);

    if (GetParam().setBeforeTheConnection)
        controller->setComponentHandler (&handler);

    // What the wrapper does when it connects.
    processor.setIComponentHandler (controller->getComponentHandler());
    processor.addListener (controller);

    // In this case the processor took the controller's handler before the host had set one; the
    // host's handler reaches the controller only now.
    if (! GetParam().setBeforeTheConnection)
        controller->setComponentHandler (&handler);

    ASSERT_EQ (processor.hostNotifier.currentRoute(), HostNotifier::Route::runLoop);

    receive (touch (1.0f));
    receive (azimuth (90.0f));
    receive (touch (0.0f));
    // The loop starts after all three messages, so the whole grab waits queued until the host's
    // thread runs.
    loop.start();

    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&] { return handler.numCalls() >= (size_t) touchAndMoveOnTheHost.size(); }, 3000))
        << whatOf (handler.takeCalls()).joinIntoString (" ");

    const auto calls = handler.takeCalls();
    EXPECT_EQ (whatOf (calls).joinIntoString ("\n"), touchAndMoveOnTheHost.joinIntoString ("\n"));

    for (const auto& call : calls)
        EXPECT_EQ (call.thread, loop.threadId()) << call.what;
}

// The name generator uses each case's name as the test suffix.
INSTANTIATE_TEST_SUITE_P (Orders,
                          HostNotifierHandlerOrder,
                          ::testing::Values (HandlerOrder { "HandlerBeforeConnection", true },
                                             HandlerOrder { "HandlerAfterConnection", false }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
