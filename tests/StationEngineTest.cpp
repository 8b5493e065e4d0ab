#include "plugin/ParameterIds.h"
#include "station/StationSender.h"
#include "testbench/DescriptorShortage.h"
#include "testbench/HermeticNetwork.h"
#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"
#include "testbench/SendThreadHold.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using tessarune::testbench::FakeStation;
using tessarune::testbench::LinkedInstance;
using tessarune::testbench::runMessageLoopFor;
using tessarune::testbench::runMessageLoopUntil;
using tessarune::testbench::SendThreadHold;

namespace
{
int threadsInProcess()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// A stopped thread can still be listed for a moment: the framework lets its waiter go as the
// thread's function ends, a little before the thread itself is gone. One left running never
// goes, however long this waits.
int threadsInProcessOnceDownTo (int expected)
{
    auto threads = threadsInProcess();

    for (int waited = 0; waited < 1000 && threads > expected; ++waited)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        threads = threadsInProcess();
    }

    return threads;
}

constexpr int numParameters = (int) ParameterIds::all.size();

// Fills an instance's stream for a send thread that is held: the values past its room are parked.
void fillStream (StationSender& sender)
{
    for (int i = 0; i < 4 * (int) ParameterChangeQueue::capacity; ++i)
        sender.pushParameterChange (i % numParameters, (float) i);
}

// The framework starts threads of its own on first use (its timer thread among them); one
// instance made and dropped first leaves only those behind.
void warmUp()
{
    std::make_unique<TessaruneAudioProcessor>().reset();
    runMessageLoopFor (50);
}

TEST (StationEngine, InstancesShareTheThreadsOfOneAndTheLastTakesThemAlong)
{
    warmUp();
    const auto withNone = threadsInProcess();

    std::vector<std::unique_ptr<TessaruneAudioProcessor>> instances;
    instances.push_back (std::make_unique<TessaruneAudioProcessor>());
    const auto withOne = threadsInProcess();
    EXPECT_LE (withOne - withNone, 3);

    for (int i = 0; i < 31; ++i)
        instances.push_back (std::make_unique<TessaruneAudioProcessor>());

    EXPECT_EQ (withOne, threadsInProcess());

    instances.clear();
    EXPECT_EQ (withNone, threadsInProcessOnceDownTo (withNone)) << "threads joined before the last instance is gone";
}

// With port reuse on, the system may hand two sockets the same port when asked for any free
// one, and then splits their datagrams between them: one instance would get another's link.
TEST (StationEngine, NoOtherSocketCanShareAnInstancesReceivePort)
{
    TessaruneAudioProcessor instance;
    const auto port = instance.oscSendAndReceive.getReceivePort();
    ASSERT_GT (port, 0);

    juce::DatagramSocket intruder;
    intruder.setEnablePortReuse (true);
    EXPECT_FALSE (intruder.bindToPort (port));
}

// A pong needs nobody but the receive thread: a busy or sleeping message thread does not cost
// the link, and an idle linked instance wakes the message thread only for its tick.
TEST (StationEngine, PongRefreshesTheLinkWithoutTheMessageThread)
{
    LinkedInstance instance;
    std::atomic<juce::int32> now { 1000 };
    instance.processor.oscSendAndReceive.setMonotonicClock ([&now] { return now.load(); });
    instance.link ("a1");

    now = 5000;
    instance.sendToPlugin (juce::OSCMessage (juce::OSCAddressPattern ("/pong")));
    juce::Thread::sleep (200); // no message loop meanwhile

    now = 10000;
    instance.processor.oscSendAndReceive.tickNow();
    EXPECT_TRUE (instance.processor.oscSendAndReceive.isConnected());
}

TEST (StationEngine, EachInstanceDiscoversAboutOneSecondAfterItsOwnConstruction)
{
    FakeStation broadcasts { tessarune::testbench::TestSubnet::broadcastAddress };
    ASSERT_TRUE (broadcasts.isBound());

    const auto firstBorn = juce::Time::getMillisecondCounter();
    TessaruneAudioProcessor first;
    runMessageLoopFor (450);
    const auto secondBorn = juce::Time::getMillisecondCounter();
    TessaruneAudioProcessor second;

    ASSERT_TRUE (runMessageLoopUntil ([&] { return broadcasts.messagesTo ("/plugin/connect").size() >= 2; }, 3000));

    for (const auto& [instance, born] : { std::pair<TessaruneAudioProcessor*, juce::uint32> { &first, firstBorn }, { &second, secondBorn } })
    {
        const auto port = instance->oscSendAndReceive.getReceivePort();
        const auto connects = broadcasts.messagesTo ("/plugin/connect");
        const auto own = std::find_if (connects.begin(), connects.end(), [port] (const auto& r) { return r.message[0].getInt32() == port; });
        ASSERT_NE (connects.end(), own);

        const auto elapsed = (int) (own->receivedAtMs - born);
        EXPECT_GE (elapsed, 900) << "port " << port;
        EXPECT_LE (elapsed, 1300) << "port " << port;
    }
}

