#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Where discovery sends "/plugin/connect" for one of the machine's IPv4 addresses. */
namespace BroadcastAddress
{
/** Any thread: the broadcast address of the IPv4 network of the address with that prefix length,
    i.e. the address with every host bit set. The null address (0.0.0.0) for an IPv6 address or a
    prefix length outside 0 to 32. */
juce::IPAddress fromPrefixLength (const juce::IPAddress& address, int prefixLength);

/** Any thread: the broadcast address of the interface that has this IPv4 address, or the null
    address when none has it or it has none. On Linux it is JUCE's answer. JUCE 7.0.5: on
    Windows it always answers with the null address, so there it comes from the adapter's
    prefix length. */
juce::IPAddress forInterface (const juce::IPAddress& interfaceAddress);
} // namespace BroadcastAddress
