/*
 * Runs the station as a child process made with fork and execv, with a pipe to its stdin and, when
 * a line handler is given, a pipe from its stdout. A reader thread splits that output into lines
 * for the handler. Actions go to stdin either straight from the caller or through a locked queue
 * that a writer thread drains in batches. reap() collects the exit status with waitpid and, once
 * the child is gone, stops and joins the writer, closes the direct stdin, and joins the reader,
 * which ends when the output pipe reaches end of file.
 */
#include "StationProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace tessarune::testbench
{
namespace
{
// Far more than a healthy station ever lags behind; beyond it the flood is thinned, not queued.
constexpr size_t maxQueuedLines = 20000;

// Turns a waitpid status into text: the exit code, or the signal number with strsignal's name for
// it.
std::string describeStatus (int status)
{
    if (WIFEXITED (status))
        return "exited with code " + std::to_string (WEXITSTATUS (status));

    if (WIFSIGNALED (status))
        return std::string ("killed by signal ") + std::to_string (WTERMSIG (status)) + " (" + strsignal (WTERMSIG (status)) + ")";

    return "ended";
}
} // namespace

StationProcess::StationProcess (std::string executableToUse, LineHandler onLineToUse, Actions actionsToUse)
    : executable (std::move (executableToUse)), onLine (std::move (onLineToUse)), actions (actionsToUse)
{
}

StationProcess::~StationProcess()
{
    stop();
}

bool StationProcess::start (const std::vector<std::string>& options, std::string& error)
{
    if (isRunning())
        stop();

    // Close-on-exec, so that no other child of this process holds an end open; dup2 clears the
    // flag on the child's own copies. With no one to read what the station prints, it goes to
    // /dev/null, which also leaves one descriptor fewer in this process.
    int toStation[2] = { -1, -1 }, fromStation[2] = { -1, -1 };

    // Without a handler, fromStation[0] stays -1, so no reader thread starts. A failed open also
    // gives -1 and takes the error path.
    if (pipe2 (toStation, O_CLOEXEC) != 0
        || (onLine ? pipe2 (fromStation, O_CLOEXEC) : (fromStation[1] = open ("/dev/null", O_WRONLY | O_CLOEXEC))) < 0)
    {
        error = std::string ("cannot make pipes: ") + std::strerror (errno);

        // Closes whichever descriptors were opened; -1 entries are skipped.
        for (const auto fd : { toStation[0], toStation[1], fromStation[0], fromStation[1] })
            if (fd >= 0)
                close (fd);

        return false;
    }

    // Everything the child needs is built before fork: after it only exec-safe calls happen.
    std::vector<std::string> arguments { executable };
    arguments.insert (arguments.end(), options.begin(), options.end());
    // These pointers point into the strings in arguments, which must stay alive until execv.
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);
    // Taken before fork so that the child can tell whether this process is still its parent.
    const auto parent = getpid();
    const auto child = fork();

    if (child < 0)
    {
        error = std::string ("cannot fork: ") + std::strerror (errno);

        for (const auto fd : { toStation[0], toStation[1], fromStation[0], fromStation[1] })
            if (fd >= 0)
                close (fd);

        return false;
    }

    if (child == 0)
    {
        // The station must not outlive a process of ours that crashed.
        prctl (PR_SET_PDEATHSIG, SIGKILL);

        // If the parent died before prctl ran, the death signal would never come; the parent id
        // then differs, and the child gives up.
        if (getppid() != parent)
            _exit (127);

        dup2 (toStation[0], STDIN_FILENO);
        dup2 (fromStation[1], STDOUT_FILENO);
        execv (argv[0], argv.data());
        // Reached only when execv fails. _exit skips the atexit handlers and stdio flushing copied
        // from the parent.
        _exit (127);
    }

    // Without these closes, this process would hold the output pipe's write end, and the reader
    // would never see end of file.
    close (toStation[0]);
    close (fromStation[1]);
    pid = child;
    endReason.clear();

    {
        const std::lock_guard<std::mutex> guard (queueLock);
        queue.clear();
        // The last reap() left this true; clearing it lets send() queue again.
        writerStop = false;
    }

    if (fromStation[0] >= 0)
        reader = std::thread ([this, fd = fromStation[0]] { readLog (fd); });

    // In queued mode the writer owns the stdin descriptor and closes it. Otherwise reap() closes
    // it.
    if (actions == Actions::queued)
        writer = std::thread ([this, fd = toStation[1]] { writeActions (fd); });
    else
        actionInput = toStation[1];

    return true;
}

