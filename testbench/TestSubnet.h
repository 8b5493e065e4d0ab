#pragma once

// Plain C++ with no JUCE, so that the liblo-based station simulator can include it too.

namespace tessarune::testbench::TestSubnet
{
/** The private subnet that scripts/in-test-netns.sh sets up: 10.77.0.0/24, this machine at
    10.77.0.1. The script's own `ip addr` line must agree with these. */
static constexpr unsigned int networkOctets[3] = { 10, 77, 0 };
static constexpr int prefixLength = 24;
static constexpr const char* prefix = "10.77.0.";
static constexpr const char* hostAddress = "10.77.0.1";
static constexpr const char* broadcastAddress = "10.77.0.255";
static constexpr const char* cidr = "10.77.0.0/24";

/** The subnet's network address as a host-order 32-bit number. */
static constexpr unsigned long networkAddress = ((unsigned long) networkOctets[0] << 24)
                                                | ((unsigned long) networkOctets[1] << 16)
                                                | ((unsigned long) networkOctets[2] << 8);
} // namespace tessarune::testbench::TestSubnet
