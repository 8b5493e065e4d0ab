#pragma once

#include "CommandLine.h"

#include <functional>
#include <vector>

namespace tessarune::host
{
//==============================================================================
/** The process exit codes of every subcommand. */
enum class ExitCode
{
    ok = 0,
    checkFailed = 1,
    usageOrLoadError = 2,
    networkNotHermetic = 3
};

/** One subcommand of tessarune-host. */
struct HostCommand
{
    juce::String name;
    juce::String arguments;
    juce::String summary;
    juce::StringArray valueOptions;
    std::function<ExitCode (CommandLine&)> run;
};

/** All subcommands, in the order the usage text lists them. Any thread. */
const std::vector<HostCommand>& getHostCommands();

/** The subcommand with this name, or nullptr. Any thread. */
const HostCommand* findHostCommand (const juce::String& name);

/** The usage text with every subcommand and the exit codes. Any thread. */
juce::String getUsage();

/** Writes one line to standard output and flushes it, so a crash loses nothing. Any thread. */
void printLine (const juce::String& line);

/** Writes "tessarune-host: " and the message to standard error. Any thread. */
void printError (const juce::String& message);

//==============================================================================
/** "info BUNDLE": identity, buses, parameters and a pass-through check. Message thread only. */
ExitCode runInfoCommand (CommandLine& commandLine);
} // namespace tessarune::host
