/*
 * Lists the machine's IPv4 addresses that are neither loopback nor in the test subnet, and lets a
 * program refuse to start, with that list on stderr, when any exist.
 */
#include "HermeticNetwork.h"

#include <iostream>

namespace tessarune::testbench
{
juce::StringArray findInterfacesOutsideTestNetwork()
{
    juce::StringArray outside;

    for (const auto& address : juce::IPAddress::getAllAddresses (false))
    {
        const auto text = address.toString();

        // A text prefix test: any 127.x address counts as loopback, and an address seen on several
        // interfaces is listed once.
        if (! text.startsWith ("127.") && ! text.startsWith (TestSubnet::prefix))
            outside.addIfNotAlreadyThere (text);
    }

    return outside;
}

bool checkHermeticNetwork (const juce::String& programName)
{
    const auto outside = findInterfacesOutsideTestNetwork();

    if (outside.isEmpty())
        return true;

    std::cerr << programName << ": refusing to start: this machine has IPv4 interfaces outside loopback and "
              << TestSubnet::cidr << " (" << outside.joinIntoString (", ")
              << "). Run it through scripts/in-test-netns.sh so that nothing can reach a real network."
              << std::endl;
    return false;
}
} // namespace tessarune::testbench
