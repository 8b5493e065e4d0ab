/*
 * Maps a host parameter index and its plain value to an OSC message under the current target
 * prefix, or to nothing when that cannot be done.
 */
#include "OutgoingParameterMessages.h"

namespace
{
constexpr int firstCustomIndex = 8;

// juce::OSCAddress drops trailing slashes and rejects what is not valid OSC.
juce::OSCAddressPattern toPattern (const juce::String& address)
{
    return juce::OSCAddressPattern (juce::OSCAddress (address).toString());
}
} // namespace

std::optional<juce::OSCMessage> OutgoingParameterMessages::messageFor (int parameterIndex, float value) const
{
    // The custom routes are indexed from firstCustomIndex, so the build fails if the host order
    // moves custom1.
    static_assert (ParameterIds::all[firstCustomIndex] == ParameterIds::custom1);

    if (targetPrefix.isEmpty() || ! juce::isPositiveAndBelow (parameterIndex, (int) ParameterIds::all.size()))
        return std::nullopt;

    const juce::String id (ParameterIds::all[(size_t) parameterIndex]);

    try
    {
        if (id == ParameterIds::mute)
            return juce::OSCMessage (toPattern (targetPrefix + "/" + id), (juce::int32) (value == 1.0f ? 1 : 0));

        if (parameterIndex >= firstCustomIndex)
        {
            const auto& route = customRoutes[(size_t) (parameterIndex - firstCustomIndex)];

            if (route.address.isEmpty())
                return std::nullopt;

            // Scales a custom value from 0 to 1 into the route's range: min 20, max 80 and value
            // 0.25 give 20 + 60 × 0.25 = 35.
            const auto mapped = (float) (route.min + (route.max - route.min) * (double) value);
            return juce::OSCMessage (toPattern (targetPrefix + route.address), mapped);
        }

        return juce::OSCMessage (toPattern (targetPrefix + "/" + id), value);
    }
    catch (const juce::OSCException&)
    {
        return std::nullopt;
    }
}
