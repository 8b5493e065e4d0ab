/*
 * Passes audio through and keeps the plug-in's parameters in step with the station over OSC. A
 * change to a listened parameter reaches a ParameterForwarder, which converts it to the
 * parameter's range and, when a station and a target are both set, queues it for the sending
 * thread; that thread later builds the message through formatParameterMessage. Target and
 * custom-route changes are posted to the same thread as tasks, so they take effect in order with
 * the queued changes. currentTarget and customParameterSettings are shared with host threads under
 * modelLock, saving and restoring go through SavedState, and incoming station messages go to
 * StationMessageHandler.
 */
#include "PluginProcessor.h"

#include "editor/VorkMainGUI.h"
#include "station/StationProtocol.h"

#include <algorithm>

namespace
{
// The processor listens in this order; it unregisters in the same order.
constexpr std::array<const char*, 14> listenedParameterIds { ParameterIds::x, ParameterIds::y, ParameterIds::z,
                                                             ParameterIds::azim, ParameterIds::elev, ParameterIds::dist,
                                                             ParameterIds::gain, ParameterIds::mute,
                                                             ParameterIds::custom1, ParameterIds::custom2,
                                                             ParameterIds::custom3, ParameterIds::custom4,
                                                             ParameterIds::custom5, ParameterIds::custom6 };

// Adding +0.0f turns -0.0f into +0.0f, so a zero never reads "-0.0".
juce::String fixed (float value, int decimals)
{
    return juce::String (value + 0.0f, decimals);
}

juce::String gainText (float value, int)
{
    if (value <= -100.0f)
        return "-INF dB";

    // Values at or above zero get a plus sign: 3.5 gives "+3.50 dB", -6 gives "-6.00 dB" and 0
    // gives "+0.00 dB".
    return (value >= 0.0f ? "+" : "") + fixed (value, 2) + " dB";
}

juce::String angleText (float value, int)
{
    // CharPointer_UTF8 makes the suffix bytes read as UTF-8 rather than in the platform's narrow
    // encoding.
    return fixed (value, 1) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb0"));
}

juce::String metreText (float value, int)
{
    return fixed (value, 1) + " m";
}

// Builds a float parameter at version 1 of its ID, with a linear range, the name also used as its
// label, and toText for the text the host displays.
std::unique_ptr<AudioProcessorParameterOscFloat> makeFloat (const char* id,
                                                            const char* name,
                                                            float minimum,
                                                            float maximum,
                                                            float defaultValue,
                                                            std::function<juce::String (float, int)> toText)
{
    return std::make_unique<AudioProcessorParameterOscFloat> (juce::ParameterID { id, 1 },
                                                               name,
                                                               juce::NormalisableRange<float> (minimum, maximum),
                                                               defaultValue,
                                                               juce::AudioParameterFloatAttributes()
                                                                   .withLabel (name)
                                                                   .withStringFromValueFunction (std::move (toText)));
}

// The host order is the order of adding: gain, azimuth, elevation, distance, x, y, z, mute, then
// the six customs, which matches ParameterIds::all.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeFloat (ParameterIds::gain, "Gain", -60.0f, 12.0f, 0.0f, gainText),
                makeFloat (ParameterIds::azim, "Azimuth", -180.0f, 180.0f, 0.0f, angleText),
                makeFloat (ParameterIds::elev, "Elevation", -90.0f, 90.0f, 0.0f, angleText),
                makeFloat (ParameterIds::dist, "Distance", 0.1f, 100.0f, 1.0f, metreText),
                makeFloat (ParameterIds::x, "X", -100.0f, 100.0f, 0.0f, metreText),
                makeFloat (ParameterIds::y, "Y", -100.0f, 100.0f, 0.0f, metreText),
                makeFloat (ParameterIds::z, "Z", -100.0f, 100.0f, 0.0f, metreText),
                std::make_unique<AudioProcessorParameterOscBool> (juce::ParameterID { ParameterIds::mute, 1 }, "Mute", false));

    // Custom parameters span 0 to 1 with no text function; their outgoing range comes from the
    // custom routes instead.
    for (int i = 0; i < ParameterIds::numCustom; ++i)
        layout.add (std::make_unique<AudioProcessorParameterOscFloat> (juce::ParameterID { ParameterIds::custom[(size_t) i], 1 },
                                                                       "Custom " + juce::String (i + 1),
                                                                       0.0f,
                                                                       1.0f,
                                                                       0.0f));

    return layout;
}

// Looks each ID up in ParameterIds::all order, so entry i is the parameter at host index i, and an
// ID the state lacks leaves a nullptr.
std::array<juce::RangedAudioParameter*, HostNotifier::numParameters> parametersInHostOrder (juce::AudioProcessorValueTreeState& state)
{
    std::array<juce::RangedAudioParameter*, HostNotifier::numParameters> result {};

    for (size_t i = 0; i < result.size(); ++i)
        result[i] = state.getParameter (ParameterIds::all[i]);

    return result;
}
} // namespace