// Hosts make and drop instances on threads of their own while others stay linked and busy.
// The framework's own parts of an instance want the message thread, so each worker holds the
// message manager's lock while it makes or drops one, as a host's loading thread would; the
// shared receive and send threads run on meanwhile. Run under ThreadSanitizer as well.
TEST (StationEngine, InstancesComeAndGoOnSeveralThreadsWhileOthersAreLinkedAndAutomating)
{
    LinkedInstance linked;
    linked.link ("a1");
    linked.processor.setCurrentTarget ("Lead", "/track/3");
    linked.flush();

    std::atomic<bool> stop { false };
    std::thread automation ([&]
    {
        auto* gain = linked.processor.parameters.getParameter ("gain");

        for (int i = 0; ! stop.load(); ++i)
        {
            gain->setValueNotifyingHost ((float) (i % 1000) / 1000.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    std::atomic<int> made { 0 };
    std::vector<std::thread> workers;

    for (int w = 0; w < 3; ++w)
    {
        workers.emplace_back ([&]
        {
            for (int i = 0; i < 25; ++i)
            {
                std::unique_ptr<TessaruneAudioProcessor> instance;

                {
                    const juce::MessageManagerLock mm;
                    instance = std::make_unique<TessaruneAudioProcessor>();
                }

                instance->parameters.getParameter ("azim")->setValueNotifyingHost (0.25f);
                std::this_thread::sleep_for (std::chrono::milliseconds (1 + i % 7));

                {
                    const juce::MessageManagerLock mm;
                    instance.reset();
                }

                ++made;
            }
        });
    }

    // The station reads as it goes, so its socket never overflows.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        linked.station.all();
        linked.station.clear();
        return made.load() == 75;
    }, 60000));

    for (auto& worker : workers)
        worker.join();

    stop = true;
    automation.join();

    linked.flush();
    linked.station.clear();
    linked.setParameter ("gain", -12.0f);
    linked.flush();
    const auto gains = linked.station.messagesTo ("/plugin/a1/track/3/gain");
    ASSERT_FALSE (gains.empty());
    EXPECT_NEAR (-12.0f, gains.back().message[0].getFloat32(), 1.0e-4f);
    EXPECT_TRUE (linked.processor.oscSendAndReceive.isConnected());
}
} // namespace

namespace
{
/** A send-thread client whose round blocks until released, as a send to a slow network would. */
struct StuckClient : SharedSendThread::Client
{
    bool runOneRound() override
    {
        inRound.store (true);

        while (! released.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return false;
    }

    std::atomic<bool> inRound { false }, released { false };
};

struct IdleClient : SharedSendThread::Client
{
    bool runOneRound() override { return false; }
};

// A host that makes or removes an instance on its UI thread must not wait while the send thread
// is busy with other instances' sends.
class SharedSendThreadClients : public ::testing::TestWithParam<bool>
{
};

TEST_P (SharedSendThreadClients, AddingOrRemovingAClientNeverWaitsForAnotherClientsTurn)
{
    const auto removing = GetParam();
    SharedSendThread thread;
    StuckClient stuck;
    IdleClient other;
    thread.add (stuck);

    if (removing)
        thread.add (other);

    thread.wakeUp();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stuck.inRound.load(); }, 2000));

    auto call = std::async (std::launch::async, [&]
    {
        if (removing)
            thread.remove (other);
        else
            thread.add (other);
    });
    const auto returnedInTime = call.wait_for (std::chrono::milliseconds (500)) == std::future_status::ready;

    stuck.released.store (true);
    call.wait();
    thread.remove (other);
    thread.remove (stuck);

    EXPECT_TRUE (returnedInTime);
}

