#pragma once

#include <string>
#include <vector>

namespace tessarune::stationsim
{

//==============================================================================
/** One IPv4 address of this machine, as dotted text with its interface name. */
struct InterfaceAddress
{
    std::string interfaceName;
    std::string address;
};

/** Lists this machine's IPv4 interface addresses. */
std::vector<InterfaceAddress> listIpv4Addresses();

/** True for 127.0.0.0/8 and the private test subnet (testbench/TestSubnet.h). */
bool isTestNetworkAddress (const std::string& dottedAddress);

/** Returns the addresses that lie outside the test network; empty means it is safe to answer. */
std::vector<InterfaceAddress> findAddressesOutsideTestNetwork();

} // namespace tessarune::stationsim
