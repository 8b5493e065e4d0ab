/*
    tessarune-station-sim: a stand-in for the spatial-audio station, so that the
    plug-in can be tried and tested without one. It speaks OSC through liblo and
    shares no code with the plug-in, so each side checks the other.

    It binds UDP port 29176 on every local address, answers each "/plugin/connect"
    (int32 receive port) with "/plugin/connected" and an identifier, sent to the
    request's source address at the port the request names, then sends the target
    list; it answers "/plugin/<identifier>/ping" with "/pong". It logs every
    datagram it receives and sends, one time-stamped line each.

    Script format (--script FILE, or lines on stdin), one action per line:

        # comment
        [at SECONDS | after SECONDS] ACTION

    "at" counts from the station's start, "after" from the moment the first plug-in
    was linked (the action waits for that). Without either, a script line runs at
    start and a stdin line at once. Actions:

        value [@NAME] ADDRESS [TYPE VALUE]...   send a message; TYPE f (float32),
                                                i (int32) or s (string); "send" is
                                                the same; a value with blanks goes
                                                in double quotes
        touch [@NAME] ADDRESS VALUE             send ADDRESS/touch with float32 VALUE
        targets NAME=PREFIX,NAME=PREFIX         set the target list and send it
                                                (nothing after "targets": empty list)
        silent                                  answer nothing until resume
        resume                                  answer again
        note TEXT                               write TEXT to the log
        quit                                    stop

    Messages go to every linked plug-in, or with @NAME to the one of that name
    (a1, a2, ... as the log shows). While silent, requested actions are still sent.
*/

