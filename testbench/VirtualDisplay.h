#pragma once

#include <sys/types.h>

#include <string>

namespace tessarune::testbench
{
/** A private Xvfb server for one test process. It takes the first free display number
    itself (-displayfd), so test processes running side by side never share one. */
class VirtualDisplay
{
public:
    /** Starts Xvfb and points DISPLAY at it; on failure `error` says why. Main thread, before
        the GUI framework is initialised, unless the display is only for child processes. */
    VirtualDisplay();
    /** Stops the server and waits for it. */
    ~VirtualDisplay();

    bool isRunning() const { return serverPid > 0 && error.empty(); }

    std::string display;
    std::string error;

private:
    bool start();
    void stop();

    pid_t serverPid = -1;

    VirtualDisplay (const VirtualDisplay&) = delete;
    VirtualDisplay& operator= (const VirtualDisplay&) = delete;
};
} // namespace tessarune::testbench
