#pragma once

#include "station/ParameterChangeQueue.h"
#include "station/WakeUpSignal.h"

#include <juce_osc/juce_osc.h>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

//==============================================================================
/** The one owner of the socket that sends to the station, on a thread of its own.

    Other threads hand it work in two ways: tasks (discovery, linking, plain sends), posted
    from threads that may take a short lock, and parameter changes, pushed lock-free from any
    thread. Tasks run in the order posted; each round runs the tasks first, then the waiting
    parameter changes, so a change made after a new target was announced goes to that target. */
class StationSender : private juce::Thread
{
public:
    /** What a task or a parameter change may use; sending thread only. */
    struct Link
    {
        juce::OSCSender osc;
        bool linked = false;
        /** "/plugin/" + the identifier the station gave; every linked address starts with it. */
        juce::String pluginOscPrefix;

        /** Sends pluginOscPrefix + address while linked; an address that is not valid OSC is skipped. */
        void sendLinked (const juce::String& address, const juce::OSCArgument& argument);
        /** Sends to whatever the socket is connected to; an invalid address is skipped. */
        void sendRaw (const juce::String& address, const juce::OSCArgument& argument);
    };

    using Task = std::function<void (Link&)>;

    /** Turns a parameter change into a message whose address still lacks the plug-in prefix,
        or nothing. Runs on the sending thread. */
    using ParameterFormatter = std::function<std::optional<juce::OSCMessage> (int parameterIndex, float value)>;

    /** Message thread: starts the sending thread. */
    explicit StationSender (ParameterFormatter formatter);
    /** Message thread: stops the sending thread; work still waiting is dropped. */
    ~StationSender() override;

    /** Any thread except the host's audio thread (it takes a short lock). */
    void post (Task task);

    /** Any thread, real-time safe: no lock, no allocation, at most one wake-up per burst. */
    void pushParameterChange (int parameterIndex, float value) noexcept;

    /** Any thread except the audio thread: blocks until everything posted or pushed before the
        call has been handled, or the time-out passes. For tests and orderly shutdown. */
    bool waitUntilIdle (int timeoutMs);

    const ParameterChangeQueue& getParameterQueue() const noexcept { return parameterChanges; }

private:
    void run() override;
    /** Runs the posted tasks, then sends the queued parameter changes; true if there were changes. */
    bool runOneRound();

    ParameterFormatter formatter;
    Link link;
    ParameterChangeQueue parameterChanges;
    WakeUpSignal wakeUp;

    std::mutex taskLock;
    std::vector<Task> tasks;
    std::vector<Task> tasksInHand;

    std::atomic<juce::uint64> roundsStarted { 0 }, roundsFinished { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StationSender)
};