#include "EventLog.h"
#include "NetworkGuard.h"
#include "Script.h"
#include "Station.h"
#include "testbench/TestSubnet.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarune::stationsim
{
namespace
{

enum ExitCode
{
    exitOk = 0,
    exitFailure = 1,
    exitUsage = 2,
    exitUnsafeNetwork = 3
};

const char* const usage = R"(usage: tessarune-station-sim [OPTIONS]

A simulated Tessarune station: answers the plug-in's discovery, pings, and sends
it target lists, values and touches, logging every datagram.

Options:
  --port N                UDP port to listen on (default 29176)
  --id TEXT               identifier for the first plug-in (default a1); later
                          plug-ins get a2, a3... (TEXT2, TEXT3... if TEXT does not
                          end in a number)
  --targets LIST          target list sent after each link, as NAME=PREFIX pairs
                          separated by commas, e.g. "Kick=/track/1,Bass=/track/2";
                          "" sends an empty list; without it no list is sent
  --duration SECONDS      stop after this long (default: until SIGINT or SIGTERM)
  --log FILE              write the log there (default: stdout)
  --script FILE           run the timed actions in FILE (format below)
  --no-connected-string   answer "/plugin/connected" with no argument
  --no-stdin              do not read actions from stdin
  --real-network          run even though this machine has interfaces outside the
                          test network; the station then answers any plug-in that
                          broadcasts on those networks
  -h, --help              show this text

Without --real-network it refuses to start (exit code 3) unless every IPv4
interface is loopback or in 10.77.0.0/24, as inside scripts/in-test-netns.sh.
Exit codes: 0 done, 1 cannot bind or write the log, 2 bad option or script,
3 refused because of the network.

Script and stdin lines, one action each:
  # comment
  [at SECONDS | after SECONDS] ACTION
"at" counts from start, "after" from the first plug-in's link. A script line
without either runs at start; a stdin line runs at once.
  value [@NAME] ADDRESS [TYPE VALUE]...  send; TYPE f, i or s ("send" also works)
  touch [@NAME] ADDRESS VALUE            send ADDRESS/touch with float32 VALUE
  targets NAME=PREFIX,...                set the target list and send it
  silent | resume                        stop / start answering connects and pings
  note TEXT                              write TEXT to the log
  quit                                   stop
Messages go to every linked plug-in, or with @NAME only to that one.
Example:
  after 1 targets Kick=/track/1,Bass=/track/2
  after 2 value /track/1/azim f 45
  after 2.5 touch /track/1/azim 1
  after 3 silent
  after 10 resume
  at 20 quit

Log lines: DATE-TIME.MS +SECONDSs then
  <- IP:PORT ADDRESS ,TAGS ARGS    received      -> IP:PORT ...   sent
  -- ...                           event         !! ...           problem
with strings in double quotes.
)";

volatile std::sig_atomic_t stopSignal = 0;

void handleStopSignal (int signalNumber)
{
    stopSignal = signalNumber;
}

struct Options
{
    Station::Settings station;
    std::optional<double> duration;
    std::string logPath;
    std::string scriptPath;
    bool readStdin = true;
    bool realNetwork = false;
};

/** Reads the command line; returns an exit code if the program should end at once. */
std::optional<int> readOptions (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string option = argv[i];
        std::optional<std::string> inlineValue;

        if (const auto equals = option.find ('='); option.rfind ("--", 0) == 0 && equals != std::string::npos)
        {
            inlineValue = option.substr (equals + 1);
            option = option.substr (0, equals);
        }

        const auto value = [&]() -> std::optional<std::string>
        {
            if (inlineValue.has_value())
                return inlineValue;

            if (i + 1 < argc)
                return std::string (argv[++i]);

            std::cerr << "tessarune-station-sim: " << option << " needs a value\n";
            return std::nullopt;
        };

        const auto fail = [&] (const std::string& message)
        {
            std::cerr << "tessarune-station-sim: " << message << "\n";
            return exitUsage;
        };

        if (option == "-h" || option == "--help")
        {
            std::cout << usage;
            return exitOk;
        }

        if (option == "--no-connected-string" || option == "--no-stdin" || option == "--real-network")
        {
            if (inlineValue.has_value())
                return fail (option + " takes no value");

            if (option == "--no-connected-string")
                options.station.sendIdentifier = false;
            else if (option == "--no-stdin")
                options.readStdin = false;
            else
                options.realNetwork = true;

            continue;
        }

        if (option != "--port" && option != "--id" && option != "--targets" && option != "--duration"
            && option != "--log" && option != "--script")
            return fail ("unknown option " + option + " (see --help)");

        const auto text = value();

        if (! text.has_value())
            return exitUsage;

        if (option == "--port")
        {
            char* end = nullptr;
            const long port = std::strtol (text->c_str(), &end, 10);

            if (text->empty() || *end != '\0' || port < 1 || port > 65535)
                return fail ("--port needs a number from 1 to 65535");

            options.station.port = static_cast<int> (port);
        }
        else if (option == "--id")
        {
            options.station.identifier = *text;
        }
        else if (option == "--targets")
        {
            std::string error;

            if (! parseTargetList (*text, options.station.targets, error))
                return fail ("--targets: " + error);

            options.station.hasTargets = true;
        }
        else if (option == "--duration")
        {
            char* end = nullptr;
            const double seconds = std::strtod (text->c_str(), &end);

            if (text->empty() || *end != '\0' || ! std::isfinite (seconds) || seconds <= 0.0)
                return fail ("--duration needs a number of seconds above 0");

            options.duration = seconds;
        }
        else if (option == "--log")
        {
            options.logPath = *text;
        }
        else
        {
            options.scriptPath = *text;
        }
    }

    return std::nullopt;
}

//==============================================================================
/** The actions waiting for their time, kept in the order they were read. */
class Schedule
{
public:
    void add (const TimedAction& timed)
    {
        pending.push_back (timed);
    }

    /** Removes and returns the earliest action due by now, if any. */
    std::optional<Action> takeDue (double now, std::optional<double> firstLink)
    {
        auto best = pending.end();

        // Strictly earlier only, so that actions due at the same time keep their order.
        for (auto entry = pending.begin(); entry != pending.end(); ++entry)
        {
            const auto due = dueTime (*entry, firstLink);

            if (due <= now && (best == pending.end() || due < dueTime (*best, firstLink)))
                best = entry;
        }

        if (best == pending.end())
            return std::nullopt;

        auto action = best->action;
        pending.erase (best);
        return action;
    }