//==============================================================================
TessaruneAudioProcessor::TessaruneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), false)),
      stationIpAddress (juce::var (juce::String())),
      oscSendAndReceive (*this),
      parameters (*this, nullptr, "TessarunePluginParameters", createParameterLayout()),
      hostNotifier (*this, parametersInHostOrder (parameters), hostConnection),
      stationMessages (*this, hostNotifier)
{
    // One forwarder for each listened parameter that exists, each tagged with the station index
    // that StationMessageHandler gives for its ID.
    for (const auto* id : listenedParameterIds)
        if (auto* parameter = parameters.getParameter (id))
            forwarders.push_back (std::make_unique<ParameterForwarder> (*this, *parameter,
                                                                        StationMessageHandler::indexOfParameter (id)));

    // Every custom slot starts with an empty address, which makes messageFor send nothing for it,
    // and a range of 0 to 1.
    for (int i = 0; i < ParameterIds::numCustom; ++i)
    {
        auto& settings = customParameterSettings[(size_t) i];
        settings.setProperty ("id", juce::String (ParameterIds::custom[(size_t) i]));
        settings.setProperty ("address", juce::String());
        settings.setProperty ("min", 0.0);
        settings.setProperty ("max", 1.0);
    }
}

TessaruneAudioProcessor::~TessaruneAudioProcessor()
{
    // No change may reach the sender once it is shut down.
    forwarders.clear();
    oscSendAndReceive.shutdown();
}

//==============================================================================
const juce::String TessaruneAudioProcessor::getName() const { return "TESSARUNE"; }
void TessaruneAudioProcessor::prepareToPlay (double, int) {}
void TessaruneAudioProcessor::releaseResources() {}

void TessaruneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Both the normal and the bypassed block give the notifier its turn, so station values still
    // reach the host while the plug-in is bypassed.
    hostNotifier.processPendingValues();
    clearOutputOnlyChannels (buffer);
}

void TessaruneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    hostNotifier.processPendingValues();
    clearOutputOnlyChannels (buffer);
}

// Clears from the first channel past the inputs up to the smaller of the output count and the
// buffer's channel count: with 2 inputs and 2 outputs nothing is cleared.
void TessaruneAudioProcessor::clearOutputOnlyChannels (juce::AudioBuffer<float>& buffer) const noexcept
{
    // JUCE 7.0.5: the VST3 wrapper hands output channels that have no input as uninitialised
    // scratch memory; left alone, they would reach the host as noise.
    for (auto channel = getTotalNumInputChannels(); channel < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double TessaruneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TessaruneAudioProcessor::acceptsMidi() const { return false; }
bool TessaruneAudioProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* TessaruneAudioProcessor::createEditor()
{
    // The host asks for a window on its UI thread; some hosts offer their run loop only now.
    hostNotifier.lookForHostRunLoop();
    // The editor gets the processor and the parameter state; the host owns the returned window and
    // deletes it.
    return new VorkMainGUI (*this, parameters);
}

bool TessaruneAudioProcessor::hasEditor() const { return true; }
int TessaruneAudioProcessor::getNumPrograms() { return 0; }
int TessaruneAudioProcessor::getCurrentProgram() { return 0; }
void TessaruneAudioProcessor::setCurrentProgram (int) {}
const juce::String TessaruneAudioProcessor::getProgramName (int) { return {}; }
void TessaruneAudioProcessor::changeProgramName (int, const juce::String&) {}

void TessaruneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // SavedState writes the parameter tree and adds the target and the custom settings, read under
    // modelLock.
    savedState.write (destData);
}

void TessaruneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // SavedState restores the parameters and, under modelLock, the target and the custom settings,
    // then hands the routes to the sender through customParameterSettingsChanged.
    savedState.restore (data, sizeInBytes);
}

//==============================================================================
void TessaruneAudioProcessor::setCurrentTarget (const juce::String& name, const juce::String& oscPrefix)
{
    {
        // Only the texts need the lock; the flags below are atomics, and the sender's own copy of
        // the prefix changes later, in the posted task.
        const juce::ScopedLock lock (modelLock);
        currentTarget.setProperty ("name", name);
        currentTarget.setProperty ("oscPrefix", oscPrefix);
    }

    // A target has a position when its prefix starts with any of the protocol's positioned
    // prefixes.
    targetHasPosition = std::any_of (StationProtocol::positionedTargetPrefixes.begin(), StationProtocol::positionedTargetPrefixes.end(),
                                     [&oscPrefix] (const char* prefix) { return oscPrefix.startsWith (prefix); });
    // An empty prefix clears the target, which stops forwardParameterChange from queueing
    // anything.
    hasTarget = oscPrefix.isNotEmpty();

    // One task, so a switch takes one place in the stream: announce, then switch the sending
    // side's prefix, after every parameter change made before this call and before any after.
    oscSendAndReceive.postToSender ([this, oscPrefix] (StationSender::Link& link) {
        link.sendLinked (StationProtocol::target, juce::OSCArgument (oscPrefix));
        // oscPrefix is captured by copy, since the task runs later on the sending thread.
        outgoing.setTargetPrefix (oscPrefix);
        link.newRoutes();
    });
}

