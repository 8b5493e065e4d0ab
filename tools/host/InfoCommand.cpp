/*
 * Loads one plug-in bundle and prints its identity, its buses and its parameters as they stood at
 * load time. It then applies a named channel layout, prepares the plug-in at 48 kHz with
 * 512-sample blocks and runs one PassThroughCheck twice, first processing and then bypassed.
 * Everything before the layout step is printed first, so those lines never reflect the chosen
 * layout. A bad command line or a failed load gives usageOrLoadError, a refused layout or any
 * mismatched sample gives checkFailed, and only two bit-identical runs give ok.
 */
#include "HostCommands.h"
#include "testbench/HostLayouts.h"
#include "testbench/HostedPlugin.h"
#include "PassThroughCheck.h"

namespace tessarune::host
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Full-size blocks sent before the odd-sized ones; --blocks overrides it within 0 to 100000.
constexpr int defaultFullBlocks = 8;

juce::String yesNo (bool value)
{
    return value ? "yes" : "no";
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// A disabled set is printed as the bare word, because its description and speaker string say
// nothing useful.
juce::String describeChannels (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return "disabled";

    return quoted (set.getDescription()) + " (" + set.getSpeakerArrangementAsString() + ")";
}

//==============================================================================
void printIdentity (const testbench::HostedPlugin& plugin)
{
    const auto& description = plugin.getDescription();
    printLine ("file: " + description.fileOrIdentifier);
    printLine ("format: " + description.pluginFormatName);
    printLine ("name: " + description.name);
    printLine ("vendor: " + description.manufacturerName);
    printLine ("version: " + description.version);
    printLine ("category: " + description.category);
    // The unique id is printed as eight hex digits, so 0x1a2b prints as "0x00001a2b".
    printLine ("uid: 0x" + juce::String::toHexString (description.uniqueId).paddedLeft ('0', 8));
    printLine ("instrument: " + yesNo (description.isInstrument));

    auto& instance = plugin.getInstance();
    printLine ("midi: in=" + yesNo (instance.acceptsMidi()) + " out=" + yesNo (instance.producesMidi()));
    printLine ("programs: " + juce::String (instance.getNumPrograms()));
}

void printBuses (const testbench::HostedPlugin& plugin)
{
    // These are the buses as the plug-in reported them at load, before applyLayout changes
    // anything.
    for (const auto& bus : plugin.getBusesAsLoaded())
        printLine (juce::String ("bus ") + (bus.isInput ? "in " : "out ") + juce::String (bus.index) + " "
                   + quoted (bus.name) + " default=" + describeChannels (bus.defaultLayout)
                   + " active-by-default=" + yesNo (bus.activeByDefault) + " enabled=" + yesNo (bus.enabled));
}

void printParameters (const testbench::HostedPlugin& plugin)
{
    const auto& parameters = plugin.getParameters();
    printLine ("parameters: " + juce::String (parameters.size()));

    for (auto* parameter : parameters)
    {
        // The normalised default is printed to six decimals and also passed through getText, so
        // default-text shows how the plug-in itself renders that same value.
        const auto defaultValue = parameter->getDefaultValue();
        juce::String line;
        line << "param " << parameter->getParameterIndex() << " " << plugin.getParameterId (*parameter) << " "
             << quoted (parameter->getName (1024)) << " label=" << quoted (parameter->getLabel())
             << " default=" << juce::String (defaultValue, 6)
             << " default-text=" << quoted (parameter->getText (defaultValue, 1024))
             << " text=" << quoted (parameter->getCurrentValueAsText())
             << (parameter->isDiscrete() ? " steps=" + juce::String (parameter->getNumSteps()) : " continuous")
             << (parameter->isAutomatable() ? " automatable" : " not-automatable")
             << (plugin.isBypassParameter (*parameter) ? " bypass" : "")
             << " vst=" << juce::String (testbench::HostedPlugin::getVst3ParameterNumber (*parameter));
        printLine (line);
    }
}
} // namespace

//==============================================================================
ExitCode runInfoCommand (CommandLine& commandLine)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto fullBlocks = commandLine.getIntOption ("blocks", defaultFullBlocks, 0, 100000);
    const auto layoutName = commandLine.getOption ("layout", "stereo");
    const auto* layout = testbench::findNamedLayout (layoutName);

    // The parser's own error is reported first, then an unknown layout name, and only then a wrong
    // count of positionals.
    if (! fullBlocks.has_value() || commandLine.getPositionals().size() != 1 || layout == nullptr)
    {
        printError (commandLine.getError().isNotEmpty() ? commandLine.getError()
                    : layout == nullptr                 ? "unknown layout \"" + layoutName + "\", choose " + testbench::getNamedLayoutChoices()
                                                        : "info needs exactly one BUNDLE");
        return ExitCode::usageOrLoadError;
    }

    // A relative BUNDLE is resolved against the working directory; getChildFile keeps an absolute
    // path as given.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getPositionals()[0]);
    juce::String error;
    const auto plugin = testbench::HostedPlugin::load (bundle, error);

    if (plugin == nullptr)
    {
        printError (error);
        return ExitCode::usageOrLoadError;
    }

    printIdentity (*plugin);
    printBuses (*plugin);
    printParameters (*plugin);

    // A layout the plug-in turns down counts as a failed check rather than a usage error, since
    // the command line itself was valid.
    if (! plugin->applyLayout (*layout))
    {
        printLine ("layout: " + layout->name + " refused by the plug-in");
        return ExitCode::checkFailed;
    }

    auto& instance = plugin->getInstance();
    printLine ("layout: " + layout->name + " in=" + describeChannels (instance.getChannelLayoutOfBus (true, 0))
               + " out=" + describeChannels (instance.getChannelLayoutOfBus (false, 0)));

    // Preparing only after the layout is applied makes the channel counts read below match the
    // buffers that process() will get.
    plugin->prepare (sampleRate, blockSize);
    printLine ("sample-rate: " + juce::String ((int) sampleRate));
    printLine ("latency: " + juce::String (instance.getLatencySamples()) + " samples");
    printLine ("tail: " + juce::String (instance.getTailLengthSeconds(), 3) + " s");

    // With the default 8 this gives 8 x 512 followed by 0, 1, 127 and 511 samples.
    const auto blockSizes = PassThroughCheck::makeBlockSizes (*fullBlocks, blockSize);
    printLine ("blocks: " + PassThroughCheck::describeBlockSizes (blockSizes));

    // The check is sized from the channel counts after the layout, so an output-only channel
    // appears here when outputs exceed inputs.
    PassThroughCheck check (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels(), blockSize);
    const auto processed = check.run (*plugin, blockSizes, false);
    printLine ("audio: " + processed.describe());

    // The same check object is reused, so its noise generator continues and the bypassed run gets
    // a different signal from the processed run.
    const auto bypassed = check.run (*plugin, blockSizes, true);
    printLine ("audio bypassed: " + bypassed.describe());

    plugin->release();
    // Both runs must come back bit-identical for the command to succeed.
    return processed.identical && bypassed.identical ? ExitCode::ok : ExitCode::checkFailed;
}
} // namespace tessarune::host
