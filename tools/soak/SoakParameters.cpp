/*
 * Builds each parameter's range, in host order, from HostedPlugin::ownValueOf at the normalised
 * ends 0 and 1, so a reversed parameter keeps minimum above maximum.
 */
#include "SoakParameters.h"

#include "testbench/HostedPlugin.h"

namespace tessarune::soak::SoakParameters
{
Ranges readRanges (const std::array<juce::AudioProcessorParameter*, (size_t) count>& parameters)
{
    Ranges ranges;

    for (size_t p = 0; p < ranges.size(); ++p)
        ranges[p] = { testbench::HostedPlugin::ownValueOf (*parameters[p], 0.0f),
                      testbench::HostedPlugin::ownValueOf (*parameters[p], 1.0f) };

    return ranges;
}
} // namespace tessarune::soak::SoakParameters
