#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// Runs the headless host on the built bundle, so that everything a test checks crossed the VST3
// module boundary the way it does in a DAW.
namespace tessarune::hosttest
{
struct HostRun
{
    int exitCode = -1;
    juce::String output;
    juce::StringArray lines;

    /** The first line that starts with the prefix, or "" if none does. */
    juce::String findLine (const juce::String& prefix) const
    {
        for (const auto& line : lines)
            if (line.startsWith (prefix))
                return line;

        return {};
    }

    juce::StringArray linesStartingWith (const juce::StringArray& prefixes) const
    {
        juce::StringArray found;

        for (const auto& line : lines)
            for (const auto& prefix : prefixes)
                if (line.startsWith (prefix))
                    found.add (line);

        return found;
    }

    /** The lines whose text after the "+1.234s " time stamp starts with the prefix. */
    juce::StringArray eventsStartingWith (const juce::String& prefix) const
    {
        juce::StringArray found;

        for (const auto& line : lines)
            if (line.startsWith ("+") && line.fromFirstOccurrenceOf (" ", false, false).startsWith (prefix))
                found.add (line.fromFirstOccurrenceOf (" ", false, false));

        return found;
    }
};

inline HostRun runHost (const juce::StringArray& arguments, int timeoutMs = 60000)
{
    juce::StringArray command { TESSARUNE_HEADLESS_HOST };
    command.addArray (arguments);

    HostRun run;
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot start " << command.joinIntoString (" ");
        return run;
    }

    // Read while it runs: the demo may print more than a pipe holds.
    juce::MemoryOutputStream output;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    char buffer[4096];

    for (;;)
    {
        const auto got = process.readProcessOutput (buffer, (int) sizeof (buffer));

        if (got > 0)
            output.write (buffer, (size_t) got);
        else if (! process.isRunning())
            break;
        else if (juce::Time::getMillisecondCounter() > deadline)
        {
            process.kill();
            ADD_FAILURE() << "host did not finish within " << timeoutMs << " ms: " << command.joinIntoString (" ");
            return run;
        }
    }

    run.exitCode = (int) process.getExitCode();
    run.output = output.toString();
    run.lines = juce::StringArray::fromLines (run.output);
    return run;
}
} // namespace tessarune::hosttest
