#include "VirtualDisplay.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessarune::testbench
{
VirtualDisplay::VirtualDisplay()
{
    // A server that ends at once was seen once in a full run, with other test processes
    // starting theirs beside it: try again before calling it a failure.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        error.clear();

        if (start())
            return;

        stop();
    }
}

bool VirtualDisplay::start()
{
    int fds[2];
    if (pipe (fds) != 0)
    {
        error = "pipe failed";
        return false;
    }

    serverPid = fork();

    if (serverPid == 0)
    {
        // Die with the test process, even when it crashes, and keep its output pipes free:
        // CTest waits for every holder of a test's stdout to let go before it moves on.
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (const auto devNull = open ("/dev/null", O_RDWR); devNull >= 0)
        {
            dup2 (devNull, STDIN_FILENO);
            dup2 (devNull, STDOUT_FILENO);
            dup2 (devNull, STDERR_FILENO);
        }
        close (fds[0]);
        const auto fd = std::to_string (fds[1]);
        // No TCP: the display is only for this process, through the local socket.
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                "-nolisten", "tcp", "-nolisten", "unix", static_cast<char*> (nullptr));
        _exit (127);
    }

    close (fds[1]);

    if (serverPid < 0)
    {
        close (fds[0]);
        error = "fork failed";
        return false;
    }

    // Xvfb writes its display number and a newline once it accepts connections.
    std::string number;
    pollfd readable { fds[0], POLLIN, 0 };

    while (poll (&readable, 1, 10000) > 0)
    {
        char c = 0;
        if (read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }

    close (fds[0]);

    if (number.empty())
    {
        error = "Xvfb did not start (is the xvfb package installed?)";
        return false;
    }

    display = ":" + number;
    setenv ("DISPLAY", display.c_str(), 1);
    return true;
}

void VirtualDisplay::stop()
{
    if (serverPid > 0)
    {
        kill (serverPid, SIGTERM);
        int status = 0;
        waitpid (serverPid, &status, 0);
    }

    serverPid = -1;
}

VirtualDisplay::~VirtualDisplay()
{
    stop();
}
} // namespace tessarune::testbench
