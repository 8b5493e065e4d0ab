/*
 * Wraps one VST3 instance loaded through JUCE's hosting: load checks the bundle, takes its first
 * plug-in class and creates the instance, and the constructor records each bus as loaded. Callers
 * apply a layout, then prepare, process blocks and release; the destructor releases before the
 * instance goes. Parameters are matched between the plug-in's string IDs and the numbers a VST3
 * host sees by deriving each known ID's number and comparing.
 */
#include "HostedPlugin.h"

#include "host/JuceInternals.h"
#include "plugin/ParameterIds.h"

#include <cmath>
#include <utility>

namespace tessarune::testbench
{
namespace
{
// JUCE 7.0.5: the bypass that the wrapper adds on its own keeps the fixed number 'byps' for old
// projects.
constexpr const char* wrapperBypassId = "byps";
// The wrapper's bypass keeps this fixed number rather than one derived from its ID, so it is
// special-cased.
constexpr juce::uint32 wrapperBypassNumber = 0x62797073u;

// A VST3 host sees only numbers; the host recognises the plug-in's IDs by deriving their numbers
// as the wrapper does.
juce::uint32 getVst3NumberForId (const juce::String& id)
{
    if (id == wrapperBypassId)
        return wrapperBypassNumber;

    return JuceInternals::vst3ParameterIdFor (id);
}

const juce::StringArray& getKnownParameterIds()
{
    // Built once: the plug-in's IDs, then the wrapper's bypass; getParameterId takes the first
    // match in this order.
    static const auto ids = [] {
        juce::StringArray result;

        for (const auto* id : ParameterIds::all)
            result.add (id);

        result.add (wrapperBypassId);
        return result;
    }();

    return ids;
}

constexpr double loadSampleRate = 48000.0;
constexpr int loadBlockSize = 512;
} // namespace

//==============================================================================
std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, juce::String& error)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto format = std::make_unique<juce::VST3PluginFormat>();
    const auto path = bundle.getFullPathName();

    if (! format->fileMightContainThisPluginType (path))
    {
        error = "not a VST3 bundle: " + path;
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, path);

    if (types.isEmpty())
    {
        error = "no plug-in class found in " + path;
        return nullptr;
    }

    juce::String loadError;
    auto instance = format->createInstanceFromDescription (*types.getFirst(), loadSampleRate, loadBlockSize, loadError);

    if (instance == nullptr)
    {
        error = "cannot create an instance from " + path + (loadError.isNotEmpty() ? ": " + loadError : juce::String());
        return nullptr;
    }

    // The description is copied, as types owns it and goes away here; the format moves in with the
    // instance and, as the first member, is destroyed after it.
    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (format), *types.getFirst(), std::move (instance)));
}

HostedPlugin::HostedPlugin (std::unique_ptr<juce::VST3PluginFormat> formatToUse,
                            const juce::PluginDescription& descriptionToUse,
                            std::unique_ptr<juce::AudioPluginInstance> instanceToUse)
    : format (std::move (formatToUse)),
      description (descriptionToUse),
      instance (std::move (instanceToUse))
{
    for (const auto isInput : { true, false })
    {
        for (int i = 0; i < instance->getBusCount (isInput); ++i)
        {
            const auto* bus = instance->getBus (isInput, i);
            // enabled is read here, so it records the state before any applyLayout call.
            busesAsLoaded.push_back ({ isInput, i, bus->getName(), bus->getDefaultLayout(),
                                       bus->isEnabledByDefault(), bus->isEnabled() });
        }
    }
}

HostedPlugin::~HostedPlugin()
{
    JUCE_ASSERT_MESSAGE_THREAD
    release();
    instance.reset();
}

//==============================================================================
bool HostedPlugin::applyLayout (const NamedLayout& layout)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (instance->getBusCount (true) == 0 || instance->getBusCount (false) == 0)
        return false;

    // Starting from the current layout keeps the bus counts; a plug-in lacking an input or an
    // output bus was refused above.
    auto requested = instance->getBusesLayout();

    for (const auto isInput : { true, false })
    {
        auto& sets = isInput ? requested.inputBuses : requested.outputBuses;

        // Only bus 0 of each direction takes the named set; every further bus gets its declared
        // default.
        for (int i = 0; i < sets.size(); ++i)
            sets.getReference (i) = i > 0 ? instance->getBus (isInput, i)->getDefaultLayout()
                                          : (isInput ? layout.input : layout.output);
    }

    // The layout is read back, so a plug-in that accepts but ends on other sets also counts as
    // refusing.
    return instance->setBusesLayout (requested) && instance->getBusesLayout() == requested;
}

void HostedPlugin::prepare (double sampleRate, int maximumBlockSize)
{
    JUCE_ASSERT_MESSAGE_THREAD
    midi.ensureSize (1024);
    instance->prepareToPlay (sampleRate, maximumBlockSize);
    prepared = true;
}

// exchange clears the flag and returns its old value, so a second call, such as the destructor's
// after an explicit release, does nothing.
void HostedPlugin::release()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (std::exchange (prepared, false))
        instance->releaseResources();
}

void HostedPlugin::process (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    jassert (prepared);
    // No MIDI goes in; whatever the plug-in left in the buffer last block is dropped.
    midi.clear();

    if (bypassed)
        instance->processBlockBypassed (buffer, midi);
    else
        instance->processBlock (buffer, midi);
}

//==============================================================================
const juce::Array<juce::AudioProcessorParameter*>& HostedPlugin::getParameters() const
{
    return instance->getParameters();
}

juce::uint32 HostedPlugin::getVst3ParameterNumber (const juce::AudioProcessorParameter& parameter)
{
    // A hosted parameter's ID text holds its VST3 number; any other parameter gives 0.
    if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return (juce::uint32) hosted->getParameterID().getLargeIntValue();

    return 0;
}

double HostedPlugin::ownValueOf (const juce::AudioProcessorParameter& parameter, float normalised)
{
    const auto text = parameter.getText (normalised, 1024);
    // Example: "-6.0 dB" gives -6.0 from its leading number; a switch showing "On" at 1.0 has no
    // digit, so 1.0 is rounded to 1.
    return text.containsAnyOf ("0123456789") ? text.getDoubleValue() : (double) std::round (normalised);
}

juce::String HostedPlugin::getParameterId (const juce::AudioProcessorParameter& parameter) const
{
    const auto number = getVst3ParameterNumber (parameter);

    for (const auto& id : getKnownParameterIds())
        if (getVst3NumberForId (id) == number)
            return id;

    return "vst:" + juce::String (number);
}

juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& id) const
{
    // "vst:" IDs are read back as numbers, so any ID that getParameterId returns finds that
    // parameter again.
    const auto number = id.startsWith ("vst:") ? (juce::uint32) id.substring (4).getLargeIntValue()
                                               : getVst3NumberForId (id);

    for (auto* parameter : getParameters())
        if (getVst3ParameterNumber (*parameter) == number)
            return parameter;

    return nullptr;
}

bool HostedPlugin::isBypassParameter (const juce::AudioProcessorParameter& parameter) const
{
    return instance->getBypassParameter() == &parameter;
}
} // namespace tessarune::testbench
