/*
 * Exercises OSCReceiverWithRemoteIP over real UDP sockets bound to local addresses, sending with
 * juce::OSCSender or as raw bytes and observing delivery through listeners that record each call.
 * Message-loop listeners are checked by running the loop with runMessageLoopUntil.
 * RealtimeRecorder counts datagrams on the receiving thread, so tests can wait without running the
 * loop, which is how the busy-message-thread tests build up a backlog before letting it drain. The
 * cases cover the sender address and port, bundles, short and malformed datagrams, the realtime
 * filter, disconnecting and reconnecting, coalescing and bounding of what waits for the message
 * thread, and teardown while posted messages are still queued.
 */
#include "station/OSCReceiverWithRemoteIP.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace
{
using tessarune::testbench::runMessageLoopUntil;

constexpr const char* loopback = "127.0.0.1";

bool onMessageThread()
{
    // Listeners record this to show which thread delivered each call.
    return juce::MessageManager::getInstance()->isThisTheMessageThread();
}

// A message without arguments, encoded by hand so that tests can send it as raw bytes.
std::vector<char> bareMessage (const std::string& address)
{
    std::vector<char> bytes (address.begin(), address.end());
    // Pads the address with one to four zeros up to the next multiple of four, so it always has a
    // terminator: "/a" (2 bytes) becomes 4 bytes and "/abc" (4 bytes) becomes 8.
    bytes.resize ((address.size() / 4 + 1) * 4, 0);

    // Appends the empty type tag string "," with its three padding zeros.
    for (const auto c : { ',', '\0', '\0', '\0' })
        bytes.push_back (c);

    return bytes;
}

/** Runs the message loop until everything posted before this call has been delivered. */
bool drainMessageQueue()
{
    // Shared ownership keeps the flag alive if the loop gives up and the callback runs later,
    // after this function has returned.
    auto reached = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    return runMessageLoopUntil ([reached] { return *reached; });
}

//==============================================================================
struct Call
{
    std::string what; // the message's address, or the size of the bundle
    juce::String senderIPAddress;
    int senderPort;
    bool onMessageThread;
};

class RecordingListener : public OSCReceiverWithRemoteIP::Listener<>
{
public:
    using OSCReceiverWithRemoteIP::Listener<>::oscBundleReceived;

    // Runs on the message thread. calls takes no lock because the tests read it while running the
    // loop on that same thread.
    void oscMessageReceived (const juce::OSCMessage& message, const juce::String& senderIPAddress, int senderPort) override
    {
        calls.push_back ({ message.getAddressPattern().toString().toStdString(), senderIPAddress, senderPort, onMessageThread() });
    }

    // Overrides the bundle callback that takes the address, so a bundle is recorded as one call
    // rather than one call per message.
    void oscBundleReceived (const juce::OSCBundle& bundle, const juce::String& senderIPAddress, int senderPort) override
    {
        calls.push_back ({ "bundle of " + std::to_string (bundle.size()), senderIPAddress, senderPort, onMessageThread() });
    }

    std::vector<Call> calls;
};

/** Keeps the default of the bundle callback with address, which passes the bundle on alone. */
class BundleOnlyListener : public OSCReceiverWithRemoteIP::Listener<>
{
public:
    using OSCReceiverWithRemoteIP::Listener<>::oscBundleReceived;

    // Counts messages so that the bundle test can show a bundle is not split into message calls
    // for this listener.
    void oscMessageReceived (const juce::OSCMessage&, const juce::String&, int) override { ++messages; }
    // Overrides only the single-argument bundle callback, which is reached through the default of
    // the three-argument one.
    void oscBundleReceived (const juce::OSCBundle& bundle) override { bundleSizes.push_back (bundle.size()); }

    int messages = 0;
    std::vector<int> bundleSizes;
};

// Listens with RealtimeCallback, and the test expects its calls off the message thread. The lock
// and the atomic count let the test thread read what it recorded.
class RealtimeRecorder : public OSCReceiverWithRemoteIP::Listener<OSCReceiverWithRemoteIP::RealtimeCallback>
{
public:
    void oscMessageReceived (const juce::OSCMessage& message, const juce::String& senderIPAddress, int senderPort) override
    {
        {
            const juce::ScopedLock lock (mutex);
            calls.push_back ({ message.getAddressPattern().toString().toStdString(), senderIPAddress, senderPort, onMessageThread() });
        }

        ++count;
        // Signalled after count is raised, so a waiter that wakes up sees the new count.
        arrived.signal();
    }

    /** Blocks the calling thread, without running the message loop, until n datagrams were decoded. */
    bool waitForCount (int n, int timeoutMs)
    {
        // Uses the uint32 millisecond counter. The remaining time is recomputed on each pass, so
        // early wakes do not extend the total wait.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (count < n)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= deadline)
                return false;

            // The event resets automatically, so one wake may cover several increments; this is
            // why count is checked again on each pass.
            arrived.wait ((double) (deadline - now));
        }

        return true;
    }

    std::vector<Call> getCalls() const
    {
        const juce::ScopedLock lock (mutex);
        // Returns a copy, so the caller can inspect it while the receiving thread keeps appending.
        return calls;
    }

    // Public so that fixtures can read the current count, as the flood fixture does when it waits
    // for 200 more.
    std::atomic<int> count { 0 };

private:
    juce::CriticalSection mutex;
    juce::WaitableEvent arrived;
    std::vector<Call> calls;
};

