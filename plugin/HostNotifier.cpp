#include "HostNotifier.h"

#include <algorithm>

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <public.sdk/source/vst/vsteditcontroller.h>

#if JUCE_LINUX || JUCE_BSD
 #include "plugin/OwnedEventHandler.h"

 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

//==============================================================================
/** The host's objects that the plug-in was handed, each held with a reference. Written and
    read on the host's threads only. */
class HostNotifier::HostHandle
{
public:
    ~HostHandle()
    {
        reset (componentHandler);
        reset (hostContext);
    }

    void setComponentHandler (Steinberg::FUnknown* unknown)
    {
        Steinberg::Vst::IComponentHandler* handler = nullptr;

        if (unknown != nullptr)
            unknown->queryInterface (Steinberg::Vst::IComponentHandler_iid, (void**) &handler);

        reset (componentHandler);
        componentHandler = handler;
    }

    void setHostContext (Steinberg::FUnknown* context)
    {
        if (context != nullptr)
            context->addRef();

        reset (hostContext);
        hostContext = context;
    }

    /** The wrapper's edit controller, or nullptr. Not held: the wrapper lets go of the processor
        before its controller goes. */
    void setEditController (Steinberg::Vst::EditController* controller) noexcept { editController = controller; }
    Steinberg::Vst::EditController* getEditController() const noexcept { return editController; }

    /** The handler the host set last. JUCE 7.0.5: the VST3 wrapper hands one over only when the
        controller connects, so one that a host sets afterwards is read from the controller. */
    Steinberg::Vst::IComponentHandler* getComponentHandler() const noexcept
    {
        if (editController != nullptr)
            if (auto* handler = editController->getComponentHandler())
                return handler;

        return componentHandler;
    }

    Steinberg::FUnknown* getHostContext() const noexcept { return hostContext; }

private:
    template <typename Interface>
    static void reset (Interface*& pointer)
    {
        if (pointer != nullptr)
            pointer->release();

        pointer = nullptr;
    }

    Steinberg::Vst::IComponentHandler* componentHandler = nullptr;
    Steinberg::FUnknown* hostContext = nullptr;
    Steinberg::Vst::EditController* editController = nullptr;
};

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
/** Our event handler on the host's run loop: an eventfd that the message thread sets when it
    queues a change, and that the host's UI thread watches. */
class HostNotifier::RunLoopLink final : public OwnedEventHandler
{
public:
    RunLoopLink (HostNotifier& ownerToUse, Steinberg::Linux::IRunLoop& loopToUse)
        : owner (ownerToUse), loop (loopToUse), fd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        loop.addRef();

        if (fd >= 0)
            registered = loop.registerEventHandler (this, fd) == Steinberg::kResultTrue;
    }

    ~RunLoopLink()
    {
        if (registered)
            loop.unregisterEventHandler (this);

        if (fd >= 0)
            ::close (fd);

        loop.release();
    }

    bool isRegistered() const noexcept { return registered; }
    Steinberg::Linux::IRunLoop& getLoop() const noexcept { return loop; }

    /** Message thread: wakes the host's UI thread. A non-blocking write; a counter that is
        already set only grows. */
    void signal() noexcept
    {
        const juce::uint64 one = 1;
        [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
    }

    void PLUGIN_API onFDIsSet (Steinberg::Linux::FileDescriptor) override
    {
        juce::uint64 count = 0;
        [[maybe_unused]] const auto read = ::read (fd, &count, sizeof (count));
        owner.deliverQueued();
    }

private:
    HostNotifier& owner;
    Steinberg::Linux::IRunLoop& loop;
    const int fd;
    bool registered = false;
};
#else
class HostNotifier::RunLoopLink
{
public:
    bool isRegistered() const noexcept { return false; }
    void signal() noexcept {}
};
#endif

//==============================================================================
HostNotifier::HostNotifier (juce::AudioProcessor& processorToUse, const std::array<juce::RangedAudioParameter*, numParameters>& parametersToUse)
    : parameters (parametersToUse),
      hostThreadCheck ([&processorToUse] { return isHostsMessageThread (processorToUse.wrapperType); }),
      host (std::make_unique<HostHandle>())
{
    for (size_t i = 0; i < vst3Ids.size(); ++i)
        vst3Ids[i] = vst3ParameterIdFor (ParameterIds::all[i]);
}

