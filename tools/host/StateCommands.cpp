/*
 * Implements the save-state and load-state commands of the host tool. save-state checks the
 * --custom options, loads the bundle, checks the --set options against the loaded plug-in's
 * parameters, writes the target and custom slots into the plug-in's state document, sets the
 * parameters and writes getStateInformation's bytes to the file. load-state reads every file
 * first, then loads the bundle and feeds the files in turn to one instance, printing a report
 * after each. Both run on the message thread, and return usageOrLoadError for bad arguments,
 * unreadable or unwritable files or a failed load.
 */
#include "HostCommands.h"
#include "testbench/HostedPlugin.h"
#include "testbench/PluginState.h"
#include "StateReport.h"

#include "plugin/ParameterIds.h"

namespace tessarune::host
{
namespace
{
/** One "--custom N=ADDRESS,MIN,MAX" option. */
struct CustomSetting
{
    int number = 0;
    juce::String address;
    double minimum = 0.0, maximum = 1.0;
};

// A character check only: the trimmed text must be non-empty, use only digits, signs, points and
// exponent letters, and hold at least one digit, so "-" fails while "0.5" and "-1e3" pass; the
// value itself comes later from getDoubleValue.
bool isNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789.-+eE") && trimmed.containsAnyOf ("0123456789");
}

// Splits at the first '=' into a slot number and three comma-separated fields, e.g.
// "3=/mix/level,0,10" gives number 3, address "/mix/level", minimum 0 and maximum 10. On failure
// the setting is left as it was and error holds the message.
bool parseCustomSetting (const juce::String& text, CustomSetting& setting, juce::String& error)
{
    const auto number = text.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto fields = juce::StringArray::fromTokens (text.fromFirstOccurrenceOf ("=", false, false), ",", "");

    // The slot must be exactly one character found in "123456", so "0", "7" and "12" all fail; the
    // address field is trimmed but not otherwise checked.
    if (! text.containsChar ('=') || number.length() != 1 || ! juce::String ("123456").contains (number)
        || fields.size() != 3 || ! isNumber (fields[1]) || ! isNumber (fields[2]))
    {
        error = "option --custom needs N=ADDRESS,MIN,MAX with N from 1 to 6, not \"" + text + "\"";
        return false;
    }

    setting = { number.getIntValue(), fields[0].trim(), fields[1].getDoubleValue(), fields[2].getDoubleValue() };
    return true;
}

// An ID is accepted only if it is listed in ParameterIds::all and the plug-in also exposes a
// parameter with it, so an ID the plug-in has but the list lacks is rejected. value is filled in
// even when the call fails.
bool parseParameterSetting (const testbench::HostedPlugin& plugin, const juce::String& text,
                            juce::AudioProcessorParameter*& parameter, juce::String& value, juce::String& error)
{
    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    value = text.fromFirstOccurrenceOf ("=", false, false).trim();
    const auto known = std::find_if (ParameterIds::all.begin(), ParameterIds::all.end(),
                                     [&id] (const char* candidate) { return id == candidate; });
    parameter = known != ParameterIds::all.end() ? plugin.findParameter (id) : nullptr;

    if (! text.containsChar ('=') || parameter == nullptr || value.isEmpty())
    {
        error = "option --set needs ID=VALUE with one of the plug-in's parameter IDs, not \"" + text + "\"";
        return false;
    }

    return true;
}

// Resolves the first positional against the working directory and loads it; callers check the
// positional count first. On failure it prints the loader's error and returns null.
std::unique_ptr<testbench::HostedPlugin> loadFirstPositional (const CommandLine& commandLine)
{
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getPositionals()[0]);
    juce::String error;
    auto plugin = testbench::HostedPlugin::load (bundle, error);

    if (plugin == nullptr)
        printError (error);

    return plugin;
}

// A DAW sets a parameter the way a user's edit reaches it: one gesture around the change.
void setFromText (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    // getValueForText turns the text into the parameter's normalised value, so a --set value is
    // read by the same rules the plug-in uses to show its values as text.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.getValueForText (text));
    parameter.endChangeGesture();
}
} // namespace

