#include "Vst3HostConnection.h"

#include "host/JuceInternals.h"

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <public.sdk/source/vst/vsteditcontroller.h>

#if JUCE_LINUX || JUCE_BSD
 #include "host/OwnedEventHandler.h"

 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

//==============================================================================
/** The host's objects that the plug-in was handed, each held with a reference. Written and
    read on the host's threads only. */
class Vst3HostConnection::HostHandle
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
class Vst3HostConnection::RunLoopLink final : public OwnedEventHandler
{
public:
    RunLoopLink (Vst3HostConnection& ownerToUse, Steinberg::Linux::IRunLoop& loopToUse)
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
        owner.woken();
    }

private:
    Vst3HostConnection& owner;
    Steinberg::Linux::IRunLoop& loop;
    const int fd;
    bool registered = false;
};
#else
class Vst3HostConnection::RunLoopLink
{
public:
    bool isRegistered() const noexcept { return false; }
    void signal() noexcept {}
};
#endif

//==============================================================================
Vst3HostConnection::Vst3HostConnection()
    : host (std::make_unique<HostHandle>())
{
    for (size_t i = 0; i < vst3Ids.size(); ++i)
        vst3Ids[i] = JuceInternals::vst3ParameterIdFor (ParameterIds::all[i]);
}

Vst3HostConnection::~Vst3HostConnection()
{
    runLoopReady = false;

   #if JUCE_LINUX || JUCE_BSD
    if (runLoopLink != nullptr)
        runLoopKeeper->loopGone (runLoopLink->getLoop());
   #endif

    runLoopLink.reset();
    host.reset();
}

//==============================================================================
void Vst3HostConnection::setComponentHandler (Steinberg::FUnknown* handler)
{
    host->setComponentHandler (handler);
    attachRunLoop (host->getComponentHandler());
}

void Vst3HostConnection::setHostApplication (Steinberg::FUnknown* context)
{
    host->setHostContext (context);
    attachRunLoop (context);
}

void Vst3HostConnection::processorListenerChanged (juce::AudioProcessorListener* listener, bool added)
{
    // JUCE 7.0.5: the VST3 wrapper's edit controller is a Steinberg::Vst::EditController and
    // listens to the processor from its connection until its termination. It is found through
    // its interface, whose type information every program has; EditController's own exists only
    // where the SDK's implementation is compiled in, which the LV2 build is not (the sanitizers'
    // check of calls through it is off for this file).
    auto* controller = static_cast<Steinberg::Vst::EditController*> (dynamic_cast<Steinberg::Vst::IEditController*> (listener));

    if (controller == nullptr)
        return;

    if (added)
        host->setEditController (controller);
    else if (host->getEditController() == controller)
        host->setEditController (nullptr);
}

void Vst3HostConnection::lookForRunLoop()
{
    attachRunLoop (host->getComponentHandler());
    attachRunLoop (host->getHostContext());
}

void Vst3HostConnection::attachRunLoop (Steinberg::FUnknown* source)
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
bool Vst3HostConnection::hasRunLoop() const noexcept
{
    return runLoopReady.load (std::memory_order_acquire);
}

void Vst3HostConnection::wakeRunLoop() noexcept
{
    if (runLoopLink != nullptr)
        runLoopLink->signal();
}

void Vst3HostConnection::setWakeUpCallback (std::function<void()> callback)
{
    wakeUpCallback = std::move (callback);
}

void Vst3HostConnection::woken()
{
    if (wakeUpCallback != nullptr)
        wakeUpCallback();
}

void Vst3HostConnection::callHost (Call call, int parameterIndex, float value)
{
    auto* handler = host->getComponentHandler();

    if (handler == nullptr)
        return;

    const auto id = vst3Ids[(size_t) parameterIndex];

    switch (call)
    {
        case Call::begin: handler->beginEdit (id); break;
        case Call::value: handler->performEdit (id, value); break;
        case Call::end: handler->endEdit (id); break;
    }
}
