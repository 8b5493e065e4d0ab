#pragma once

#include "host/HostConnection.h"
#include "plugin/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>

//==============================================================================
/** Hands every gesture and value that the station causes to the host, on a thread the host
    owns. VST3 hosts may only be called on their UI thread; on Linux the VST3 wrapper serves
    JUCE's message loop from a thread of its own until an editor is attached, so a station
    message handled there must not reach the host from there.

    Each change takes one of three routes:
    - at once, where the message thread is the host's own;
    - through the host's run loop, where the host offers one: the change is queued and the
      host's UI thread calls the host;
    - otherwise from the audio thread, as an output parameter change in the next block. A
      gesture cannot travel that way: a begin is held back until a route opens, and an end
      that the host is owed is sent once one does.
    Per parameter the order stays begin, values, end. The host itself is reached through a
    HostConnection, so these rules hold for any connection, a fake one in tests included. */
class HostNotifier : private juce::Timer
{
public:
    enum class Route
    {
        atOnce,
        runLoop,
        audioThread
    };

    static constexpr int numParameters = (int) ParameterIds::all.size();
    // A turn of the message loop hands over at most 64 station messages of four changes each;
    // this holds several turns while the host's UI thread is busy, and every instance carries
    // it. When it is full, values wait for the audio thread, gestures are held back, and the
    // host's thread sends the current value of an overtaken parameter after the queue.
    static constexpr int queueSize = 1024;

    /** The host's UI thread, with the processor: parameters in the order of ParameterIds::all;
        the connection outlives the notifier. */
    HostNotifier (juce::AudioProcessor& processor,
                  const std::array<juce::RangedAudioParameter*, numParameters>& parameters,
                  HostConnection& connection);
    /** The host's UI thread. */
    ~HostNotifier() override;

    /** Message thread: the station grabbed the parameter. */
    void beginGesture (int parameterIndex);
    /** Message thread: the station let go of it. */
    void endGesture (int parameterIndex);
    /** Message thread: stores the station's value at once and tells the host and the listeners
        by the route that is open. */
    void setValue (int parameterIndex, float normalisedValue);

    /** Host thread (an editor is being created, or the host drives the message thread): asks
        the host once more for a run loop, which some hosts offer only once a window exists. */
    void lookForHostRunLoop();

    /** Audio thread, at the start of each block: tells the listeners of values that had no
        other route, so that the wrapper reports them as output parameter changes. Never blocks. */
    void processPendingValues() noexcept;

    /** Message thread: the route a change would take now. */
    Route currentRoute() const;

    /** Host's UI thread: runs what the run loop route queued. The run loop calls it. */
    void deliverQueued();

    /** Replaces the test whether the calling message thread is the host's own. Tests only. */
    void setHostThreadCheck (std::function<bool()> check);

    /** Runs right after each wake-up of the host's run loop, on the message thread, as a host
        thread that wakes at once would. Tests only. */
    void setWakeUpSeam (std::function<void()> seam);

private:
    struct Event
    {
        using Kind = HostConnection::Call;

        Kind kind = Kind::value;
        int index = 0;
        float value = 0.0f;
    };

    void timerCallback() override;
    bool routeOpen (Route route) const noexcept { return route != Route::audioThread; }
    bool send (Route route, const Event& event);
    void sendAtOnce (const Event& event);
    void sendHeldGestures (Route route);
    void callHost (const Event& event, bool juceCallsTheHost);

    std::array<juce::RangedAudioParameter*, numParameters> parameters;
    HostConnection& connection;
    std::function<bool()> hostThreadCheck;
    std::function<void()> wakeUpSeam;

    // Message thread only.
    std::array<bool, numParameters> hostGestureOpen {};
    std::array<bool, numParameters> beginHeld {};
    std::array<bool, numParameters> endOwed {};
    // When each was held back, so that they go out in the order they were made (x, y, z, then azimuth).
    std::array<juce::uint32, numParameters> heldSince {};
    juce::uint32 nextHeldStamp = 0;

    // Single producer (the message thread), single consumer (the host's UI thread): the
    // AbstractFifo's positions are atomics, so neither side ever waits for the other.
    juce::AbstractFifo queue { queueSize };
    std::array<Event, (size_t) queueSize> queued {};

    // Bits of parameters whose listeners the audio thread still has to tell; it reads the
    // value from the parameter itself, so a later value on another route can never be undone.
    std::atomic<juce::uint32> pendingForAudio { 0 };
    // Bits of parameters whose value could not join the full queue behind older ones; the
    // host's thread sends their current value after the queue, so the host keeps no older one.
    std::atomic<juce::uint32> overtakenInQueue { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostNotifier)
};
