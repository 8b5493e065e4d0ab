#pragma once

namespace tessarune::host
{
/** Keeps X errors from ending the process while a plug-in's window is on a display without a
    window manager. Message thread. */
void ignoreXErrorsOfAScreenWithoutWindowManager();
} // namespace tessarune::host
