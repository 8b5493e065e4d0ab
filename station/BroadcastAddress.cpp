/*
 * Finds the IPv4 broadcast address for an address by setting its host bits, and returns the null
 * address on failure. On Windows the prefix length comes from the matching adapter's unicast entry
 * and goes through fromPrefixLength; elsewhere JUCE answers.
 */
#include "BroadcastAddress.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <winsock2.h>
 #include <ws2tcpip.h>
 #include <iphlpapi.h>
#endif

namespace BroadcastAddress
{
juce::IPAddress fromPrefixLength (const juce::IPAddress& address, int prefixLength)
{
    if (address.isIPv6 || prefixLength < 0 || prefixLength > 32)
        return {};

    // Shifting a 32-bit value by 32 is undefined, so the mask is built in 64 bits.
    const auto hostBits = (juce::uint32) ((((juce::uint64) 1) << (32 - prefixLength)) - 1);
    const auto broadcast = ((juce::uint32) address.address[0] << 24 | (juce::uint32) address.address[1] << 16
                            | (juce::uint32) address.address[2] << 8 | (juce::uint32) address.address[3])
                           | hostBits;
    return juce::IPAddress ((juce::uint8) (broadcast >> 24), (juce::uint8) (broadcast >> 16),
                            (juce::uint8) (broadcast >> 8), (juce::uint8) broadcast);
}

#if JUCE_WINDOWS
juce::IPAddress forInterface (const juce::IPAddress& interfaceAddress)
{
    if (interfaceAddress.isIPv6)
        return {};

    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // A first guess of 16 KiB; on overflow the call writes the size it needs into size and the
    // loop allocates again, giving up after three attempts.
    ULONG size = 16 * 1024;
    juce::HeapBlock<char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;

    // The list may grow between the call that sizes it and the one that fills it.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt)
    {
        buffer.malloc (size);
        result = GetAdaptersAddresses (AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*> (buffer.getData()), &size);
    }

    if (result != NO_ERROR)
        return {};

    // The first IPv4 unicast entry equal to the address decides the answer.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*> (buffer.getData()); adapter != nullptr; adapter = adapter->Next)
    {
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next)
        {
            const auto* socketAddress = unicast->Address.lpSockaddr;

            if (socketAddress == nullptr || socketAddress->sa_family != AF_INET)
                continue;

            const auto* bytes = reinterpret_cast<const juce::uint8*> (&reinterpret_cast<const sockaddr_in*> (socketAddress)->sin_addr);

            if (juce::IPAddress (bytes[0], bytes[1], bytes[2], bytes[3]) == interfaceAddress)
                return fromPrefixLength (interfaceAddress, (int) unicast->OnLinkPrefixLength);
        }
    }

    return {};
}
#else
juce::IPAddress forInterface (const juce::IPAddress& interfaceAddress)
{
    return juce::IPAddress::getInterfaceBroadcastAddress (interfaceAddress);
}
#endif
} // namespace BroadcastAddress
