#include "HostCommands.h"

#include "testbench/HermeticNetwork.h"

#include <juce_events/juce_events.h>

#include <iostream>

#if defined (__linux__)
 #include <malloc.h>
#endif

int main (int argc, char* argv[])
{
    using namespace tessarune::host;

    // Loading the plug-in starts its discovery broadcasts, so refuse to run outside the private namespace.
    if (! tessarune::testbench::checkHermeticNetwork ("tessarune-host"))
        return (int) ExitCode::networkNotHermetic;

   #if defined (M_PERTURB)
    // Heap memory that nobody wrote then reads as a loud fixed pattern (bytes 0x5a) rather than the
    // zeros a fresh page usually holds, so uninitialised audio fails the pass-through check every time.
    mallopt (M_PERTURB, 0xa5);
   #endif

    juce::StringArray words;

    for (int i = 1; i < argc; ++i)
        words.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    if (words.isEmpty() || words[0] == "help" || words[0] == "--help" || words[0] == "-h")
    {
        std::cout << getUsage().toStdString();
        return words.isEmpty() ? (int) ExitCode::usageOrLoadError : (int) ExitCode::ok;
    }

    const auto* command = findHostCommand (words[0]);

    if (command == nullptr)
    {
        printError ("unknown command \"" + words[0] + "\"");
        std::cerr << getUsage().toStdString();
        return (int) ExitCode::usageOrLoadError;
    }

    words.remove (0);
    auto commandLine = CommandLine::parse (words, command->valueOptions);

    if (commandLine.getError().isNotEmpty())
    {
        printError (commandLine.getError());
        std::cerr << getUsage().toStdString();
        return (int) ExitCode::usageOrLoadError;
    }

    // The plug-in's calls that JUCE marks for the message thread all come from this one.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return (int) command->run (commandLine);
}
