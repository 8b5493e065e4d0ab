// Station messages of any shape for the chosen target: the handler must never crash, and
// every parameter stays within its range. The input is decoded as a datagram; a message whose
// address is not under the target gets the target's prefix put in front, so most inputs reach
// the handler's inner steps.

#include "plugin/PluginProcessor.h"
#include "station/OSCReceiverWithRemoteIP.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
struct Instance
{
    Instance()
    {
        // Linked as far as the handler can tell; the sending side never linked, so nothing is
        // sent, and the message loop never runs, so nothing is broadcast.
        processor.setStationIpAddress ("10.77.0.9");
        processor.setCurrentTarget ("Fuzz", "/track/3");
        processor.customParameterSettings[0].setProperty ("address", "/fx/a");
        processor.customParameterSettings[1].setProperty ("address", "/fx/b");
        processor.customParameterSettings[1].setProperty ("min", 5.0);
        processor.customParameterSettings[1].setProperty ("max", 5.0);
        processor.customParameterSettings[2].setProperty ("address", "");
        processor.customParameterSettings[3].setProperty ("address", "/fx/d");
        processor.customParameterSettings[3].setProperty ("min", 20.0);
        processor.customParameterSettings[3].setProperty ("max", -20.0);
        processor.customParameterSettingsChanged();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    TessaruneAudioProcessor processor;
};

Instance& instance()
{
    static Instance shared;
    return shared;
}

void deliver (TessaruneAudioProcessor& processor, const juce::OSCBundle::Element& element)
{
    if (element.isBundle())
    {
        for (const auto& inner : element.getBundle())
            deliver (processor, inner);

        return;
    }

    auto message = element.getMessage();
    const auto address = message.getAddressPattern().toString();

    if (! address.startsWith ("/track/3") && address != "/targetList")
        message.setAddressPattern (juce::OSCAddressPattern ("/track/3" + address));

    processor.oscMessageReceived (message);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& processor = instance().processor;

    try
    {
        OSCInputStream input (data, size);
        deliver (processor, input.readElementWithKnownSize (size));
    }
    catch (const juce::OSCFormatError&)
    {
        return 0;
    }

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();

        if (! (value >= 0.0f && value <= 1.0f))
            std::abort();
    }

    return 0;
}
