/*
 * Gathers what the scaling cases share: the plug-in found in a VST3 bundle, instances prepared at
 * the bench's rate and block size, this program rerun as a child whose output lines are collected,
 * and the builds to compare. CaseProcess relies on its members' order: SIGPIPE is ignored first,
 * then JUCE is initialised, then the format finds the plug-in.
 */
#include "CaseSupport.h"

#include <csignal>
#include <cstdio>

namespace tessarune::bench
{
std::unique_ptr<juce::AudioPluginInstance> createPreparedInstance (juce::VST3PluginFormat& format,
                                                                   const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

    if (instance == nullptr)
    {
        std::fprintf (stderr, "cannot create an instance: %s\n", error.toRawUTF8());
        return nullptr;
    }

    // Only the first input and output buses are set to stereo; any others keep the layout the
    // plug-in reported.
    auto layout = instance->getBusesLayout();

    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    instance->setBusesLayout (layout);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

std::unique_ptr<juce::PluginDescription> findPlugin (juce::VST3PluginFormat& format, const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        std::fprintf (stderr, "no plug-in in %s\n", bundle.getFullPathName().toRawUTF8());
        return nullptr;
    }

    // A bundle that holds several types yields only its first.
    return std::make_unique<juce::PluginDescription> (*types.getFirst());
}

juce::StringArray runSelf (const juce::StringArray& arguments)
{
    juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() };
    command.addArray (arguments);
    juce::ChildProcess child;

    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};

    // Output is read to its end before the wait, so the child never stalls on a full pipe; its
    // stderr lines come mixed in with stdout.
    auto output = juce::StringArray::fromLines (child.readAllProcessOutput());
    child.waitForProcessToFinish (-1);
    return output;
}

std::vector<std::pair<juce::String, juce::String>> buildsToCompare (const juce::String& beforeBundle)
{
    std::vector<std::pair<juce::String, juce::String>> builds;

    if (beforeBundle.isNotEmpty())
        builds.emplace_back ("before", beforeBundle);

    builds.emplace_back ("after", TESSARUNE_VST3_BUNDLE);
    return builds;
}

CaseProcess::BrokenPipesIgnored::BrokenPipesIgnored()
{
    std::signal (SIGPIPE, SIG_IGN);
}

// format is declared before description, so it already exists when findPlugin uses it here.
CaseProcess::CaseProcess (const juce::File& bundle) : description (findPlugin (format, bundle))
{
}
} // namespace tessarune::bench
