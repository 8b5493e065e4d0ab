#pragma once

#include "plugin/ParameterIds.h"

#include <juce_osc/juce_osc.h>

#include <array>
#include <optional>

//==============================================================================
/** Turns a parameter change into the station message for the current target: its own copy
    of the target prefix and the custom routes, so that the thread that sends never reads
    state that another thread writes. Used by one thread at a time. */
class OutgoingParameterMessages
{
public:
    struct CustomRoute
    {
        juce::String address;
        double min = 0.0;
        double max = 1.0;
    };

    void setTargetPrefix (const juce::String& prefix) { targetPrefix = prefix; }
    void setCustomRoutes (const std::array<CustomRoute, ParameterIds::numCustom>& routes) { customRoutes = routes; }

    /** The message for a change of the parameter at this host index, its address without the
        plug-in prefix; nothing when no target is set, the custom address is empty, or the
        address would not be valid OSC. */
    std::optional<juce::OSCMessage> messageFor (int parameterIndex, float value) const;

private:
    juce::String targetPrefix;
    std::array<CustomRoute, ParameterIds::numCustom> customRoutes;
};