//==============================================================================
class OSCReceiverWithRemoteIPTest : public ::testing::Test
{
protected:
    // The bind address is a parameter so that the sender-address test can bind every socket to
    // another local address.
    explicit OSCReceiverWithRemoteIPTest (const char* addressToBind = loopback) : bindAddress (addressToBind) {}

    void SetUp() override
    {
        // Port 0 asks for any free port, and getBoundPort then reports the one that was chosen.
        ASSERT_TRUE (receiveSocket.bindToPort (0, bindAddress));
        ASSERT_TRUE (sendSocket.bindToPort (0, bindAddress));
        // The sender writes through sendSocket, so the receiver must report sendSocket's address
        // and port as the sender.
        ASSERT_TRUE (sender.connectToSocket (sendSocket, bindAddress, receiveSocket.getBoundPort()));
        // Every test starts with listener registered, but the receiver reads no socket until the
        // test calls connectToSocket.
        receiver.addListener (&listener);
    }

    void sendRaw (const std::vector<char>& bytes, juce::DatagramSocket& target)
    {
        const auto size = static_cast<int> (bytes.size());
        // Raw bytes also go out through sendSocket, so the sender address matches that of
        // OSCSender traffic.
        ASSERT_EQ (sendSocket.write (bindAddress, target.getBoundPort(), bytes.data(), size), size);
    }

    void sendRaw (const std::vector<char>& bytes) { sendRaw (bytes, receiveSocket); }

    // Returns false if runMessageLoopUntil gives up before the listener has at least n calls.
    bool waitForCalls (size_t n)
    {
        return runMessageLoopUntil ([this, n] { return listener.calls.size() >= n; });
    }

    const juce::String bindAddress;
    juce::DatagramSocket receiveSocket { false };
    juce::DatagramSocket sendSocket { false };
    juce::OSCSender sender;
    RecordingListener listener;
    // Declared last so that it is destroyed first, before the listener and the sockets.
    OSCReceiverWithRemoteIP receiver;
};

class OSCReceiverSenderAddressTest : public OSCReceiverWithRemoteIPTest,
                                     public ::testing::WithParamInterface<const char*>
{
protected:
    // Binds every socket to the parameter address, so the expected sender address is that same
    // text.
    OSCReceiverSenderAddressTest() : OSCReceiverWithRemoteIPTest (GetParam()) {}
};

