/*
 * Starts the station as a child process with its log aimed at the case's temporary file, and takes
 * a log grown past zero bytes within five seconds as proof that it started.
 */
#include "CaseStation.h"

#include "testbench/MessageLoop.h"

#include <cstdio>

namespace tessarune::bench
{
CaseStation::CaseStation (const juce::File& executable, const std::vector<std::string>& options)
    : process (executable.getFullPathName().toStdString())
{
    std::vector<std::string> arguments { "--log", logFile.getFile().getFullPathName().toStdString() };
    arguments.insert (arguments.end(), options.begin(), options.end());
    std::string error;
    started = process.start (arguments, error);

    if (! started)
        std::fprintf (stderr, "cannot start the station: %s\n", error.c_str());
}

bool CaseStation::waitUntilStarted()
{
    // A station that failed to start skips the wait and is reported like one that never wrote its
    // log.
    if (started && testbench::runMessageLoopUntil ([this] { return getLogSize() > 0; }, 5000))
        return true;

    std::fprintf (stderr, "the station did not start\n");
    return false;
}

void CaseStation::stopAndForget()
{
    process.stop();
    logFile.getFile().deleteFile();
}
} // namespace tessarune::bench
