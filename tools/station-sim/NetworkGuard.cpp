/*
 * Checks this machine's IPv4 addresses against loopback and the test subnet: listIpv4Addresses
 * reads them with getifaddrs, isTestNetworkAddress compares one address by its network bits, and
 * findAddressesOutsideTestNetwork keeps those that fail that comparison.
 */
#include "NetworkGuard.h"

#include "testbench/TestSubnet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace tessarune::stationsim
{

std::vector<InterfaceAddress> listIpv4Addresses()
{
    std::vector<InterfaceAddress> addresses;
    ifaddrs* list = nullptr;

    // If getifaddrs fails, the list comes back empty.
    if (getifaddrs (&list) != 0)
        return addresses;

    for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // Entries without an address and non-IPv4 entries are skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;

        char text[INET_ADDRSTRLEN] = {};
        const auto* const inet = reinterpret_cast<const sockaddr_in*> (entry->ifa_addr);

        if (inet_ntop (AF_INET, &inet->sin_addr, text, sizeof (text)) != nullptr)
            addresses.push_back ({ entry->ifa_name != nullptr ? entry->ifa_name : "?", text });
    }

    freeifaddrs (list);
    return addresses;
}

bool isTestNetworkAddress (const std::string& dottedAddress)
{
    in_addr parsed {};

    if (inet_pton (AF_INET, dottedAddress.c_str(), &parsed) != 1)
        return false;

    namespace subnet = tessarune::testbench::TestSubnet;
    // The address is put in host order so shifts compare the leading bits: the top byte 127 is
    // loopback, and shifting out hostBits compares only the first prefixLength bits of the address
    // and of the subnet.
    const auto address = (unsigned long) ntohl (parsed.s_addr);
    const auto hostBits = 32 - subnet::prefixLength;
    return (address >> 24) == 127u || (address >> hostBits) == (subnet::networkAddress >> hostBits);
}

std::vector<InterfaceAddress> findAddressesOutsideTestNetwork()
{
    std::vector<InterfaceAddress> outside;

    for (const auto& address : listIpv4Addresses())
        if (! isTestNetworkAddress (address.address))
            outside.push_back (address);

    return outside;
}

} // namespace tessarune::stationsim