    /** The time of the earliest action, or infinity. */
    double nextDue (std::optional<double> firstLink) const
    {
        auto next = std::numeric_limits<double>::infinity();

        for (const auto& entry : pending)
            next = std::min (next, dueTime (entry, firstLink));

        return next;
    }

private:
    static double dueTime (const TimedAction& timed, std::optional<double> firstLink)
    {
        switch (timed.base)
        {
            case TimedAction::Base::now:       return 0.0;
            case TimedAction::Base::start:     return timed.seconds;
            case TimedAction::Base::firstLink: return firstLink.has_value() ? *firstLink + timed.seconds
                                                                            : std::numeric_limits<double>::infinity();
        }

        return std::numeric_limits<double>::infinity();
    }

    std::vector<TimedAction> pending;
};

bool readScript (const std::string& path, Schedule& schedule)
{
    std::ifstream file (path);

    if (! file)
    {
        std::cerr << "tessarune-station-sim: cannot read the script " << path << "\n";
        return false;
    }

    std::string line;
    int lineNumber = 0;

    while (std::getline (file, line))
    {
        ++lineNumber;
        const auto parsed = parseLine (line);

        if (parsed.status == ParsedLine::Status::error)
        {
            std::cerr << path << ":" << lineNumber << ": " << parsed.error << "\n";
            return false;
        }

        if (parsed.status == ParsedLine::Status::action)
            schedule.add (parsed.timed);
    }

    return true;
}

/** Collects stdin into lines; a line may arrive in several pieces. */
class StdinLines
{
public:
    /** Reads what is waiting; returns false at the end of input. */
    bool read (std::vector<std::string>& lines)
    {
        char buffer[4096];
        const auto count = ::read (STDIN_FILENO, buffer, sizeof (buffer));

        if (count < 0)
            return errno == EINTR || errno == EAGAIN;

        if (count == 0)
        {
            if (! partial.empty())
                lines.push_back (partial);

            partial.clear();
            return false;
        }

        partial.append (buffer, static_cast<std::size_t> (count));

        for (auto newline = partial.find ('\n'); newline != std::string::npos; newline = partial.find ('\n'))
        {
            lines.push_back (partial.substr (0, newline));
            partial.erase (0, newline + 1);
        }

        return true;
    }

private:
    std::string partial;
};

