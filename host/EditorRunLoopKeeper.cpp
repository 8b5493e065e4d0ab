#include "EditorRunLoopKeeper.h"

#include <algorithm>

#if JUCE_LINUX || JUCE_BSD
 #include "host/OwnedEventHandler.h"

 #include <fcntl.h>
 #include <unistd.h>

/** Hands each descriptor the host's loop reports back to the framework's own callback.
    JUCE 7.0.5: the descriptors and the callback come from the framework's internal
    LinuxEventLoopInternal.

    It registers duplicates of the framework's descriptors, not the descriptors themselves: a host
    may keep one handler per descriptor number (Ardour 7 does) and refuse ours while the
    framework's registration, or a stale one, holds it. A duplicate is readable exactly when its
    original is. Host's UI thread only. */
class EditorRunLoopKeeper::Handler final : public OwnedEventHandler
{
public:
    ~Handler() override { closeAll(); }

    void serve (Steinberg::Linux::IRunLoop& loop)
    {
        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        {
            const auto copy = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);

            if (copy < 0)
                continue;

            copies.push_back ({ copy, fd });
            loop.registerEventHandler (this, copy);
        }
    }

    void stop (Steinberg::Linux::IRunLoop& loop)
    {
        loop.unregisterEventHandler (this);
        closeAll();
    }

    void PLUGIN_API onFDIsSet (Steinberg::Linux::FileDescriptor fd) override
    {
        const auto found = std::find_if (copies.begin(), copies.end(), [fd] (const auto& c) { return c.first == fd; });

        if (found != copies.end())
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (found->second);
    }

private:
    void closeAll()
    {
        for (const auto& c : copies)
            ::close (c.first);

        copies.clear();
    }

    // (copy, original)
    std::vector<std::pair<int, int>> copies;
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
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    const std::lock_guard<std::mutex> guard (lock);
    stopServing();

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
    loops.push_back (&loop);
    update();
}

void EditorRunLoopKeeper::loopGone (Steinberg::Linux::IRunLoop& loop)
{
    const std::lock_guard<std::mutex> guard (lock);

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
    handler->serve (*servedLoop);
}

void EditorRunLoopKeeper::stopServing()
{
    if (servedLoop != nullptr)
        handler->stop (*servedLoop);

    servedLoop = nullptr;
}
#endif
