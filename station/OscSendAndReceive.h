#pragma once

#include "station/OSCReceiverWithRemoteIP.h"
#include "station/StationEngine.h"
#include "station/StationProtocol.h"
#include "station/StationSender.h"

#include <juce_events/juce_events.h>
#include <juce_osc/juce_osc.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TessaruneAudioProcessor;

/** The plug-in's namespace on the station. */
extern const juce::String baseOscPrefix;

//==============================================================================
/** The plug-in's end of the link to the station: discovery by broadcast, the handshake,
    the keep-alive and its time-out, sending, and forwarding of the station's other messages
    to the processor. Runs from construction until destruction.

    The keep-alive runs on the send thread: pings go out and a silent station is dropped on
    time however long the host's UI thread is busy, and the message thread only hears that the
    link was lost. Discovery and the handshake stay on the message thread. */
class OscSendAndReceive : private OSCReceiverWithRemoteIP::Listener<OSCReceiverWithRemoteIP::MessageLoopCallback>,
                          private SharedTickTimer::Client,
                          private juce::AsyncUpdater
{
public:
    using Clock = std::function<juce::int32()>;

    static constexpr int timerPeriodMs = 1000;
    static constexpr int linkTimeoutMs = 5000;

    /** Message thread: binds the receive socket, starts receiving and the one-second tick. */
    explicit OscSendAndReceive (TessaruneAudioProcessor& owner);
    /** Message thread. */
    ~OscSendAndReceive() override;

    /** Message thread: stops the tick and the receiver; harmless when repeated. */
    void shutdown();

    /** Any thread but the audio thread: sends pluginOscPrefix + address with one argument while linked. */
    void sendToStation (const juce::OSCAddress& address, const juce::String& value);
    void sendToStation (const juce::OSCAddress& address, juce::int32 value);
    void sendToStation (const juce::OSCAddress& address, float value);

    /** Any thread: the queue of parameter changes, for figures only. */
    const ParameterChangeQueue& getParameterQueue() const noexcept { return sender.getParameterQueue(); }

    /** Any thread, real-time safe: hands a parameter change to the sending thread. */
    void queueParameterChange (int parameterIndex, float value) noexcept { sender.pushParameterChange (parameterIndex, value); }

    /** Message thread: the station set the parameter to this value itself; see StationSender. */
    void stationSetValue (int parameterIndex, float value) noexcept { sender.stationSetValue (parameterIndex, value); }
    /** Message thread: the station grabbed or let go of the parameter; see StationSender. */
    void stationTouched (int parameterIndex) noexcept { sender.stationTouched (parameterIndex); }

    /** Non-audio threads: runs a task on the sending thread, in order with the sends. */
    void postToSender (StationSender::Task task) { sender.post (std::move (task)); }

    /** True once the station has confirmed the link, until it is lost. Any thread. */
    bool isConnected() const noexcept { return linkNumber.load() != 0; }

    /** The local port that "/plugin/connect" announces, or -1 while no receive socket could be
        made. Message thread. */
    int getReceivePort() const;

    /** Any thread: replaces the wall clock that the pings carry. */
    void setWallClock (Clock newClock);
    /** Any thread: replaces the monotonic clock that measures the link's age, so tests can step
        time without waiting. */
    void setMonotonicClock (Clock newClock);

    /** Message thread: runs one round of the keep-alive and one tick at once, so tests need not
        wait for them. */
    void tickNow();

    /** Non-audio threads: waits until the sending thread has handled everything handed over so far. */
    bool waitUntilSent (int timeoutMs) { return sender.waitUntilIdle (timeoutMs); }

    /** Seconds × 1000 + microseconds / 1000, wrapping in 32 bits. */
    static juce::int32 millisecondClockFrom (juce::int64 seconds, juce::int64 microseconds) noexcept;
    /** The wall clock in the same form. */
    static juce::int32 millisecondClock() noexcept;
    /** Milliseconds of a clock that never steps, wrapping in 32 bits. */
    static juce::int32 monotonicMillisecondClock() noexcept;
    /** True while the last contact is at most linkTimeoutMs old, also across the clock's wrap. */
    static bool isContactFresh (juce::int32 now, juce::int32 lastContact) noexcept;

private:
    void oscMessageReceived (const juce::OSCMessage& message, const juce::String& senderIPAddress, int senderPort) override;
    enum class LinkAge
    {
        fresh,
        endedNow,
        none
    };

    void tick() override;
    void lookForAStationUnlessLinked();
    void handleAsyncUpdate() override;
    /** Any thread: ends the link if the station has been silent too long. */
    LinkAge keepLinkFresh();
    /** Send thread, once a second: a ping while the link is fresh, else the link ends there. */
    void keepAlive (StationSender::Link& link);
    /** Send thread: a ping carrying the wall clock. */
    void sendPing (StationSender::Link& link);
    /** Message thread: tells the host of a lost link and looks for a station again. */
    void takeLinkLoss();
    /** Message thread: asks the send thread to broadcast "/plugin/connect"; never waits. */
    void startDiscovery();
    /** Send thread: broadcasts the receive port on every interface, unless a link came meanwhile. */
    void broadcastUnlessLinked (StationSender::Link& link);
    /** Makes and binds a receive socket and starts receiving on it; false if it cannot. */
    bool openReceiveSocket();
    void send (const juce::OSCAddress& address, juce::OSCArgument argument);

    juce::SharedResourcePointer<StationEngine> engine;
    OSCReceiverWithRemoteIP receiver;
    std::unique_ptr<juce::DatagramSocket> socket;
    TessaruneAudioProcessor& processor;
    /** The number of the live link, 0 while there is none. The message thread numbers each new
        link; the send thread or the message thread ends it with a compare-exchange, so a link
        judged stale can never end the newer one that replaced it meanwhile. */
    std::atomic<juce::uint32> linkNumber { 0 };
    juce::uint32 lastLinkNumber = 0;
    /** Message thread: when the last broadcast went out, so that a loss found by the send thread
        and the next tick do not broadcast twice within a period. */
    juce::uint32 lastDiscoveryMs = 0;
    /** The receive port the next broadcast announces; set on the message thread before the
        request that the send thread answers. */
    std::atomic<int> portToAnnounce { -1 };
    /** Monotonic clock value of the last "/plugin/connected" or "/pong"; a pong is taken on the
        receive thread, so the message thread needs no wake-up for it. */
    std::atomic<juce::int32> lastContactMs { 0 };
    /** The linked station's IPv4 address, 0 while unlinked; written on the message thread, read
        on the receive thread. */
    std::atomic<juce::uint32> linkedStation { 0 };
    juce::String pluginId;
    juce::String pluginOscPrefix;
    // The link's age is measured on a clock that NTP or the user cannot step; the pings still
    // carry the wall clock, which is what the station expects.
    Clock wallClock { &OscSendAndReceive::millisecondClock };
    Clock monotonicClock { &OscSendAndReceive::monotonicMillisecondClock };
    // The receive and send threads read the clocks while a test may replace them.
    std::mutex clockLock;
    // Last, so that it joins the send thread once everything its keep-alive reads exists, and
    // leaves it before any of that goes.
    StationSender sender;

    juce::int32 readMonotonicClock();
    juce::int32 readWallClock();
    bool takePong (const juce::OSCMessage& message);
    bool isFromElsewhere (const juce::OSCMessage& message, const juce::String& senderIPAddress) const;
    /** An IPv4 address as a number, or 0 for anything else. */
    static juce::uint32 ipv4Bits (const juce::String& address);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscSendAndReceive)
};