INSTANTIATE_TEST_SUITE_P (AddOrRemove, SharedSendThreadClients, ::testing::Values (false, true),
                          [] (const auto& testCase) { return std::string (testCase.param ? "remove" : "add"); });

//==============================================================================
/** Ends the process if the scope it guards takes longer than the bound: a hang would
    otherwise hold the test until the runner's time-out, and say nothing of where. */
class HangGuard
{
public:
    HangGuard (const char* whatToName, int boundMs)
        : what (whatToName),
          watchdog ([this, boundMs]
          {
              std::unique_lock<std::mutex> lock (mutex);

              if (! finished.wait_for (lock, std::chrono::milliseconds (boundMs), [this] { return done; }))
              {
                  ADD_FAILURE() << what << " still waits after " << boundMs << " ms";
                  std::_Exit (1);
              }
          })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }

        finished.notify_one();
        watchdog.join();
    }

private:
    const char* what;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog;
};

// A host with hundreds of plug-ins open may have no descriptor left for the engine's wake-up
// when the first instance comes. The receive thread must still see the sockets made later, and
// the last instance's removal must not hang the host.
TEST (StationEngineResources, AWakeUpThatCannotBeMadeNeitherHidesLaterSocketsNorHangsTheLastRemoval)
{
    if (tessarune::testbench::DescriptorShortage::blindsThisBuild())
        GTEST_SKIP() << "a descriptor shortage blinds the sanitizers' own checks";

    std::optional<TessaruneAudioProcessor> first;
    std::optional<LinkedInstance> second;

    {
        const tessarune::testbench::DescriptorShortage shortage;
        first.emplace();
    }

    second.emplace();
    second->link ("a1");
    EXPECT_TRUE (second->processor.oscSendAndReceive.isConnected());

    const HangGuard guard ("removing the last instances", 5000);
    second.reset();
    first.reset();
}

// poll() fails with EINVAL while the process may hold fewer descriptors than it polls: the
// receive thread must outlive that, or every link drops and never comes back.
TEST (StationEngineResources, AFailedWaitIsTriedAgainAndTheStationIsStillHeard)
{
    if (tessarune::testbench::DescriptorShortage::blindsThisBuild())
        GTEST_SKIP() << "a descriptor limit this low blinds the sanitizers' own checks";

    LinkedInstance instance;
    instance.link ("a1");
    instance.processor.setCurrentTarget ("Bass", "/track/2");

    rlimit saved {};
    getrlimit (RLIMIT_NOFILE, &saved);
    auto lowered = saved;
    lowered.rlim_cur = 1;
    setrlimit (RLIMIT_NOFILE, &lowered);

    // Wakes the receive thread, which then polls its two handles under a limit of one.
    instance.sendToPlugin (juce::OSCMessage (juce::OSCAddressPattern ("/track/2/azim"), 10.0f));
    juce::Thread::sleep (200);
    setrlimit (RLIMIT_NOFILE, &saved);

    instance.sendToPlugin (juce::OSCMessage (juce::OSCAddressPattern ("/track/2/azim"), 20.0f));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (instance.valueOf ("azim") - 20.0f) < 1.0e-3f; }, 3000))
        << "azimuth " << instance.valueOf ("azim");
}

// Each instance must cost one descriptor, its receive socket: the sending socket is shared, so
// a host with a thousand instances stays under the usual limit of 1,024.
TEST (StationEngineResources, InstancesShareOneSendingSocketSoEachCostsOneDescriptor)
{
    constexpr int numInstances = 200;
    FakeStation broadcasts { tessarune::testbench::TestSubnet::broadcastAddress };

    rlimit saved {};
    getrlimit (RLIMIT_NOFILE, &saved);
    const auto openNow = juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    auto lowered = saved;
    // Room for one descriptor per instance, the engine's few and some to spare.
    lowered.rlim_cur = (rlim_t) (openNow + numInstances + 32);
    setrlimit (RLIMIT_NOFILE, &lowered);
    const juce::ScopeGuard restoreLimit { [&saved] { setrlimit (RLIMIT_NOFILE, &saved); } };

    std::vector<std::unique_ptr<TessaruneAudioProcessor>> instances;

    for (int i = 0; i < numInstances; ++i)
        instances.push_back (std::make_unique<TessaruneAudioProcessor>());

    std::set<int> ports;

    // Each tick broadcasts the instance's port again: the socket it broadcasts from is made then.
    for (int round = 0; round < 3; ++round)
    {
        for (auto& instance : instances)
            instance->oscSendAndReceive.tickNow();

        runMessageLoopUntil ([&]
        {
            for (const auto& connect : broadcasts.messagesTo ("/plugin/connect"))
                ports.insert (connect.message[0].getInt32());

            return ports.size() >= (size_t) numInstances;
        }, 2000);
    }

    ports.erase (-1);
    EXPECT_EQ (ports.size(), (size_t) numInstances);
}

