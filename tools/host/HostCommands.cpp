/*
 * Keeps the table of the host's subcommands and the output helpers they share. getHostCommands
 * builds the table once; findHostCommand looks a name up in it, and getUsage turns the same table
 * into the help text, so a command added to the table also shows in the usage. printLine writes
 * results to standard output and printError writes faults to standard error.
 */
#include "HostCommands.h"

#include "testbench/HostLayouts.h"

#include <iostream>

namespace tessarune::host
{
const std::vector<HostCommand>& getHostCommands()
{
    // A function-local static, so the table is built on the first call, once, and later calls
    // return the same vector. Each entry holds the name, the argument synopsis, the summary, the
    // option names listed for the command, and the function that runs it.
    static const std::vector<HostCommand> commands {
        { "info",
          "BUNDLE [--layout " + testbench::getNamedLayoutChoices() + "] [--blocks N]",
          "prints identity, buses and parameters, then checks that audio passes bit-identical",
          { "layout", "blocks" },
          runInfoCommand },
            { "save-state",
              "BUNDLE FILE [--target PREFIX] [--target-name NAME] [--custom N=ADDRESS,MIN,MAX]... [--set ID=VALUE]...",
              "sets the target, custom settings and parameters (values in their own units), prints the state, saves it",
              { "target", "target-name", "custom", "set" },
              runSaveStateCommand },
            { "load-state",
              "BUNDLE FILE...",
              "restores each saved state in turn into one instance and prints the target, settings and parameters",
              {},
              runLoadStateCommand },
            { "demo",
              "BUNDLE [--target PREFIX] [--target-name NAME] [--duration S] [--station-log FILE] [--link-timeout S]\n"
              "           [--automate ID,...|none] [--automation-rate HZ] [--editor never|open|closed]",
              "waits for the station, picks the target, automates on an audio thread, prints the station's values and\n"
              "      touches as the host sees them, and the link timings from the station's log; --editor open keeps the\n"
              "      plug-in's window open (it lends the plug-in the host's run loop), closed opens and destroys it first",
              { "target", "target-name", "duration", "station-log", "link-timeout", "automate", "automation-rate", "editor" },
              runDemoCommand },
#if ! JUCE_WINDOWS
            { "cost",
              "BUNDLE --station-log FILE [--target PREFIX] [--changes N] [--editor never|open]",
              "links, picks the target, then processes N blocks without and N with a change of each parameter,\n"
              "      each run between callgrind client requests (run it under valgrind --tool=callgrind); --editor open\n"
              "      keeps the plug-in's window open and processes on a thread of its own",
              { "station-log", "target", "changes", "editor" },
              runCostCommand },
            { "sequence",
              "BUNDLE [--target PREFIX] [--handler before|after] [--run-loop context|none] [--duration S] [--station-log FILE]",
              "hosts the plug-in straight through the VST3 interfaces in Steinberg's call sequence, the component\n"
              "      handler set before or after the connection, a run loop on the host context, no window, process()\n"
              "      every 10 ms with each edit fed into the next block; prints the handler's calls",
              { "target", "handler", "run-loop", "duration", "station-log" },
              runSequenceCommand },
       #endif
            { "screenshot",
              "BUNDLE FILE.png [--target PREFIX] [--target-name NAME] [--wait-link S]",
              "opens the plug-in's editor on the X display, lets it paint for S seconds and saves it as PNG",
              { "target", "target-name", "wait-link" },
              runScreenshotCommand },
    };

    // The reference, like pointers into it, stays valid for the rest of the program.
    return commands;
}

const HostCommand* findHostCommand (const juce::String& name)
{
    // A linear search by exact, case-sensitive name; with duplicate names, the first entry in the
    // table wins.
    for (const auto& command : getHostCommands())
        if (command.name == name)
            return &command;

    // An unknown name gives nullptr, which the caller must check before running anything.
    return nullptr;
}

juce::String getUsage()
{
    juce::String usage;
    // The opening lines come first, then one entry per command in table order. Commands left out
    // by the platform check, such as cost and sequence on Windows, are therefore absent from the
    // usage as well.
    usage << "usage: tessarune-host COMMAND ARGUMENTS\n"
          << "Loads a VST3 bundle through JUCE's VST3 hosting. Run it only inside scripts/in-test-netns.sh:\n"
          << "the plug-in broadcasts on every interface it finds.\n\n";

    for (const auto& command : getHostCommands())
        usage << "  " << command.name << " " << command.arguments << "\n      " << command.summary << "\n";

    // These codes describe the ExitCode values that the commands return.
    usage << "\nexit codes: 0 ok, 1 a check failed, 2 bad arguments or the bundle did not load,\n"
          << "            3 the network is not the private test namespace\n";
    return usage;
}

void printLine (const juce::String& line)
{
    // std::endl flushes after each line, so progress lines appear at once even when the output
    // goes to a pipe or file.
    std::cout << line.toStdString() << std::endl;
}

void printError (const juce::String& message)
{
    // Errors go to standard error with the program's name in front, apart from the result lines on
    // standard output.
    std::cerr << "tessarune-host: " << message.toStdString() << std::endl;
}
} // namespace tessarune::host
