#pragma once

#include "StationLog.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tessarune::soak
{
//==============================================================================
/** The simulated station as a child process: started, driven through its stdin, killed and
    started again. Its log arrives on a pipe and feeds a StationLog, which outlives each
    process. Message thread for every member except where stated. */
class StationProcess
{
public:
    /** executable: the tessarune-station-sim binary; copyOfLog: a file that gets every log line
        of every station process, or "" for none. */
    StationProcess (std::string executable, StationLog& log, std::string copyOfLog);
    ~StationProcess();

    /** Starts a new station process with this initial target list; false with the reason if it
        cannot be started. */
    bool start (const std::string& targetList, std::string& error);

    /** Ends the process at once, as a crash would (SIGKILL). */
    void kill();

    /** Asks the process to stop (quit, then SIGTERM) and waits for it. */
    void stop();

    bool isRunning() const noexcept { return pid > 0; }

    /** True if the process ended without being asked to; reason says how. */
    bool endedOnItsOwn (std::string& reason);

    /** Queues one action line for the station's stdin; dropped (and counted) while not running
        or when the station falls far behind. Any thread. */
    void send (const std::string& line);

    long long droppedLines() const noexcept { return dropped.load(); }

private:
    void readLog (int fd);
    void writeActions (int fd);
    void reap (bool waitForIt);

    std::string executable;
    StationLog& log;
    std::ofstream copy;
    pid_t pid = -1;
    std::string endReason;

    std::thread reader, writer;
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::string> queue;
    bool writerStop = false;
    std::atomic<long long> dropped { 0 };
};
} // namespace tessarune::soak