TEST_P (OSCReceiverSenderAddressTest, DeliversMessageWithSenderAddressAndPortOnMessageThread)
{
    receiver.connectToSocket (receiveSocket);
    ASSERT_TRUE (sender.send (juce::OSCMessage ("/track/3/azim", 45.0f)));

    ASSERT_TRUE (waitForCalls (1));
    ASSERT_EQ (listener.calls.size(), 1u);
    const auto& call = listener.calls.front();
    EXPECT_EQ (call.what, "/track/3/azim");
    // The reported address must equal the bound address text exactly.
    EXPECT_EQ (call.senderIPAddress, juce::String (GetParam()));
    EXPECT_EQ (call.senderPort, sendSocket.getBoundPort());
    EXPECT_TRUE (call.onMessageThread);
}

INSTANTIATE_TEST_SUITE_P (Senders,
                          OSCReceiverSenderAddressTest,
                          ::testing::Values ("127.0.0.1", "10.77.0.1"),
                          [] (const auto& paramInfo) { return std::string (paramInfo.index == 0 ? "Loopback" : "TestSubnet"); });

TEST_F (OSCReceiverWithRemoteIPTest, DeliversBundleAsOneCall)
{
    BundleOnlyListener bundleOnly;
    // With both listeners registered, one bundle must reach the address-taking override of one
    // listener and the bundle-only override of the other.
    receiver.addListener (&bundleOnly);
    receiver.connectToSocket (receiveSocket);

    juce::OSCBundle bundle;
    bundle.addElement (juce::OSCMessage ("/a", 1));
    bundle.addElement (juce::OSCMessage ("/b", 2.0f));
    ASSERT_TRUE (sender.send (bundle));

    // Waits for both listeners, since either may be called first.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! listener.calls.empty() && ! bundleOnly.bundleSizes.empty(); }));
    ASSERT_EQ (listener.calls.size(), 1u);
    EXPECT_EQ (listener.calls.front().what, "bundle of 2");
    EXPECT_EQ (listener.calls.front().senderIPAddress, juce::String (loopback));
    EXPECT_EQ (listener.calls.front().senderPort, sendSocket.getBoundPort());
    EXPECT_EQ (bundleOnly.bundleSizes, std::vector<int> { 2 });
    EXPECT_EQ (bundleOnly.messages, 0);
}

TEST_F (OSCReceiverWithRemoteIPTest, IgnoresDatagramsOfThreeBytesOrFewer)
{
    // Any of these would fail to decode, so reaching the decoder would call the handler.
    std::atomic<int> formatErrors { 0 };
    // The counter is atomic so that the handler may run on any thread.
    receiver.registerFormatErrorHandler ([&] (const char*, int) { ++formatErrors; });
    receiver.connectToSocket (receiveSocket);

    // Lengths 0 to 3, starting with an empty datagram.
    for (const auto& shortDatagram : { std::vector<char>(), std::vector<char> { '/' }, std::vector<char> { '/', 'a' },
                                       std::vector<char> { '/', 'a', '\0' } })
        sendRaw (shortDatagram);

    // A valid datagram sent last marks the end, since the short ones were sent before it on the
    // same socket.
    sendRaw (bareMessage ("/after"));

    ASSERT_TRUE (waitForCalls (1));
    ASSERT_EQ (listener.calls.size(), 1u);
    EXPECT_EQ (listener.calls.front().what, "/after");
    EXPECT_EQ (formatErrors, 0);
}

