#pragma once

#include <juce_core/juce_core.h>

namespace tessarune::testbench
{
/** The private test subnet that scripts/in-test-netns.sh sets up. */
static constexpr const char* testSubnetPrefix = "10.77.0.";
static constexpr const char* testSubnetBroadcast = "10.77.0.255";

/** Lists every IPv4 interface address that lies outside loopback and the test subnet.
    Empty means this process runs inside the private test namespace. Any thread. */
juce::StringArray findInterfacesOutsideTestNetwork();

/** Prints a clear message to stderr and returns false if any interface lies outside
    loopback and the test subnet; programs that may send refuse to start then. */
bool checkHermeticNetwork (const juce::String& programName);
} // namespace tessarune::testbench
