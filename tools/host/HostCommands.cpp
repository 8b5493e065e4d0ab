#include "HostCommands.h"

#include "HostLayouts.h"

#include <iostream>

namespace tessarune::host
{
const std::vector<HostCommand>& getHostCommands()
{
    static const std::vector<HostCommand> commands {
        { "info",
          "BUNDLE [--layout " + getNamedLayoutChoices() + "] [--blocks N]",
          "prints identity, buses and parameters, then checks that audio passes bit-identical",
          { "layout", "blocks" },
          runInfoCommand },
    };

    return commands;
}

const HostCommand* findHostCommand (const juce::String& name)
{
    for (const auto& command : getHostCommands())
        if (command.name == name)
            return &command;

    return nullptr;
}

juce::String getUsage()
{
    juce::String usage;
    usage << "usage: tessarune-host COMMAND ARGUMENTS\n"
          << "Loads a VST3 bundle through JUCE's VST3 hosting. Run it only inside scripts/in-test-netns.sh:\n"
          << "the plug-in broadcasts on every interface it finds.\n\n";

    for (const auto& command : getHostCommands())
        usage << "  " << command.name << " " << command.arguments << "\n      " << command.summary << "\n";

    usage << "\nexit codes: 0 ok, 1 a check failed, 2 bad arguments or the bundle did not load,\n"
          << "            3 the network is not the private test namespace\n";
    return usage;
}

void printLine (const juce::String& line)
{
    std::cout << line.toStdString() << std::endl;
}

void printError (const juce::String& message)
{
    std::cerr << "tessarune-host: " << message.toStdString() << std::endl;
}
} // namespace tessarune::host