TEST_F (OSCReceiverWithRemoteIPTest, DropsMalformedDatagramAndDeliversTheNext)
{
    // The padding byte after "/a" is 01, which the reader rejects as a padding error.
    const std::vector<char> malformed { '/', 'a', '\0', '\x01', ',', '\0', '\0', '\0' };
    juce::CriticalSection mutex;
    std::vector<std::vector<char>> rejected;

    // The handler gets a pointer and a size, and copies the bytes under a lock so that the check
    // below can compare exact contents.
    receiver.registerFormatErrorHandler ([&] (const char* data, int size) {
        const juce::ScopedLock lock (mutex);
        rejected.emplace_back (data, data + size);
    });
    receiver.connectToSocket (receiveSocket);

    sendRaw (malformed);
    sendRaw (bareMessage ("/after"));

    ASSERT_TRUE (waitForCalls (1));
    ASSERT_EQ (listener.calls.size(), 1u);
    EXPECT_EQ (listener.calls.front().what, "/after");

    const juce::ScopedLock lock (mutex);
    // Exactly one rejection, equal byte for byte to what was sent.
    EXPECT_EQ (rejected, std::vector<std::vector<char>> { malformed });
}

TEST_F (OSCReceiverWithRemoteIPTest, ListenerAddedTwiceIsCalledOnce)
{
    // SetUp already added listener, so this is a second addition of the same pointer.
    receiver.addListener (&listener);
    receiver.connectToSocket (receiveSocket);

    sendRaw (bareMessage ("/once"));

    // Both registrations would be called from the same delivery.
    ASSERT_TRUE (waitForCalls (1));
    EXPECT_EQ (listener.calls.size(), 1u);
}

TEST_F (OSCReceiverWithRemoteIPTest, PostsNothingWithoutMessageLoopListeners)
{
    RealtimeRecorder realtime;
    // With listener removed, only the realtime listener remains, so nothing needs posting for the
    // message thread.
    receiver.removeListener (&listener);
    receiver.addListener (&realtime);
    receiver.connectToSocket (receiveSocket);

    sendRaw (bareMessage ("/first"));
    sendRaw (bareMessage ("/second"));

    // Once "/second" is decoded, "/first" has been dealt with. A message posted for it would
    // reach the listener added now.
    ASSERT_TRUE (realtime.waitForCount (2, 5000));
    receiver.addListener (&listener);
    // Any message posted for "/first" or "/second" would be delivered during this drain.
    ASSERT_TRUE (drainMessageQueue());

    for (const auto& call : listener.calls)
        EXPECT_NE (call.what, "/first");

    // Shows that a message-loop listener receives posts again once one is registered.
    sendRaw (bareMessage ("/third"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! listener.calls.empty() && listener.calls.back().what == "/third"; }));

    const auto realtimeCalls = realtime.getCalls();
    // At least two, because "/third" also reaches the realtime listener.
    ASSERT_GE (realtimeCalls.size(), 2u);
    EXPECT_EQ (realtimeCalls[0].what, "/first");
    EXPECT_EQ (realtimeCalls[0].senderIPAddress, juce::String (loopback));
    EXPECT_EQ (realtimeCalls[0].senderPort, sendSocket.getBoundPort());
    // Realtime calls come off the message thread but still carry the sender's address and port.
    EXPECT_FALSE (realtimeCalls[0].onMessageThread);
}

TEST_F (OSCReceiverWithRemoteIPTest, FilteredMessagesReachRealtimeListenersButAreNotPosted)
{
    RealtimeRecorder realtime;
    receiver.addListener (&realtime);
    // The filter claims "/taken" for realtime listeners only, while other messages still reach
    // both kinds of listener.
    receiver.setRealtimeFilter ([] (const juce::OSCMessage& m, const juce::String&) { return m.getAddressPattern().toString() == "/taken"; });
    receiver.connectToSocket (receiveSocket);

    sendRaw (bareMessage ("/taken"));
    sendRaw (bareMessage ("/kept"));
    ASSERT_TRUE (realtime.waitForCount (2, 5000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! listener.calls.empty(); }));
    // Drains anything still queued, so that a posted "/taken" would show up in the count below.
    ASSERT_TRUE (drainMessageQueue());

    ASSERT_EQ (1u, listener.calls.size());
    EXPECT_EQ (listener.calls[0].what, "/kept");
    // The realtime listener saw "/taken" first, in sending order.
    EXPECT_EQ (realtime.getCalls()[0].what, "/taken");
}

