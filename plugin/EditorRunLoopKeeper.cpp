/*
 * Keeps the framework's file-descriptor callbacks running on a host's run loop once an editor has
 * closed while others stay open. Connections report each host loop through loopAvailable and
 * loopGone; editors report through editorOpened and editorClosed. update then registers every
 * descriptor the framework watches on the first known loop, through one Handler that passes each
 * set descriptor back to the framework. All state is guarded by one mutex.
 */
#include "EditorRunLoopKeeper.h"

#include <algorithm>

#if JUCE_LINUX || JUCE_BSD
 #include "plugin/OwnedEventHandler.h"

/** Hands each descriptor the host's loop reports back to the framework's own callback. */
class EditorRunLoopKeeper::Handler final : public OwnedEventHandler
{
public:
    // The loop passes only the descriptor, so this one handler serves every registered fd.
    void PLUGIN_API onFDIsSet (Steinberg::Linux::FileDescriptor fd) override
    {
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }
};
#endif

//==============================================================================
EditorRunLoopKeeper::EditorRunLoopKeeper()
{
   #if JUCE_LINUX || JUCE_BSD
    handler = std::make_unique<Handler>();
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
   #endif
}

EditorRunLoopKeeper::~EditorRunLoopKeeper()
{
   #if JUCE_LINUX || JUCE_BSD
    // Deregistered first so that fdCallbacksChanged cannot serve a loop again after stopServing.
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    const std::lock_guard<std::mutex> guard (lock);
    stopServing();

    // Drops the reference that loopAvailable took on each entry.
    for (auto* loop : loops)
        loop->release();
   #endif
}

void EditorRunLoopKeeper::editorOpened()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++openEditors;
}

void EditorRunLoopKeeper::editorClosed()
{
    const std::lock_guard<std::mutex> guard (lock);
    // Clamped so extra closes stay at zero. Example: two editors open, one closes, so the count is
    // 1, detached is true, and update serves a loop.
    openEditors = juce::jmax (0, openEditors - 1);
    frameworkDetached = openEditors > 0;

   #if JUCE_LINUX || JUCE_BSD
    update();
   #endif
}

bool EditorRunLoopKeeper::isServing() const
{
    const std::lock_guard<std::mutex> guard (lock);
   #if JUCE_LINUX || JUCE_BSD
    return servedLoop != nullptr;
   #else
    return false;
   #endif
}

#if JUCE_LINUX || JUCE_BSD
void EditorRunLoopKeeper::loopAvailable (Steinberg::Linux::IRunLoop& loop)
{
    const std::lock_guard<std::mutex> guard (lock);
    loop.addRef();
    // Each report adds its own entry and reference; loopGone removes one entry per call.
    loops.push_back (&loop);
    update();
}

void EditorRunLoopKeeper::loopGone (Steinberg::Linux::IRunLoop& loop)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Unregistered while this entry still holds the loop's reference.
    if (servedLoop == &loop)
        stopServing();

    if (const auto found = std::find (loops.begin(), loops.end(), &loop); found != loops.end())
    {
        loops.erase (found);
        loop.release();
    }

    update();
}

void EditorRunLoopKeeper::fdCallbacksChanged()
{
    // The loop's interface has no way to drop one descriptor: register the whole set again.
    const std::lock_guard<std::mutex> guard (lock);
    stopServing();
    update();
}

void EditorRunLoopKeeper::update()
{
    const auto needed = frameworkDetached && openEditors > 0 && ! loops.empty();

    if (! needed)
    {
        stopServing();
        return;
    }

    if (servedLoop != nullptr)
        return;

    servedLoop = loops.front();

    // A descriptor the framework adds later arrives through fdCallbacksChanged.
    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        servedLoop->registerEventHandler (handler.get(), fd);
}

void EditorRunLoopKeeper::stopServing()
{
    if (servedLoop != nullptr)
        servedLoop->unregisterEventHandler (handler.get());

    servedLoop = nullptr;
}
#endif