juce::String TessaruneAudioProcessor::getCurrentTargetOscPrefix() const
{
    const juce::ScopedLock lock (modelLock);
    // A target never chosen has no properties and reads as empty text.
    return currentTarget.hasProperty ("oscPrefix") ? currentTarget.getProperty ("oscPrefix").toString() : juce::String();
}

juce::String TessaruneAudioProcessor::getCurrentTargetName() const
{
    const juce::ScopedLock lock (modelLock);
    return currentTarget.hasProperty ("name") ? currentTarget.getProperty ("name").toString() : juce::String();
}

bool TessaruneAudioProcessor::isConnectedAndTargeted() const noexcept
{
    // Both flags change together with the texts they stand for, on the threads that write them.
    return stationLinked.load() && hasTarget.load();
}

void TessaruneAudioProcessor::setStationIpAddress (const juce::String& address)
{
    JUCE_ASSERT_MESSAGE_THREAD
    stationLinked = address.isNotEmpty();
    stationIpAddress = address;
}

void TessaruneAudioProcessor::customParameterSettingsChanged()
{
    // Copies the settings into plain routes under the lock, so the sending thread never reads the
    // shared DynamicObjects.
    std::array<OutgoingParameterMessages::CustomRoute, ParameterIds::numCustom> routes;

    {
        const juce::ScopedLock lock (modelLock);

        for (size_t i = 0; i < routes.size(); ++i)
        {
            const auto& settings = customParameterSettings[i];
            routes[i] = { settings.getProperty ("address").toString(),
                          (double) settings.getProperty ("min"),
                          (double) settings.getProperty ("max") };
        }
    }

    // Routes go over by copy in a posted task, so changes queued before this call are still sent
    // with the old routes.
    oscSendAndReceive.postToSender ([this, routes] (StationSender::Link& link)
    {
        outgoing.setCustomRoutes (routes);
        link.newRoutes();
    });
}

std::optional<juce::OSCMessage> TessaruneAudioProcessor::formatParameterMessage (int parameterIndex, float value) const
{
    // Reads outgoing without a lock: it is changed only by tasks that run on the sending thread
    // that calls this.
    return outgoing.messageFor (parameterIndex, value);
}

//==============================================================================
TessaruneAudioProcessor::ParameterForwarder::ParameterForwarder (TessaruneAudioProcessor& o, juce::RangedAudioParameter& p,
                                                                  int i)
    : owner (o), parameter (p), index (i)
{
    // Registered for the forwarder's whole life and removed in its destructor, so no callback
    // reaches a destroyed forwarder.
    parameter.addListener (this);
}

TessaruneAudioProcessor::ParameterForwarder::~ParameterForwarder()
{
    parameter.removeListener (this);
}

void TessaruneAudioProcessor::ParameterForwarder::parameterValueChanged (int, float normalisedValue)
{
    // The host reports a value from 0 to 1, and convertFrom0to1 turns it back into the parameter's
    // range: 0.5 on Azimuth becomes 0.
    owner.forwardParameterChange (index, parameter.convertFrom0to1 (normalisedValue));
}

void TessaruneAudioProcessor::forwardParameterChange (int index, float value) noexcept
{
    // Any thread, the host's audio thread included: two atomic loads and a lock-free push.
    // The sending thread builds and sends the message.
    if (isConnectedAndTargeted())
        oscSendAndReceive.queueParameterChange (index, value);
}

//==============================================================================
void TessaruneAudioProcessor::oscMessageReceived (const juce::OSCMessage& message)
{
    stationMessages.handle (message);
}

void TessaruneAudioProcessor::setIComponentHandler (Steinberg::FUnknown* handler)
{
    // hostConnection keeps the VST3 handler that the notifier uses to reach the host.
    hostConnection.setComponentHandler (handler);
}

void TessaruneAudioProcessor::setIHostApplication (Steinberg::FUnknown* context)
{
    // The host's context also goes to hostConnection.
    hostConnection.setHostApplication (context);
}

void TessaruneAudioProcessor::addListener (juce::AudioProcessorListener* listener)
{
    // Registers with JUCE first and tells hostConnection second; removal below runs in the reverse
    // order.
    juce::AudioProcessor::addListener (listener);
    hostConnection.processorListenerChanged (listener, true);
}

void TessaruneAudioProcessor::removeListener (juce::AudioProcessorListener* listener)
{
    hostConnection.processorListenerChanged (listener, false);
    juce::AudioProcessor::removeListener (listener);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host takes ownership of the returned instance.
    return new TessaruneAudioProcessor();
}