TEST_F (OSCReceiverWithRemoteIPTest, DisconnectStopsReadingAndLeavesTheSocketOpen)
{
    // Disconnecting before any connection must do no harm.
    receiver.disconnect();
    receiver.connectToSocket (receiveSocket);
    sendRaw (bareMessage ("/before"));
    ASSERT_TRUE (waitForCalls (1));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    receiver.disconnect();
    // disconnect must return within a second, even while the receiving side waits on the socket.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    // A second disconnect in a row must also do no harm.
    receiver.disconnect();

    // Nobody reads the socket any more, so the datagram waits there for us.
    const auto after = bareMessage ("/after");
    sendRaw (after);
    // A result of 1 means the socket became readable within five seconds, so the datagram is still
    // in its buffer.
    ASSERT_EQ (receiveSocket.waitUntilReady (true, 5000), 1);
    std::vector<char> buffer (64);
    // false makes this a non-blocking read, since waitUntilReady already reported data.
    const auto bytesRead = receiveSocket.read (buffer.data(), (int) buffer.size(), false);
    ASSERT_EQ (bytesRead, (int) after.size());
    buffer.resize ((size_t) bytesRead);
    EXPECT_EQ (buffer, after);

    ASSERT_TRUE (drainMessageQueue());
    // Only "/before" was ever delivered.
    EXPECT_EQ (listener.calls.size(), 1u);
}

TEST_F (OSCReceiverWithRemoteIPTest, ConnectingAgainMovesToTheNewSocket)
{
    juce::DatagramSocket otherSocket (false);
    ASSERT_TRUE (otherSocket.bindToPort (0, bindAddress));

    receiver.connectToSocket (receiveSocket);
    // Connecting a second time replaces the first socket rather than reading both.
    receiver.connectToSocket (otherSocket);

    sendRaw (bareMessage ("/old"), receiveSocket);
    sendRaw (bareMessage ("/new"), otherSocket);

    ASSERT_TRUE (waitForCalls (1));
    EXPECT_EQ (listener.calls.front().what, "/new");
    // The old socket still holds "/old" unread.
    EXPECT_EQ (receiveSocket.waitUntilReady (true, 5000), 1);

    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (listener.calls.size(), 1u);
    // Disconnects explicitly because otherSocket is a local and is destroyed before the fixture's
    // receiver.
    receiver.disconnect();
}

//==============================================================================
/** Records each message as "address value" on the message thread. */
class ValueRecorder : public OSCReceiverWithRemoteIP::Listener<>
{
public:
    void oscMessageReceived (const juce::OSCMessage& message, const juce::String&, int) override
    {
        // Records only a float first argument; any other message gets an empty value after the
        // space.
        const auto value = (! message.isEmpty() && message[0].isFloat32()) ? juce::String (message[0].getFloat32()) : juce::String();
        values.add (message.getAddressPattern().toString() + " " + value);
    }

    juce::StringArray values;
};

/** The station sends while the message thread is busy elsewhere (a host loading a project):
    nothing runs the message loop until everything has been decoded. */
class OSCReceiverBusyMessageThreadTest : public OSCReceiverWithRemoteIPTest
{
protected:
    void SetUp() override
    {
        OSCReceiverWithRemoteIPTest::SetUp();
        receiver.addListener (&values);
        // decoded counts datagrams on the receiving thread, so the test can tell when everything
        // has arrived without running the loop.
        receiver.addListener (&decoded);
        receiver.connectToSocket (receiveSocket);
    }

