#pragma once

#include "plugin/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace tessarune::soak
{
//==============================================================================
/** The plug-in's parameters as the soak drives them: their IDs and host order from the plug-in's
    own ParameterIds, their ranges read from the hosted plug-in itself. */
namespace SoakParameters
{
constexpr bool sameId (const char* a, const char* b)
{
    for (; *a != 0 && *a == *b; ++a, ++b)
    {
    }

    return *a == *b;
}

constexpr int hostIndexOf (const char* id)
{
    for (size_t i = 0; i < ParameterIds::all.size(); ++i)
        if (sameId (ParameterIds::all[i], id))
            return (int) i;

    return -1;
}

constexpr int count = (int) ParameterIds::all.size();
constexpr int muteIndex = hostIndexOf (ParameterIds::mute); // the one switch
constexpr int firstCustomIndex = hostIndexOf (ParameterIds::custom1);

/** The step the plug-in snaps its custom parameters to, which a VST3 host is not told of. */
constexpr double customStep = 0.01;

/** A parameter's range in its own units. */
struct Range
{
    double minimum = 0.0, maximum = 1.0;
};

using Ranges = std::array<Range, (size_t) count>;

/** Each parameter's range, in host order, as the plug-in itself writes its ends (as a DAW
        shows them). Message thread. */
Ranges readRanges (const std::array<juce::AudioProcessorParameter*, (size_t) count>& parameters);

/** The custom parameters' station addresses and ranges; a restore picks one of the two sets.
        Reversed ranges are among them on purpose. */
struct CustomSetting
{
    const char* address;
    double minimum, maximum;
};

constexpr CustomSetting customSets[2][ParameterIds::numCustom] {
    { { "/fx/send", 0.0, 10.0 }, { "/eq/low", -12.0, 12.0 }, { "/width", 100.0, 0.0 }, { "/delay/time", 0.0, 2000.0 }, { "/lfo/rate", 0.1, 20.0 }, { "/fx/mix", 0.0, 1.0 } },
    { { "/reverb/send", 10.0, 20.0 }, { "/eq/high", 12.0, -12.0 }, { "/spread", 0.0, 360.0 }, { "/send/2", -60.0, 12.0 }, { "/doppler", 0.0, 1.0 }, { "/air", 1.0, 5.0 } }
};
} // namespace SoakParameters
} // namespace tessarune::soak