//==============================================================================
int run (int argc, char** argv)
{
    Options options;

    if (const auto exitCode = readOptions (argc, argv, options))
        return *exitCode;

    const auto outside = findAddressesOutsideTestNetwork();

    if (! outside.empty() && ! options.realNetwork)
    {
        std::cerr << "tessarune-station-sim: refusing to start: this machine has network interfaces outside the\n"
                     "test network (127.0.0.0/8, "
                  << tessarune::testbench::TestSubnet::cidr << "):";

        for (const auto& address : outside)
            std::cerr << " " << address.interfaceName << "=" << address.address;

        std::cerr << "\nRun it inside scripts/in-test-netns.sh, or pass --real-network to answer any plug-in\n"
                     "that broadcasts on these networks.\n";
        return exitUnsafeNetwork;
    }

    Schedule schedule;

    if (! options.scriptPath.empty() && ! readScript (options.scriptPath, schedule))
        return exitUsage;

    EventLog log;
    std::string error;

    if (! options.logPath.empty() && ! log.openFile (options.logPath, error))
    {
        std::cerr << "tessarune-station-sim: " << error << "\n";
        return exitFailure;
    }

    Station station (log, options.station);

    if (! station.open (error))
    {
        std::cerr << "tessarune-station-sim: " << error << "\n";
        return exitFailure;
    }

    if (options.realNetwork && ! outside.empty())
        std::cerr << "tessarune-station-sim: on the real network: any plug-in that broadcasts there will be answered\n";

    log.write ("-- station listening on UDP port " + std::to_string (options.station.port)
               + ", first identifier " + EventLog::quote (options.station.identifier)
               + (options.station.sendIdentifier ? "" : " (not sent)")
               + (options.station.hasTargets ? ", targets " + EventLog::quote (describeTargetList (options.station.targets))
                                             : ", no target list")
               + (options.realNetwork ? ", real network allowed" : ""));

    // The stop signals stay blocked except inside ppoll, so none slips in between
    // the check and the wait.
    sigset_t stopSignals, waitMask;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    sigprocmask (SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset (&waitMask, SIGINT);
    sigdelset (&waitMask, SIGTERM);

    struct sigaction onStop {};
    onStop.sa_handler = handleStopSignal;
    sigemptyset (&onStop.sa_mask);
    sigaction (SIGINT, &onStop, nullptr);
    sigaction (SIGTERM, &onStop, nullptr);
    std::signal (SIGPIPE, SIG_IGN);

    // Started in the background of an interactive shell, reading the terminal would stop
    // the process; ignored, the read fails instead and stdin is no longer watched.
    std::signal (SIGTTIN, SIG_IGN);

    struct stat stdinStatus {};
    bool watchStdin = options.readStdin && fstat (STDIN_FILENO, &stdinStatus) == 0;
    StdinLines stdinLines;
    std::string stopReason;

    const auto runAction = [&] (const Action& action)
    {
        if (action.kind != Action::Kind::note)
            log.write ("-- run: " + action.line);

        if (action.kind == Action::Kind::quit)
            stopReason = "quit";
        else
            station.perform (action);
    };

    while (stopReason.empty())
    {
        const auto now = log.secondsSinceStart();

        while (stopReason.empty())
        {
            const auto action = schedule.takeDue (now, station.getFirstLinkSeconds());

            if (! action.has_value())
                break;

            runAction (*action);
        }

        if (! stopReason.empty())
            break;

        if (options.duration.has_value() && now >= *options.duration)
        {
            stopReason = "duration over";
            break;
        }

        auto wakeAt = schedule.nextDue (station.getFirstLinkSeconds());

        if (options.duration.has_value())
            wakeAt = std::min (wakeAt, *options.duration);

        timespec timeout {};
        const timespec* timeoutPointer = nullptr;

        if (std::isfinite (wakeAt))
        {
            const auto wait = std::max (0.0, wakeAt - now);
            timeout.tv_sec = static_cast<time_t> (wait);
            timeout.tv_nsec = static_cast<long> ((wait - static_cast<double> (timeout.tv_sec)) * 1.0e9) + 1000000L;

            if (timeout.tv_nsec >= 1000000000L)
            {
                timeout.tv_sec += 1;
                timeout.tv_nsec -= 1000000000L;
            }

            timeoutPointer = &timeout;
        }

        pollfd waitFor[2] = { { station.getSocketFd(), POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
        const auto ready = ppoll (waitFor, watchStdin ? 2 : 1, timeoutPointer, &waitMask);

        if (stopSignal != 0)
        {
            stopReason = stopSignal == SIGINT ? "SIGINT" : "SIGTERM";
            break;
        }

        if (ready <= 0)
            continue;

        if ((waitFor[0].revents & POLLIN) != 0)
            station.receivePending();

        if (watchStdin && waitFor[1].revents != 0)
        {
            std::vector<std::string> lines;
            watchStdin = stdinLines.read (lines);

            for (const auto& line : lines)
            {
                const auto parsed = parseLine (line);

                if (parsed.status == ParsedLine::Status::error)
                    log.write ("!! stdin: " + parsed.error + ": " + EventLog::quote (line));
                else if (parsed.status == ParsedLine::Status::action && parsed.timed.base == TimedAction::Base::now)
                    runAction (parsed.timed.action);
                else if (parsed.status == ParsedLine::Status::action)
                    schedule.add (parsed.timed);

                if (! stopReason.empty())
                    break;
            }
        }
    }

    log.write ("-- stopped: " + stopReason);
    return exitOk;
}

} // namespace
} // namespace tessarune::stationsim

int main (int argc, char** argv)
{
    return tessarune::stationsim::run (argc, argv);
}