    /** Blocks, without running the message loop, until the receive thread has taken everything
        sent: it counts a datagram before it files it for the message thread, so a moment more. */
    void waitUntilAllReceived()
    {
        ASSERT_TRUE (decoded.waitForCount (numSent, 10000)) << decoded.count.load() << " of " << numSent << " decoded";
        juce::Thread::sleep (200);
    }

    void send (const juce::String& address, float value)
    {
        ASSERT_TRUE (sender.send (juce::OSCMessage (juce::OSCAddressPattern (address), value)));

        // Paced a little, so that the socket's buffer never overflows.
        if (++numSent % 10 == 0)
            juce::Thread::sleep (1);
    }

    ValueRecorder values;
    RealtimeRecorder decoded;
    int numSent = 0;
};

// With the loop idle, the test expects runs of "/x" to collapse to the last value before each
// touch or other address (1000, 2000 and 3000), while the touches and "/y" stay in sending order
// between them.
TEST_F (OSCReceiverBusyMessageThreadTest, EachAddressKeepsItsLastValueAndTouchesKeepTheirPlace)
{
    for (int i = 1; i <= 1000; ++i)
        send ("/x", (float) i);

    send ("/x/touch", 1.0f);

    for (int i = 1001; i <= 2000; ++i)
        send ("/x", (float) i);

    send ("/y", 5.0f);
    send ("/x/touch", 0.0f);

    for (int i = 2001; i <= 3000; ++i)
        send ("/x", (float) i);

    waitUntilAllReceived();
    // Six entries are expected: three collapsed "/x" values and the three other messages.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return values.values.size() >= 6; }));
    // Drains anything left, so that a seventh delivery would show up.
    ASSERT_TRUE (drainMessageQueue());

    EXPECT_EQ (values.values.joinIntoString (", "), "/x 1000, /x/touch 1, /x 2000, /y 5, /x/touch 0, /x 3000");
}

// Every address differs, so nothing collapses. Only the first 1024 waiting entries are expected to
// survive, and the rest are dropped.
TEST_F (OSCReceiverBusyMessageThreadTest, WhatWaitsIsBoundedAndTheOldestIsKept)
{
    for (int i = 0; i < 3000; ++i)
        send ("/a/" + juce::String (i), 1.0f);

    waitUntilAllReceived();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return values.values.size() >= 1024; }));
    ASSERT_TRUE (drainMessageQueue());

    ASSERT_EQ (values.values.size(), 1024);
    EXPECT_EQ (values.values[0], "/a/0 1");
    EXPECT_EQ (values.values[1023], "/a/1023 1");

    // Once the loop has caught up, messages flow as before.
    send ("/after", 2.0f);
    // Exactly one more delivery, so nothing dropped earlier reappears.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return values.values.size() == 1025; }));
    EXPECT_EQ (values.values[1024], "/after 2");
}

// 600 distinct addresses are waiting. A host callback posted afterwards must run before all 600
// are delivered, so delivery has to leave room for other posted work.
TEST_F (OSCReceiverBusyMessageThreadTest, TheHostsOwnMessagesGetTheirTurnWhileMuchIsDelivered)
{
    for (int i = 0; i < 600; ++i)
        send ("/a/" + juce::String (i), 1.0f);

    waitUntilAllReceived();

    // Posted by the host after the station's messages arrived.
    int deliveredWhenTheHostsTurnCame = -1;
    // Captures how many deliveries had happened when the host's callback ran.
    juce::MessageManager::callAsync ([this, &deliveredWhenTheHostsTurnCame] { deliveredWhenTheHostsTurnCame = values.values.size(); });

    ASSERT_TRUE (runMessageLoopUntil ([&] { return deliveredWhenTheHostsTurnCame >= 0 && values.values.size() == 600; }));
    EXPECT_LT (deliveredWhenTheHostsTurnCame, 600);
}

//==============================================================================
/** Outlives the listener, so that calls made after the listener's destruction are counted. */
struct CallLog
{
    int calls = 0;
    bool listenerDestroyed = false;
    int callsAfterDestruction = 0;
};

