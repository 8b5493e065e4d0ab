#include "XErrors.h"

#if ! defined (_WIN32)
 #include <X11/Xlib.h>
#endif

namespace tessarune::host
{
#if defined (_WIN32)
void ignoreXErrorsOfAScreenWithoutWindowManager() {}
#else
namespace
{
// JUCE 7.0.5: a display without a window manager lacks atoms that JUCE's window code asks for, and
// the X server answers those requests with errors. JUCE's own handler ignores them, but with the
// plug-in loaded (it carries a copy of JUCE of its own) Xlib's default handler was found in place,
// and it ends the process; this one ignores them as JUCE's does.
int ignoreXError (::Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void ignoreXErrorsOfAScreenWithoutWindowManager()
{
    XSetErrorHandler (ignoreXError);
}
#endif
} // namespace tessarune::host
