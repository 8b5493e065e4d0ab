#pragma once

#include <juce_events/juce_events.h>

#include <mutex>
#include <vector>

#include "host/JuceInternals.h"

#if JUCE_LINUX || JUCE_BSD
namespace Steinberg::Linux
{
class IRunLoop;
}
#endif

//==============================================================================
/** Keeps the framework's own file descriptors (its message queue, the X connection) served on the
    host's run loop while any of our editors is open.

    JUCE 7.0.5: the VST3 wrapper keeps the run loops of the open editors in a multiset and erases
    every copy of a loop when one editor closes. A host that hands every window the same loop
    (Ardour 7 does) is then left with windows that stay open but get no repaint, no timer and no
    station message, because nothing serves those descriptors any more. Once an editor closes
    while others stay open, this serves them itself on a run loop that the host offered, until
    the last editor closes. Serving them twice, should the framework attach again, is harmless:
    each callback only takes what is waiting.

    One per process, through juce::SharedResourcePointer; every call on the host's UI thread. */
class EditorRunLoopKeeper
#if JUCE_LINUX || JUCE_BSD
    : private juce::LinuxEventLoopInternal::Listener
#endif
{
public:
    EditorRunLoopKeeper();
    ~EditorRunLoopKeeper();

    void editorOpened();
    void editorClosed();

   #if JUCE_LINUX || JUCE_BSD
    /** A run loop that the host offered to an instance, until loopGone() for it. */
    void loopAvailable (Steinberg::Linux::IRunLoop& loop);
    void loopGone (Steinberg::Linux::IRunLoop& loop);
   #endif

    /** True while this serves the framework's descriptors itself. */
    bool isServing() const;

private:
   #if JUCE_LINUX || JUCE_BSD
    class Handler;

    void fdCallbacksChanged() override;
    /** With the lock held: serves on the first known loop when needed, else on none. */
    void update();
    void stopServing();

    std::vector<Steinberg::Linux::IRunLoop*> loops;
    Steinberg::Linux::IRunLoop* servedLoop = nullptr;
    // Kept for the keeper's life: a callback it serves may close the last editor and so stop
    // the serving while the callback is still under way.
    std::unique_ptr<Handler> handler;
   #endif

    mutable std::mutex lock;
    int openEditors = 0;
    // Set when an editor closed while others stayed open; the framework has let go of the loop.
    bool frameworkDetached = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorRunLoopKeeper)
};