// An instance automated flat out must not keep the send thread from the others: each round
// takes a share of each instance's stream.
TEST (StationSenderShares, OneBusyInstanceCannotHoldTheSendThreadFromTheOthers)
{
    juce::DatagramSocket sink { false };
    ASSERT_TRUE (sink.bindToPort (0, "127.0.0.1"));
    const auto port = sink.getBoundPort();

    std::atomic<int> busySent { 0 };
    std::atomic<int> busySentWhenOtherWent { -1 };

    // Sending takes a while on a slow network; here the formatter stands for it.
    StationSender busy ([&busySent] (int, float value) -> std::optional<juce::OSCMessage>
    {
        std::this_thread::sleep_for (std::chrono::microseconds (200));
        ++busySent;
        return juce::OSCMessage (juce::OSCAddressPattern ("/busy"), value);
    });
    StationSender other ([&] (int, float value) -> std::optional<juce::OSCMessage>
    {
        busySentWhenOtherWent = busySent.load();
        return juce::OSCMessage (juce::OSCAddressPattern ("/other"), value);
    });

    for (auto* sender : { &busy, &other })
        sender->post ([port] (StationSender::Link& link)
        {
            link.aimAt ("127.0.0.1", port);
            link.linked = true;
        });

    ASSERT_TRUE (busy.waitUntilIdle (2000));
    ASSERT_TRUE (other.waitUntilIdle (2000));

    // The send thread is held inside a task of the busy instance while both streams fill, so the
    // round that follows finds them both full however the threads are scheduled.
    SendThreadHold hold ([&] (StationSender::Task task) { busy.post (std::move (task)); });
    ASSERT_TRUE (hold.isHeld());

    constexpr int numBusyChanges = 200;

    for (int i = 0; i < numBusyChanges; ++i)
        busy.pushParameterChange (0, (float) i);

    other.pushParameterChange (0, 1.0f);
    hold.release();

    ASSERT_TRUE (busy.waitUntilIdle (5000));
    ASSERT_TRUE (other.waitUntilIdle (5000));
    EXPECT_EQ (busySent.load(), numBusyChanges);
    EXPECT_GE (busySentWhenOtherWent.load(), 0);
    EXPECT_LT (busySentWhenOtherWent.load(), numBusyChanges / 2);
}

// However far behind the send thread is, a new target or link handed over on the UI thread
// goes in at once, and every task runs in its turn once the thread is back.
struct BacklogCase
{
    const char* name;
    int tasksBefore;         // posted, and still waiting, before the one that must not wait
    bool valueBehindLastTask; // a value parked behind the last of them
};

class TaskBehindABacklog : public ::testing::TestWithParam<BacklogCase> {};

TEST_P (TaskBehindABacklog, GoesInAtOnceAndRunsInItsTurn)
{
    const auto& backlog = GetParam();
    StationSender sender ([] (int, float value) -> std::optional<juce::OSCMessage>
                          { return juce::OSCMessage (juce::OSCAddressPattern ("/v"), value); });

    SendThreadHold hold ([&] (StationSender::Task task) { sender.post (std::move (task)); });
    ASSERT_TRUE (hold.isHeld());

    fillStream (sender);
    std::vector<int> ran; // send thread only, read once idle

    // On a thread of its own, as the host's UI thread, so that a post that waits cannot keep the
    // test from releasing the send thread.
    auto posted = std::async (std::launch::async, [&]
    {
        for (int i = 0; i < backlog.tasksBefore; ++i)
            sender.post ([&ran, i] (StationSender::Link&) { ran.push_back (i); });

        if (backlog.valueBehindLastTask)
            sender.pushParameterChange (0, 1.0f);

        sender.post ([&ran, last = backlog.tasksBefore] (StationSender::Link&) { ran.push_back (last); });
    });
    const auto returnedInTime = posted.wait_for (std::chrono::seconds (2)) == std::future_status::ready;

    hold.release();
    posted.wait();
    ASSERT_TRUE (sender.waitUntilIdle (5000));
    EXPECT_TRUE (returnedInTime);

    std::vector<int> expected ((size_t) backlog.tasksBefore + 1);
    std::iota (expected.begin(), expected.end(), 0);
    EXPECT_EQ (expected, ran);
}

