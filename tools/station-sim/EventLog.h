#pragma once

#include <lo/lo.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace tessarune::stationsim
{

//==============================================================================
/**
    The station's log: one line per event, each starting with the local wall-clock
    time to the millisecond and the seconds since start, flushed at once so that a
    reader can follow it while the station runs.
*/
class EventLog
{
public:
    /** Starts the clock; lines go to stdout until openFile succeeds. */
    EventLog();
    ~EventLog();

    /** Sends the lines to a file, emptied first; returns false and fills error on failure. */
    bool openFile (const std::string& path, std::string& error);

    /** Writes one line: time stamps, a blank, then text. */
    void write (const std::string& text);

    /** Seconds since the log was created, from a clock that never jumps. */
    double secondsSinceStart() const;

    /** Returns "/address ,tags arg arg" with strings in double quotes. */
    static std::string describeMessage (const char* path, lo_message message);

    /** Returns text in double quotes with ", \ and control characters escaped. */
    static std::string quote (const std::string& text);

private:
    std::FILE* out = stdout;
    bool ownsFile = false;
    const std::chrono::steady_clock::time_point start;

    EventLog (const EventLog&) = delete;
    EventLog& operator= (const EventLog&) = delete;
};

} // namespace tessarune::stationsim
