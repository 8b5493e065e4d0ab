#pragma once

#include "station/FinalValueRepeats.h"
#include "station/ParameterChangeQueue.h"
#include "station/StationEngine.h"

#include <juce_osc/juce_osc.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

//==============================================================================
/** The one owner of an instance's socket that sends to the station; its work runs on the send
    thread that all instances in the process share.

    Other threads hand it work in two ways: tasks (discovery, linking, a new target, plain
    sends), posted from threads that may take a short lock, and parameter changes, pushed lock-free
    from any thread. Both travel in one stream: a task runs after every change pushed before it
    was posted and before every change pushed after, so each change goes out under the target
    and the link of the moment it was made. */
class StationSender : private SharedSendThread::Client
{
public:
    /** What a task or a parameter change may use; sending thread only. */
    struct Link
    {
        explicit Link (SharedSendingSocket& socketToUse) : socket (socketToUse) {}

        bool linked = false;
        /** "/plugin/" + the identifier the station gave; every linked address starts with it. */
        juce::String pluginOscPrefix;
        /** Changes whenever a parameter's message would go elsewhere or mean something else:
            nothing sent before is repeated after. */
        juce::uint32 epoch = 0;

        /** A parameter's messages mean something else from now on (a new target, new custom
            routes). */
        void newRoutes() noexcept { ++epoch; }

        /** Where the sends below go from now on. */
        void aimAt (const juce::String& host, int port);
        /** Sends go nowhere until the next aimAt(). */
        void aimNowhere();

        /** Sends pluginOscPrefix + address while linked; an address that is not valid OSC is skipped. */
        void sendLinked (const juce::String& address, const juce::OSCArgument& argument);
        /** Sends to where the link is aimed; an invalid address is skipped. */
        void sendRaw (const juce::String& address, const juce::OSCArgument& argument);
        /** Sends the message to where the link is aimed, through the process's one sending socket. */
        void send (const juce::OSCMessage& message);

    private:
        SharedSendingSocket& socket;
        juce::String targetHost;
        int targetPort = 0;
    };

    using Task = std::function<void (Link&)>;

    /** How many changes and markers one round takes from an instance's stream. */
    static constexpr int maxChangesPerRound = 64;

    /** Turns a parameter change into a message whose address still lacks the plug-in prefix,
        or nothing. Runs on the sending thread. */
    using ParameterFormatter = std::function<std::optional<juce::OSCMessage> (int parameterIndex, float value)>;

    /** Any thread: joins the shared send thread. A periodic task, if given, runs there once a
        period from one period after construction, whatever the other threads do. A requested
        task, if given, runs there once after each burst of request() calls. */
    explicit StationSender (ParameterFormatter formatter, Task periodicTask = {}, int periodMs = 0, Task requestedTask = {});
    /** Any thread: leaves the send thread; work still waiting is dropped. */
    ~StationSender() override;

    /** Any thread except the host's audio thread: it takes a short lock and allocates, but never
        waits for the sending thread, however far behind that is. */
    void post (Task task);

    /** Any thread, real-time safe: no lock, no allocation, at most one wake-up per burst. */
    void pushParameterChange (int parameterIndex, float value) noexcept;

    /** Message thread: the station itself set the parameter to this value (in the plug-in's
        units). Its echo is then not repeated, and a repeat still waiting for an older value is
        dropped: the station's value wins. Real-time safe. */
    void stationSetValue (int parameterIndex, float value) noexcept;

    /** Message thread: the station grabbed or let go of the parameter. A repeat still waiting for
        an older value is dropped, as after a value from the station. Real-time safe. */
    void stationTouched (int parameterIndex) noexcept;

    /** Any thread, never waits: the requested task runs on the sending thread soon, before the
        next task posted after this call. Requests made before it runs are one request. */
    void request() noexcept;

    /** Any thread except the audio thread: blocks until everything posted or pushed before the
        call has been handled, or the time-out passes. For tests. */
    bool waitUntilIdle (int timeoutMs);

    const ParameterChangeQueue& getParameterQueue() const noexcept { return parameterChanges; }

private:
    /** Handles a share of what waits in the stream; true if there were parameter changes, or
        if work may be left behind. */
    bool runOneRound() override;
    void runPeriodic() override;
    int msUntilWork (juce::uint32 nowMs) override;
    void runNextTask();
    void runRequested();
    void sendParameterChange (const ParameterChangeQueue::Change& change);
    /** Send thread: keeps a value the plug-in made for repeating, unless it is the station's own. */
    void noteSent (const ParameterChangeQueue::Change& change, const juce::OSCMessage& message);
    /** Message thread: counts a word from the station on the parameter, with the value it now
        holds or, for a touch, none known. */
    void countStationWord (int parameterIndex, std::optional<float> value) noexcept;

    juce::SharedResourcePointer<StationEngine> engine;
    ParameterFormatter formatter;
    Task periodic;
    Task requested;
    std::atomic<bool> requestPending { false };
    Link link { engine->sendingSocket };
    ParameterChangeQueue parameterChanges;

    // Tasks wait here in the order of their markers in the stream: a poster claims its marker
    // and appends its task under the one lock, so the n-th marker always finds the n-th task.
    std::mutex taskLock;
    std::deque<Task> tasks;

    // Send thread only.
    FinalValueRepeats repeats { (juce::uint32) juce::Random().nextInt ((int) FinalValueRepeats::spreadMs) };
    // Per parameter, one word, so the send thread never sees a value with another's generation:
    // whether the station's last value is still what it holds, the count of the station's
    // values, and the last one's float bits. The message thread counts; the send thread only
    // clears the first bit, once it sent a value of its own.
    std::array<std::atomic<juce::uint64>, ParameterChangeQueue::maxParameters> stationValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StationSender)
};