INSTANTIATE_TEST_SUITE_P (StationSenderShares, TaskBehindABacklog,
                          ::testing::Values (BacklogCase { "ValuesFillTheStream", 0, false },
                                             BacklogCase { "AValueWaitsBehindTheLastTask", 1, true },
                                             BacklogCase { "TheTasksFillTheirRoom", (int) ParameterChangeQueue::markerReserve, false },
                                             BacklogCase { "ManyMoreTasksWait", 4 * (int) ParameterChangeQueue::markerReserve, true }),
                          [] (const auto& backlog) { return std::string (backlog.param.name); });

// A task that finds no room for its place waits beside the stream rather than run early: the
// values made between it and the task before belong to that one's target, however far behind
// the send thread is.
TEST (StationSenderShares, ValuesParkedBetweenTwoTasksGoOutBetweenThem)
{
    constexpr float firstTask = -1.0f, secondTask = -2.0f;
    std::vector<std::pair<int, float>> log; // send thread only, read once idle

    StationSender sender ([&log] (int index, float value) -> std::optional<juce::OSCMessage>
                          {
                              log.emplace_back (index, value);
                              return std::nullopt;
                          });
    // Linked, so that values reach the formatter, which sends nothing.
    sender.post ([] (StationSender::Link& link) { link.linked = true; });

    SendThreadHold hold ([&] (StationSender::Task task) { sender.post (std::move (task)); });
    ASSERT_TRUE (hold.isHeld());

    const auto pushAll = [&] (float base)
    {
        for (int index = 0; index < numParameters; ++index)
            sender.pushParameterChange (index, base + (float) index);
    };
    const auto markTask = [&log] (float mark) { return [&log, mark] (StationSender::Link&) { log.emplace_back (-1, mark); }; };

    fillStream (sender);

    sender.post (markTask (firstTask));
    pushAll (1000.0f); // the stream is full: parked behind the first task

    auto second = std::async (std::launch::async, [&] { sender.post (markTask (secondTask)); });
    second.wait_for (std::chrono::milliseconds (200));
    hold.release();
    second.wait();
    pushAll (2000.0f);
    ASSERT_TRUE (sender.waitUntilIdle (5000));

    const auto at = [&log] (float mark)
    {
        return std::find (log.begin(), log.end(), std::make_pair (-1, mark)) - log.begin();
    };
    const auto first = at (firstTask), then = at (secondTask);
    ASSERT_LT (first, then);

    for (int index = 0; index < numParameters; ++index)
    {
        const auto sent = [&] (float value) { return std::find (log.begin(), log.end(), std::make_pair (index, value)) - log.begin(); };
        const auto between = sent (1000.0f + (float) index), after = sent (2000.0f + (float) index);
        EXPECT_GT (between, first) << "parameter " << index;
        EXPECT_LT (between, then) << "parameter " << index;
        EXPECT_GT (after, then) << "parameter " << index;
        EXPECT_LT (after, (std::ptrdiff_t) log.size()) << "parameter " << index;
    }
}

// Looking for a station is a request the send thread picks up, so a tick never waits for it,
// even while the instance's stream has no room at all.
TEST (StationSenderShares, ATickNeverWaitsForTheSendThreadWhileUnlinked)
{
    TessaruneAudioProcessor processor;
    auto& link = processor.oscSendAndReceive;

    SendThreadHold hold ([&] (StationSender::Task task) { link.postToSender (std::move (task)); });
    ASSERT_TRUE (hold.isHeld());

    for (int i = 0; i < 2 * (int) ParameterChangeQueue::capacity; ++i)
        link.queueParameterChange (i % numParameters, (float) i);

    for (size_t i = 0; i < ParameterChangeQueue::markerReserve; ++i)
        link.postToSender ([] (StationSender::Link&) {});

    std::atomic<bool> tickReturned { false }, returnedBeforeRelease { false };
    std::thread releaser ([&]
    {
        for (int waited = 0; waited < 1000 && ! tickReturned.load(); waited += 5)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        returnedBeforeRelease = tickReturned.load();
        hold.release();
    });

    link.tickNow();
    tickReturned = true;
    releaser.join();
    EXPECT_TRUE (returnedBeforeRelease.load());
}

