#pragma once

#include "CommandLine.h"
#include "testbench/StationLog.h"

#include <functional>
#include <optional>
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

/** "save-state BUNDLE FILE": sets target, custom settings and parameters, then writes the state
    that a DAW would store. Message thread only. */
ExitCode runSaveStateCommand (CommandLine& commandLine);

/** "load-state BUNDLE FILE...": restores each file in turn into one instance and prints what it
    then holds. Message thread only. */
ExitCode runLoadStateCommand (CommandLine& commandLine);

/** "demo BUNDLE": links with a station, picks a target, automates on an audio thread and prints
    what the station's values and touches do. Message thread only. */
ExitCode runDemoCommand (CommandLine& commandLine);

/** "cost BUNDLE --station-log FILE": blocks with and without a parameter change, each run between
    callgrind client requests, for every parameter in turn. Message thread only. */
ExitCode runCostCommand (CommandLine& commandLine);

/** "sequence BUNDLE": hosts the plug-in through the bare VST3 interfaces in Steinberg's call
    sequence and prints what its component handler is told. Message thread only. */
ExitCode runSequenceCommand (CommandLine& commandLine);

/** The station log's first "linked plug-in" line written at or after fromMs, waiting up to
    timeoutMs while the message loop runs. Message thread only. */
std::optional<testbench::StationLog::Line> waitForStationLink (const juce::File& stationLog, juce::int64 fromMs, int timeoutMs);

/** "screenshot BUNDLE FILE.png": opens the plug-in's editor and saves a picture of it. Message
    thread only. */
ExitCode runScreenshotCommand (CommandLine& commandLine);
} // namespace tessarune::host
