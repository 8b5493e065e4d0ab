#pragma once

#include "testbench/TestSubnet.h"

#include <juce_core/juce_core.h>

namespace tessarune::testbench
{
/** Lists every IPv4 interface address that lies outside loopback and the test subnet.
    Empty means this process runs inside the private test namespace. Any thread. */
juce::StringArray findInterfacesOutsideTestNetwork();

/** Prints a clear message to stderr and returns false if any interface lies outside
    loopback and the test subnet; programs that may send refuse to start then. */
bool checkHermeticNetwork (const juce::String& programName);
} // namespace tessarune::testbench