//==============================================================================
// A host may hold its UI thread for seconds, while it loads a project for instance. A station
// that keeps answering must keep its link, and changes made meanwhile must still reach it.
TEST (StationEngineStall, ALinkOutlivesAHeldMessageThreadWhileTheStationAnswers)
{
    LinkedInstance instance;
    instance.processor.oscSendAndReceive.setMonotonicClock (&OscSendAndReceive::monotonicMillisecondClock);
    instance.link ("a1");
    instance.processor.setCurrentTarget ("Bass", "/track/2");
    const auto port = instance.processor.oscSendAndReceive.getReceivePort();
    auto* gain = instance.processor.parameters.getParameter ("gain");

    // The station answers every ping on a thread of its own; halfway through, a host thread
    // moves the gain.
    std::atomic<bool> stop { false };
    std::thread station ([&]
    {
        const auto started = juce::Time::getMillisecondCounter();
        size_t answered = 0;
        bool moved = false;

        while (! stop.load())
        {
            for (const auto pings = instance.station.messagesTo ("/plugin/a1/ping").size(); answered < pings; ++answered)
                instance.station.send (tessarune::testbench::TestSubnet::hostAddress, port, juce::OSCMessage (juce::OSCAddressPattern ("/pong")));

            if (! moved && juce::Time::getMillisecondCounter() - started > 3000)
            {
                gain->setValueNotifyingHost (gain->convertTo0to1 (-12.0f));
                moved = true;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    });

    juce::Thread::sleep (6000); // the message thread is held: no message loop runs
    stop = true;
    station.join();

    runMessageLoopFor (1500);
    EXPECT_TRUE (instance.processor.oscSendAndReceive.isConnected());
    EXPECT_EQ (juce::String (tessarune::testbench::TestSubnet::hostAddress), instance.processor.stationIpAddress.toString());

    // The change, and by now its repeats, which carry the same value.
    const auto gains = instance.waitFor ("/plugin/a1/track/2/gain");
    ASSERT_FALSE (gains.empty());
    EXPECT_LE (gains.size(), 3u);

    for (const auto& sent : gains)
        EXPECT_FLOAT_EQ (-12.0f, sent.message[0].getFloat32());
}

// A station that falls silent is dropped on time by the engine alone; the host hears of it
// once its UI thread runs again.
TEST (StationEngineStall, ASilentStationIsDroppedOnTimeWhileTheMessageThreadIsHeld)
{
    LinkedInstance instance;
    std::atomic<juce::int32> now { 1000 };
    instance.processor.oscSendAndReceive.setMonotonicClock ([&now] { return now.load(); });
    instance.link ("a1");

    now += OscSendAndReceive::linkTimeoutMs + 1;
    const auto deadline = juce::Time::getMillisecondCounter() + 2500;

    while (instance.processor.oscSendAndReceive.isConnected() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);

    EXPECT_FALSE (instance.processor.oscSendAndReceive.isConnected());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return instance.processor.stationIpAddress.toString().isEmpty(); }, 1000));
}

// The loss notice and the UI thread's own tick may come in either order; the station is looked
// for once, not twice.
TEST (StationEngineStall, ALossIsAnsweredWithOneBroadcastWhenTheTickComesBeforeTheNotice)
{
    LinkedInstance instance;
    FakeStation broadcasts { tessarune::testbench::TestSubnet::broadcastAddress };
    std::atomic<juce::int32> now { 1000 };
    instance.processor.oscSendAndReceive.setMonotonicClock ([&now] { return now.load(); });
    instance.link ("a1");

    now += OscSendAndReceive::linkTimeoutMs + 1;
    const auto deadline = juce::Time::getMillisecondCounter() + 2500;

    while (instance.processor.oscSendAndReceive.isConnected() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);

    ASSERT_FALSE (instance.processor.oscSendAndReceive.isConnected());
    juce::Thread::sleep (50); // the notice is on its way; the tick gets there first
    instance.processor.oscSendAndReceive.tickNow();

    runMessageLoopFor (400);
    EXPECT_EQ (1u, broadcasts.messagesTo ("/plugin/connect").size());
}
} // namespace
