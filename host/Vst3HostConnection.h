#pragma once

#include "host/EditorRunLoopKeeper.h"
#include "host/HostConnection.h"
#include "plugin/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

namespace Steinberg
{
class FUnknown;
}

//==============================================================================
/** The plug-in's link to a VST3 host: the component handler and host context the host handed
    over, its run loop (Linux), on which an eventfd of ours wakes the host's UI thread, and the
    wrapper's edit controller, which knows the handler the host set last. */
class Vst3HostConnection final : public HostConnection
{
public:
    static constexpr int numParameters = (int) ParameterIds::all.size();

    Vst3HostConnection();
    /** The host's UI thread. */
    ~Vst3HostConnection() override;

    /** Host thread: the host's component handler, or nullptr; looks for its run loop. */
    void setComponentHandler (Steinberg::FUnknown* handler);
    /** Host thread: the host's context, or nullptr; looks for its run loop. */
    void setHostApplication (Steinberg::FUnknown* context);
    /** Host thread: a listener joined or left the processor; the VST3 wrapper's edit controller
        is one, and tells the handler that the host set on it, whenever the host set it. */
    void processorListenerChanged (juce::AudioProcessorListener* listener, bool added);

    bool hasRunLoop() const noexcept override;
    void wakeRunLoop() noexcept override;
    void setWakeUpCallback (std::function<void()> callback) override;
    void lookForRunLoop() override;
    /** Parameters in the order of ParameterIds::all. */
    void callHost (Call call, int parameterIndex, float value) override;

private:
    class HostHandle;
    class RunLoopLink;

    void attachRunLoop (Steinberg::FUnknown* source);
    void woken();

    std::array<juce::uint32, numParameters> vst3Ids {};
    std::function<void()> wakeUpCallback;

    // Told of the host's run loop, which it may need once one of several editors has closed.
    juce::SharedResourcePointer<EditorRunLoopKeeper> runLoopKeeper;
    std::unique_ptr<HostHandle> host;
    std::unique_ptr<RunLoopLink> runLoopLink;
    // Set on a host thread once the run loop takes our handler; read on the message thread.
    std::atomic<bool> runLoopReady { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Vst3HostConnection)
};
