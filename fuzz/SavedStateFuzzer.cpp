// Restoring any bytes as the plug-in's state: nothing may crash or hang, and afterwards every
// parameter lies in its range and every custom range is a finite number. Blocks that start
// with the state's header reach the XML parser; the seeds are real saved states.

#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
struct Instance
{
    // The message loop never runs here, so the instance never broadcasts.
    juce::ScopedJuceInitialiser_GUI juce;
    TessaruneAudioProcessor processor;
};

Instance& instance()
{
    static Instance shared;
    return shared;
}

void check (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& processor = instance().processor;
    processor.setStateInformation (data, (int) std::min (size, (std::size_t) std::numeric_limits<int>::max()));

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        check (value >= 0.0f && value <= 1.0f);
    }

    for (const auto& settings : processor.customParameterSettings)
    {
        check (std::isfinite ((double) settings.getProperty ("min")));
        check (std::isfinite ((double) settings.getProperty ("max")));
        settings.getProperty ("address").toString();
    }

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    check (saved.getSize() > 9);
    return 0;
}
