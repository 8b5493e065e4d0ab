#include "XErrorHandler.h"

#include <atomic>

#if ! defined(_WIN32)
#include <dlfcn.h>
#endif

namespace tessarune::testbench
{
namespace
{
std::atomic<int> ignoredXErrors { 0 };
} // namespace

#if defined(_WIN32)
void installHostLikeXErrorHandler()
{}
#else
namespace
{
// JUCE 7.0.5: it installs its X error handler only in its own applications; in any other host
// Xlib's default handler would end the process at the first asynchronous X error, such as the
// window-manager properties that Xvfb without a window manager does not know. A host keeps running
// instead, and so does this one; the errors are counted.
int countXError (void*, void*)
{
    ignoredXErrors.fetch_add (1, std::memory_order_relaxed);
    return 0;
}
} // namespace

void installHostLikeXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    // Looked up rather than linked, so that what links this library needs no X11 of its own; the
    // library stays loaded for as long as the process lives, as the handler must.
    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setHandler = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")))
            setHandler (countXError);
}
#endif

int countIgnoredXErrors()
{
    return ignoredXErrors.load (std::memory_order_relaxed);
}
} // namespace tessarune::testbench
