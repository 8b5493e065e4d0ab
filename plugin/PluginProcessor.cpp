#include "PluginProcessor.h"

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

    return (value >= 0.0f ? "+" : "") + fixed (value, 2) + " dB";
}

juce::String angleText (float value, int)
{
    return fixed (value, 1) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb0"));
}

juce::String metreText (float value, int)
{
    return fixed (value, 1) + " m";
}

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

    for (int i = 0; i < ParameterIds::numCustom; ++i)
        layout.add (std::make_unique<AudioProcessorParameterOscFloat> (juce::ParameterID { ParameterIds::custom[(size_t) i], 1 },
                                                                       "Custom " + juce::String (i + 1),
                                                                       0.0f,
                                                                       1.0f,
                                                                       0.0f));

    return layout;
}
} // namespace

//==============================================================================
TessaruneAudioProcessor::TessaruneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), false)),
      stationIpAddress (juce::var (juce::String())),
      parameters (*this, nullptr, "TessarunePluginParameters", createParameterLayout())
{
    for (const auto* id : listenedParameterIds)
        parameters.addParameterListener (id, this);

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
    for (const auto* id : listenedParameterIds)
        parameters.removeParameterListener (id, this);
}

//==============================================================================
const juce::String TessaruneAudioProcessor::getName() const { return "TESSARUNE"; }
void TessaruneAudioProcessor::prepareToPlay (double, int) {}
void TessaruneAudioProcessor::releaseResources() {}
void TessaruneAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void TessaruneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
double TessaruneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TessaruneAudioProcessor::acceptsMidi() const { return false; }
bool TessaruneAudioProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* TessaruneAudioProcessor::createEditor() { return nullptr; }
bool TessaruneAudioProcessor::hasEditor() const { return false; }
int TessaruneAudioProcessor::getNumPrograms() { return 0; }
int TessaruneAudioProcessor::getCurrentProgram() { return 0; }
void TessaruneAudioProcessor::setCurrentProgram (int) {}
const juce::String TessaruneAudioProcessor::getProgramName (int) { return {}; }
void TessaruneAudioProcessor::changeProgramName (int, const juce::String&) {}
void TessaruneAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void TessaruneAudioProcessor::setStateInformation (const void*, int) {}

//==============================================================================
void TessaruneAudioProcessor::parameterChanged (const juce::String&, float) {}
void TessaruneAudioProcessor::oscMessageReceived (const juce::OSCMessage&) {}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TessaruneAudioProcessor();
}