HostNotifier::~HostNotifier()
{
    stopTimer();
    runLoopReady = false;

   #if JUCE_LINUX || JUCE_BSD
    if (runLoopLink != nullptr)
        runLoopKeeper->loopGone (runLoopLink->getLoop());
   #endif

    runLoopLink.reset();
    host.reset();
}

juce::uint32 HostNotifier::vst3ParameterIdFor (const juce::String& parameterID) noexcept
{
    // JUCE 7.0.5: the VST3 wrapper numbers a parameter by the hash of its ID, with the top bit
    // cleared for Studio One; a test against the real bundle pins this.
    return (juce::uint32) parameterID.hashCode() & 0x7fffffffu;
}

bool HostNotifier::isHostsMessageThread (juce::AudioProcessor::WrapperType wrapperType)
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE 7.0.5: until a host lends it a run loop, the VST3 wrapper runs the message loop on a
    // juce::Thread of its own; the host's threads are never juce::Threads.
    if (wrapperType == juce::AudioProcessor::wrapperType_VST3)
        return juce::Thread::getCurrentThread() == nullptr;
   #else
    juce::ignoreUnused (wrapperType);
   #endif

    return true;
}

void HostNotifier::setHostThreadCheck (std::function<bool()> check)
{
    hostThreadCheck = std::move (check);
}

void HostNotifier::setWakeUpSeam (std::function<void()> seam)
{
    wakeUpSeam = std::move (seam);
}

//==============================================================================
void HostNotifier::setComponentHandler (Steinberg::FUnknown* handler)
{
    host->setComponentHandler (handler);
    attachRunLoop (host->getComponentHandler());
}

void HostNotifier::setHostApplication (Steinberg::FUnknown* context)
{
    host->setHostContext (context);
    attachRunLoop (context);
}

void HostNotifier::processorListenerChanged (juce::AudioProcessorListener* listener, bool added)
{
    // JUCE 7.0.5: the VST3 wrapper's edit controller is a Steinberg::Vst::EditController and
    // listens to the processor from its connection until its termination.
    auto* controller = dynamic_cast<Steinberg::Vst::EditController*> (listener);

    if (controller == nullptr)
        return;

    if (added)
        host->setEditController (controller);
    else if (host->getEditController() == controller)
        host->setEditController (nullptr);
}

void HostNotifier::lookForHostRunLoop()
{
    attachRunLoop (host->getComponentHandler());
    attachRunLoop (host->getHostContext());
}

void HostNotifier::attachRunLoop (Steinberg::FUnknown* source)
{
   #if JUCE_LINUX || JUCE_BSD
    if (source == nullptr || runLoopLink != nullptr)
        return;

    Steinberg::Linux::IRunLoop* loop = nullptr;

    if (source->queryInterface (Steinberg::Linux::IRunLoop_iid, (void**) &loop) != Steinberg::kResultOk || loop == nullptr)
        return;

    auto link = std::make_unique<RunLoopLink> (*this, *loop);
    loop->release();

    if (! link->isRegistered())
        return;

    runLoopLink = std::move (link);
    // Release: the link is complete before the message thread may signal it.
    runLoopReady.store (true, std::memory_order_release);
    runLoopKeeper->loopAvailable (runLoopLink->getLoop());
   #else
    juce::ignoreUnused (source);
   #endif
}

//==============================================================================
HostNotifier::Route HostNotifier::currentRoute() const
{
    if (hostThreadCheck())
        return Route::atOnce;

    if (runLoopReady.load (std::memory_order_acquire))
        return Route::runLoop;

    return Route::audioThread;
}

void HostNotifier::beginGesture (int parameterIndex)
{
    const auto i = (size_t) parameterIndex;
    const auto route = currentRoute();
    sendHeldGestures (route);

    if (routeOpen (route) && send (route, { Event::Kind::begin, parameterIndex, 0.0f }))
    {
        hostGestureOpen[i] = true;
        beginHeld[i] = false;
        return;
    }

    beginHeld[i] = true;
    heldSince[i] = nextHeldStamp++;
    startTimer (50);
}

void HostNotifier::endGesture (int parameterIndex)
{
    const auto i = (size_t) parameterIndex;
    const auto route = currentRoute();
    sendHeldGestures (route);
    beginHeld[i] = false;

    if (routeOpen (route) && send (route, { Event::Kind::end, parameterIndex, 0.0f }))
    {
        hostGestureOpen[i] = false;
        endOwed[i] = false;
        return;
    }

    if (hostGestureOpen[i])
    {
        hostGestureOpen[i] = false;
        endOwed[i] = true;
        heldSince[i] = nextHeldStamp++;
        startTimer (50);
    }
}

