/*
    tessarune-soak: hosts several instances of the VST3 for a given time while automation runs
    on an audio thread, the simulated station floods values and touches, falls silent or is
    killed and comes back, targets change, state goes through save and restore and the editor
    opens and closes; then checks that nothing crashed, no value was lost and memory stayed
    within a bound, and prints a summary.

    The work runs in a child process (the same program with --worker), so that a crash in the
    plug-in or a hang still ends in a verdict and a failure exit.
*/

#include "SoakRun.h"

#include "testbench/HermeticNetwork.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const usage = R"(usage: tessarune-soak BUNDLE --minutes M [--instances N] [--station-sim PATH] [--seed S]
                      [--station-log FILE] [--rss-bound-mb MB]

Hosts N instances (default 4) of the VST3 BUNDLE for M minutes against the simulated station,
with automation, station floods and outages, target changes, state save and restore and, when
a display is available, the editor opening and closing. Exits 0 only if every check passes.

  --station-sim PATH   the tessarune-station-sim binary (default: the one built with this tool)
  --seed S             seed for the random choices (default: from the clock; printed)
  --station-log FILE   keep a copy of every station log line there
  --rss-bound-mb MB    allowed growth of resident memory after warm-up (default 10)

Run it inside scripts/in-test-netns.sh; it refuses to start on a real network.
)";

enum ExitCode
{
    exitPass = 0,
    exitFail = 1,
    exitUsage = 2,
    exitNetwork = 3,
    // The worker's own verdicts, so that any other ending (an exit from inside a library, say)
    // is not mistaken for one.
    workerPassed = 10,
    workerFailed = 11
};

bool parse (int argc, char** argv, tessarune::soak::SoakOptions& options, bool& worker, juce::String& error)
{
    options.stationSim = TESSARUNE_STATION_SIM;
    options.seed = juce::Time::currentTimeMillis() % 1000000;
    bool haveMinutes = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        const auto needsValue = argument.startsWith ("--") && argument != "--worker";

        if (needsValue && i + 1 >= argc)
        {
            error = argument + " needs a value";
            return false;
        }

        if (argument == "--worker")
            worker = true;
        else if (argument == "--minutes")
            options.minutes = juce::String (argv[++i]).getDoubleValue(), haveMinutes = true;
        else if (argument == "--instances")
            options.instances = juce::String (argv[++i]).getIntValue();
        else if (argument == "--station-sim")
            options.stationSim = argv[++i];
        else if (argument == "--seed")
            options.seed = juce::String (argv[++i]).getLargeIntValue();
        else if (argument == "--station-log")
            options.stationLogCopy = argv[++i];
        else if (argument == "--rss-bound-mb")
            options.rssBoundMb = juce::String (argv[++i]).getDoubleValue();
        else if (argument.startsWith ("-"))
            return (error = "unknown option " + argument), false;
        else if (options.bundle == juce::File())
            options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
        else
            return (error = "more than one bundle given"), false;
    }

    if (options.bundle == juce::File())
        error = "no bundle given";
    else if (! options.bundle.exists())
        error = "no such bundle: " + options.bundle.getFullPathName();
    else if (! haveMinutes || options.minutes < 0.5)
        error = "--minutes must be given and at least 0.5";
    else if (options.instances < 1 || options.instances > 64)
        error = "--instances must be between 1 and 64";
    else if (options.rssBoundMb <= 0.0)
        error = "--rss-bound-mb must be positive";

    return error.isEmpty();
}

/** Runs the soak in a child process and turns a crash or a hang into a verdict. */
int supervise (int argc, char** argv, double minutes)
{
    std::vector<char*> arguments (argv, argv + argc);
    char workerFlag[] = "--worker";
    arguments.push_back (workerFlag);
    arguments.push_back (nullptr);

    const auto started = std::chrono::steady_clock::now();
    const auto child = fork();

    if (child < 0)
    {
        std::cerr << "tessarune-soak: cannot fork: " << std::strerror (errno) << "\n";
        return exitFail;
    }

    if (child == 0)
    {
        execv ("/proc/self/exe", arguments.data());
        _exit (127);
    }

    // Generous: loading, the final settle and teardown on a busy machine come on top.
    const auto limit = std::chrono::duration<double> (minutes * 60.0 + 240.0);
    int status = 0;
    bool hung = false;

    for (;;)
    {
        const auto done = waitpid (child, &status, WNOHANG);

        if (done == child)
            break;

        if (done < 0 && errno != EINTR)
        {
            std::cerr << "tessarune-soak: lost the soak process: " << std::strerror (errno) << "\n";
            return exitFail;
        }

        if (! hung && std::chrono::steady_clock::now() - started > limit)
        {
            hung = true;
            kill (child, SIGABRT);
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    if (WIFEXITED (status) && ! hung)
    {
        const auto code = WEXITSTATUS (status);

        if (code == workerPassed || code == workerFailed)
            return code == workerPassed ? exitPass : exitFail;

        if (code == exitUsage || code == exitNetwork)
            return code;
    }

    std::cout << std::flush;
    std::cerr << std::flush;
    std::cout << "\nFAIL  no crash: the soak process ";

    if (hung)
        std::cout << "hung and was stopped after " << (int) seconds << " s";
    else if (WIFSIGNALED (status))
        std::cout << "died from signal " << WTERMSIG (status) << " (" << strsignal (WTERMSIG (status)) << ") after "
                  << (int) seconds << " s";
    else
        std::cout << "ended with exit code " << WEXITSTATUS (status) << " before finishing, after " << (int) seconds << " s";

    std::cout << "; something in the plug-in or the host crashed or quit the process, so the summary is missing\n"
                 "verdict: FAIL" << std::endl;
    return exitFail;
}
} // namespace

int main (int argc, char** argv)
{
    tessarune::soak::SoakOptions options;
    bool worker = false;
    juce::String error;

    if (argc > 1 && (juce::String (argv[1]) == "-h" || juce::String (argv[1]) == "--help"))
    {
        std::cout << usage;
        return exitPass;
    }

    if (! parse (argc, argv, options, worker, error))
    {
        std::cerr << "tessarune-soak: " << error << "\n" << usage;
        return exitUsage;
    }

    // Every instance broadcasts discovery, so refuse to run outside the private namespace.
    if (! tessarune::testbench::checkHermeticNetwork ("tessarune-soak"))
        return exitNetwork;

    if (! worker)
        return supervise (argc, argv, options.minutes);

    std::signal (SIGPIPE, SIG_IGN);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    tessarune::soak::SoakRun run (options);
    return run.run() == 0 ? workerPassed : workerFailed;
}