//==============================================================================
ExitCode runSaveStateCommand (CommandLine& commandLine)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (commandLine.getPositionals().size() != 2)
    {
        printError ("save-state needs a BUNDLE and a FILE");
        return ExitCode::usageOrLoadError;
    }

    // Custom options are checked before the bundle is loaded, so a malformed one fails without
    // loading the plug-in; --set has to wait for the load because it is checked against the loaded
    // parameters.
    std::vector<CustomSetting> customSettings;
    juce::String error;

    for (const auto& text : commandLine.getOptionValues ("custom"))
    {
        CustomSetting setting;

        if (! parseCustomSetting (text, setting, error))
        {
            printError (error);
            return ExitCode::usageOrLoadError;
        }

        customSettings.push_back (setting);
    }

    const auto plugin = loadFirstPositional (commandLine);

    if (plugin == nullptr)
        return ExitCode::usageOrLoadError;

    std::vector<std::pair<juce::AudioProcessorParameter*, juce::String>> parameterSettings;

    for (const auto& text : commandLine.getOptionValues ("set"))
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::String value;

        if (! parseParameterSetting (*plugin, text, parameter, value, error))
        {
            printError (error);
            return ExitCode::usageOrLoadError;
        }

        parameterSettings.emplace_back (parameter, value);
    }

    auto& instance = plugin->getInstance();
    // Either option alone counts; both attributes are then written, the absent one with whatever
    // getOption returns for an option that was not given.
    const auto hasTargetOption = commandLine.getOptionValues ("target").size() + commandLine.getOptionValues ("target-name").size() > 0;

    // The target and the custom settings have no parameters: a project carries them in the
    // plug-in's state, so that is the way in.
    if (hasTargetOption || ! customSettings.empty())
    {
        auto document = testbench::PluginState::read (instance);

        // An unreadable state ends the command with checkFailed rather than a usage error, since
        // the arguments themselves were accepted.
        if (document == nullptr)
        {
            printLine ("state: the plug-in's state cannot be read");
            return ExitCode::checkFailed;
        }

        if (hasTargetOption)
        {
            document->setAttribute ("oscPrefix", commandLine.getOption ("target"));
            document->setAttribute ("targetName", commandLine.getOption ("target-name"));
        }

        for (const auto& setting : customSettings)
        {
            // Slot 3, for example, writes custom3Address, custom3Min and custom3Max; a slot given
            // twice keeps the later values, as they are written in option order.
            const auto prefix = "custom" + juce::String (setting.number);
            document->setAttribute (prefix + "Address", setting.address);
            document->setAttribute (prefix + "Min", setting.minimum);
            document->setAttribute (prefix + "Max", setting.maximum);
        }

        // The document is written back before the --set values are applied, so the parameter
        // changes come after the document, which was read before them.
        testbench::PluginState::write (instance, *document);
    }

    for (const auto& [parameter, text] : parameterSettings)
        setFromText (*parameter, text);

    // The report comes from the same instance just before its state is taken, so it shows what the
    // file will hold.
    printStateReport (*plugin);

    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getPositionals()[1]);

    // replaceWithData replaces any existing file at that path.
    if (! file.replaceWithData (state.getData(), state.getSize()))
    {
        printError ("cannot write " + file.getFullPathName());
        return ExitCode::usageOrLoadError;
    }

    printLine ("saved: " + file.getFullPathName() + " (" + juce::String ((juce::int64) state.getSize()) + " bytes)");
    return ExitCode::ok;
}

ExitCode runLoadStateCommand (CommandLine& commandLine)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (commandLine.getPositionals().size() < 2)
    {
        printError ("load-state needs a BUNDLE and at least one FILE");
        return ExitCode::usageOrLoadError;
    }

    std::vector<std::pair<juce::File, juce::MemoryBlock>> states;

    // Every file is read before the bundle is loaded, so a missing or unreadable file fails the
    // command before any plug-in code runs.
    for (int i = 1; i < commandLine.getPositionals().size(); ++i)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getPositionals()[i]);
        juce::MemoryBlock data;
        // The number of bytes read must equal the file's size, so a short read fails like a
        // missing file.
        juce::FileInputStream in (file);

        // An empty file is a state like any other: the plug-in must cope with it.
        if (! file.existsAsFile() || ! in.openedOk() || (juce::int64) in.readIntoMemoryBlock (data) != file.getSize())
        {
            printError ("cannot read " + file.getFullPathName());
            return ExitCode::usageOrLoadError;
        }

        states.emplace_back (file, std::move (data));
    }

    const auto plugin = loadFirstPositional (commandLine);

    if (plugin == nullptr)
        return ExitCode::usageOrLoadError;

    // Every file goes to the same instance in turn, as a DAW reloads presets into one plug-in,
    // so a file that must change nothing can be checked against the one before it.
    for (const auto& [file, data] : states)
    {
        // The size is cast to int because setStateInformation takes an int.
        plugin->getInstance().setStateInformation (data.getData(), (int) data.getSize());
        printLine ("loaded: " + file.getFullPathName() + " (" + juce::String ((juce::int64) data.getSize()) + " bytes)");
        printStateReport (*plugin);
    }

    return ExitCode::ok;
}
} // namespace tessarune::host