class LoggingListener : public OSCReceiverWithRemoteIP::Listener<>
{
public:
    explicit LoggingListener (CallLog& logToWrite) : log (logToWrite) {}
    ~LoggingListener() override { log.listenerDestroyed = true; }

    void oscMessageReceived (const juce::OSCMessage&, const juce::String&, int) override
    {
        ++log.calls;

        // Counts calls made after the destructor ran, which both flood tests require to be zero.
        if (log.listenerDestroyed)
            ++log.callsAfterDestruction;
    }

private:
    // Held by reference, so the log must outlive this listener; the flood fixture declares it
    // earlier.
    CallLog& log;
};

/** Sends the same datagram as fast as it can until stopped. */
class Flood : public juce::Thread
{
public:
    explicit Flood (int port) : juce::Thread ("flood"), targetPort (port)
    {
        // Bound to any free loopback port; this socket only sends, to targetPort.
        socket.bindToPort (0, loopback);
    }

    // Waits up to two seconds for run to notice threadShouldExit.
    ~Flood() override { stopThread (2000); }

    void run() override
    {
        const auto datagram = bareMessage ("/flood");

        // Writes with no pause, so posted messages keep piling up while the loop is not running.
        while (! threadShouldExit())
            socket.write (loopback, targetPort, datagram.data(), (int) datagram.size());
    }

private:
    juce::DatagramSocket socket { false };
    const int targetPort;
};

// As when a plug-in is removed from a track while the station keeps sending: the receiver has
// posted messages that still wait in the queue when it or its listener goes away.
class OSCReceiverFloodTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (socket.bindToPort (0, loopback));
        receiver->addListener (listener.get());
        receiver->addListener (&decoded);
        receiver->connectToSocket (socket);

        flood = std::make_unique<Flood> (socket.getBoundPort());
        flood->startThread();

        // Delivery works; then the loop stops running, and every datagram decoded from now on
        // leaves a posted message in the queue.
        ASSERT_TRUE (runMessageLoopUntil ([this] { return log.calls > 0; }));
        // The calls delivered while the loop ran; the tests expect no further calls after
        // teardown.
        deliveredBeforeTeardown = log.calls;
        // Lets at least 200 more datagrams be decoded without running the loop, so that their
        // posts wait in the queue.
        ASSERT_TRUE (decoded.waitForCount (decoded.count + 200, 5000));
    }

    juce::DatagramSocket socket { false };
    CallLog log;
    RealtimeRecorder decoded;
    std::unique_ptr<LoggingListener> listener = std::make_unique<LoggingListener> (log);
    std::unique_ptr<OSCReceiverWithRemoteIP> receiver = std::make_unique<OSCReceiverWithRemoteIP>();
    // Declared last so that it is destroyed first: the sending stops before the receiver, the
    // listeners and the socket go away.
    std::unique_ptr<Flood> flood;
    int deliveredBeforeTeardown = 0;
};

TEST_F (OSCReceiverFloodTest, DestroyingReceiverAndListenerDropsQueuedMessages)
{
    // Destroys the receiver while the flood still sends and posted messages still wait, and then
    // destroys the listener.
    receiver = nullptr;
    listener = nullptr;

    // Running the queued messages now must not reach the destroyed listener.
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (log.callsAfterDestruction, 0);
    // No queued message was delivered at all, neither before nor after the listener's destruction.
    EXPECT_EQ (log.calls, deliveredBeforeTeardown);
}

TEST_F (OSCReceiverFloodTest, RemovedAndDestroyedListenerGetsNoQueuedMessages)
{
    // Here the receiver lives on and keeps decoding the flood; only the listener is removed and
    // then destroyed.
    receiver->removeListener (listener.get());
    listener = nullptr;

    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (log.callsAfterDestruction, 0);
    EXPECT_EQ (log.calls, deliveredBeforeTeardown);
}
} // namespace
