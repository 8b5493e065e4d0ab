#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tessarune::testbench
{
//==============================================================================
/** The simulated station as a child process: started, driven through its stdin, killed and
    started again. What it prints (its log, unless its options send that to a file) arrives on a
    pipe and goes line by line to a function that outlives each process. The child ends with
    this process, however that ends. Message thread for every member except where stated. */
class StationProcess
{
public:
    /** Called on a reader thread of this class with each line the station prints. */
    using LineHandler = std::function<void (const std::string& line)>;

    /** How send() hands an action to the station: written at once by the caller, which may then
        wait for a station that lags; or queued for a writer thread of this class, so that a
        caller that floods the station never waits (and a process that counts its threads sees
        one more). Either way a write to a station that has ended raises SIGPIPE where it is not
        ignored. */
    enum class Actions
    {
        writtenAtOnce,
        queued
    };

    /** executable: the tessarune-station-sim binary; onLine: where its printed lines go, or
        nothing to send them to /dev/null (and have no reader thread). */
    explicit StationProcess (std::string executable, LineHandler onLine = {}, Actions actions = Actions::writtenAtOnce);
    ~StationProcess();

    /** Starts a new station process with these command-line options (ending any that runs);
        false with the reason if it cannot be started. */
    bool start (const std::vector<std::string>& options, std::string& error);

    /** Ends the process at once, as a crash would (SIGKILL). */
    void kill();

    /** Asks the process to stop (quit, then SIGTERM) and waits for it. */
    void stop();

    bool isRunning() const noexcept { return pid > 0; }

    /** True if the process ended without being asked to; reason says how. */
    bool endedOnItsOwn (std::string& reason);

    /** Hands one action line to the station's stdin; dropped (and counted) while not running or,
        queued, when the station falls far behind. Queued: any thread; otherwise message thread. */
    void send (const std::string& line);

    long long droppedLines() const noexcept { return dropped.load(); }

private:
    void readLog (int fd);
    void writeActions (int fd);
    void reap (bool waitForIt);

    void writeAtOnce (const std::string& line);

    std::string executable;
    LineHandler onLine;
    const Actions actions;
    int actionInput = -1; // the station's stdin when actions are written at once
    pid_t pid = -1;
    std::string endReason;

    std::thread reader, writer;
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::string> queue;
    bool writerStop = false;
    std::atomic<long long> dropped { 0 };
};
} // namespace tessarune::testbench
