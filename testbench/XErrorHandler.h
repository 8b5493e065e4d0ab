#pragma once

namespace tessarune::testbench
{
/** Installs an X error handler that counts the errors and lets the process go on, as a host's
    does, for a plug-in's window on a display without a window manager. Does nothing where Xlib
    is not loaded (Windows). Message thread, once the framework has opened the display. */
void installHostLikeXErrorHandler();

/** How many X errors the handler has let pass so far. Any thread. */
int countIgnoredXErrors();
} // namespace tessarune::testbench