void StationProcess::readLog (int fd)
{
    std::string partial;
    char buffer[65536];

    for (;;)
    {
        const auto count = ::read (fd, buffer, sizeof (buffer));

        if (count < 0 && errno == EINTR)
            continue;

        // Zero means end of file, once the child's stdout is closed.
        if (count <= 0)
            break;

        partial.append (buffer, (size_t) count);
        size_t start = 0;

        // Each complete line is handed on without its newline; an unfinished tail stays in partial
        // for the next read.
        for (auto newline = partial.find ('\n'); newline != std::string::npos; newline = partial.find ('\n', start))
        {
            if (onLine)
                onLine (partial.substr (start, newline - start));

            start = newline + 1;
        }

        partial.erase (0, start);
    }

    close (fd);
}

void StationProcess::writeActions (int fd)
{
    for (;;)
    {
        std::string batch;

        {
            std::unique_lock<std::mutex> guard (queueLock);
            queueChanged.wait (guard, [this] { return writerStop || ! queue.empty(); });

            // reap() empties the queue when it sets writerStop, so an empty queue here means stop.
            if (queue.empty())
                break;

            // Stops adding lines once the batch reaches 16384 bytes, so one batch may run over by
            // a line.
            while (! queue.empty() && batch.size() < 16384)
            {
                batch += queue.front();
                batch += '\n';
                queue.pop_front();
            }
        }

        for (size_t written = 0; written < batch.size();)
        {
            const auto count = ::write (fd, batch.data() + written, batch.size() - written);

            if (count < 0 && errno == EINTR)
                continue;

            // A failed write ends the writer; whatever is still queued waits for reap() to clear
            // it.
            if (count <= 0)
            {
                close (fd);
                return;
            }

            written += (size_t) count;
        }
    }

    close (fd);
}

void StationProcess::send (const std::string& line)
{
    if (actions == Actions::writtenAtOnce)
    {
        writeAtOnce (line);
        return;
    }

    {
        const std::lock_guard<std::mutex> guard (queueLock);

        // Drops while there is no process, after reap() has stopped the writer, or once the queue
        // reaches maxQueuedLines.
        if (pid <= 0 || writerStop || queue.size() >= maxQueuedLines)
        {
            ++dropped;
            return;
        }

        queue.push_back (line);
    }

    queueChanged.notify_one();
}

void StationProcess::writeAtOnce (const std::string& line)
{
    if (pid <= 0 || actionInput < 0)
    {
        ++dropped;
        return;
    }

    const auto text = line + "\n";

    for (size_t written = 0; written < text.size();)
    {
        const auto count = ::write (actionInput, text.data() + written, text.size() - written);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
        {
            ++dropped;
            return;
        }

        written += (size_t) count;
    }
}

void StationProcess::reap (bool waitForIt)
{
    if (pid > 0)
    {
        int status = 0;

        // With WNOHANG, waitpid returns 0 while the child still runs, and pid is kept.
        if (waitpid (pid, &status, waitForIt ? 0 : WNOHANG) == pid)
        {
            endReason = describeStatus (status);
            pid = -1;
        }
    }

    // Also runs when pid was already -1, so cleanup follows every reap once the child is gone.
    if (pid <= 0)
    {
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            writerStop = true;
            queue.clear();
        }

        queueChanged.notify_one();

        if (writer.joinable())
            writer.join();

        if (actionInput >= 0)
            close (std::exchange (actionInput, -1));

        if (reader.joinable())
            reader.join();
    }
}

void StationProcess::kill()
{
    if (pid > 0)
        ::kill (pid, SIGKILL);

    reap (true);
}

void StationProcess::stop()
{
    if (pid > 0)
    {
        // Then polls up to 50 times at 20 ms, about one second, for the child to end.
        send ("quit");

        for (int i = 0; i < 50 && pid > 0; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            reap (false);
        }

        if (pid > 0)
            ::kill (pid, SIGTERM);
    }

    // After SIGTERM this waits for the child without a time limit.
    reap (true);
}

bool StationProcess::endedOnItsOwn (std::string& reason)
{
    // Once any reap has cleared pid, this is false, so a given end is reported only once.
    if (pid <= 0)
        return false;

    reap (false);

    if (pid > 0)
        return false;

    reason = endReason;
    return true;
}
} // namespace tessarune::testbench