void HostNotifier::setValue (int parameterIndex, float normalisedValue)
{
    // The value itself is the plug-in's at once, so that what follows (x, y and z from the
    // spherical position, the next comparison for mute) reads it; only the telling may wait.
    parameters[(size_t) parameterIndex]->setValue (normalisedValue);

    const auto route = currentRoute();
    sendHeldGestures (route);

    if (routeOpen (route) && send (route, { Event::Kind::value, parameterIndex, normalisedValue }))
        return;

    pendingForAudio.fetch_or (1u << parameterIndex, std::memory_order_release);
}

bool HostNotifier::send (Route route, const Event& event)
{
    if (route == Route::atOnce)
    {
        // Whatever the run loop still holds was made before this, and this is the host's thread.
        deliverQueued();
        sendAtOnce (event);
        return true;
    }

    {
        // JUCE 7.0.5: the write commits when its scope closes. The host's thread may wake the
        // moment it is signalled, so the event must be in the queue before that.
        const auto scope = queue.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            return false;

        queued[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = event;
    }

    if (runLoopLink != nullptr)
    {
        runLoopLink->signal();

        if (wakeUpSeam != nullptr)
            wakeUpSeam();
    }

    return true;
}

void HostNotifier::sendAtOnce (const Event& event)
{
    lookForHostRunLoop();
    callHost (event, true);
}

void HostNotifier::sendHeldGestures (Route route)
{
    if (! routeOpen (route))
        return;

    std::array<int, numParameters> order {};

    for (int i = 0; i < numParameters; ++i)
        order[(size_t) i] = i;

    std::sort (order.begin(), order.end(), [this] (int a, int b) { return heldSince[(size_t) a] < heldSince[(size_t) b]; });

    for (const auto i : order)
    {
        const auto index = (size_t) i;

        if (endOwed[index] && send (route, { Event::Kind::end, i, 0.0f }))
            endOwed[index] = false;

        if (beginHeld[index] && ! endOwed[index] && send (route, { Event::Kind::begin, i, 0.0f }))
        {
            beginHeld[index] = false;
            hostGestureOpen[index] = true;
        }
    }
}

void HostNotifier::timerCallback()
{
    const auto route = currentRoute();
    sendHeldGestures (route);

    const auto anyHeld = std::any_of (beginHeld.begin(), beginHeld.end(), [] (bool b) { return b; })
                         || std::any_of (endOwed.begin(), endOwed.end(), [] (bool b) { return b; });

    if (! anyHeld)
        stopTimer();
}

//==============================================================================
void HostNotifier::deliverQueued()
{
    // On the host's UI thread. JUCE 7.0.5: if the message loop runs here now, the wrapper calls
    // the host itself; otherwise it only reports values as output changes and drops gestures,
    // so the host is called directly.
    const auto juceCallsTheHost = juce::MessageManager::existsAndIsCurrentThread();

    for (;;)
    {
        const auto scope = queue.read (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            return;

        callHost (queued[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)], juceCallsTheHost);
    }
}

void HostNotifier::callHost (const Event& event, bool juceCallsTheHost)
{
    auto& parameter = *parameters[(size_t) event.index];
    const auto id = vst3Ids[(size_t) event.index];
    auto* handler = juceCallsTheHost ? nullptr : host->getComponentHandler();

    switch (event.kind)
    {
        case Event::Kind::begin:
            parameter.beginChangeGesture();

            if (handler != nullptr)
                handler->beginEdit (id);

            break;

        case Event::Kind::value:
            parameter.sendValueChangedMessageToListeners (event.value);

            if (handler != nullptr)
                handler->performEdit (id, event.value);

            break;

        case Event::Kind::end:
            parameter.endChangeGesture();

            if (handler != nullptr)
                handler->endEdit (id);

            break;
    }
}

void HostNotifier::processPendingValues() noexcept
{
    // Audio thread: one relaxed load when nothing waits.
    if (pendingForAudio.load (std::memory_order_relaxed) == 0)
        return;

    auto bits = pendingForAudio.exchange (0, std::memory_order_acquire);

    for (int i = 0; bits != 0; ++i, bits >>= 1)
        if ((bits & 1u) != 0)
            parameters[(size_t) i]->sendValueChangedMessageToListeners (parameters[(size_t) i]->getValue());
}
