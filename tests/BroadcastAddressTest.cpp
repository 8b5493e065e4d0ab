#include "station/BroadcastAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The Windows build finds each interface's broadcast address from its IPv4 address and prefix
// length; that calculation is the same code on Linux, so it is proven here.
namespace
{
struct PrefixCase
{
    const char* address;
    int prefixLength;
    const char* broadcast;
};

std::ostream& operator<< (std::ostream& os, const PrefixCase& c)
{
    return os << c.address << "/" << c.prefixLength;
}

class BroadcastAddressFromPrefix : public ::testing::TestWithParam<PrefixCase>
{
};

TEST_P (BroadcastAddressFromPrefix, SetsEveryHostBitOfTheNetwork)
{
    const auto& c = GetParam();
    EXPECT_EQ (BroadcastAddress::fromPrefixLength (juce::IPAddress (c.address), c.prefixLength).toString(), c.broadcast);
}

INSTANTIATE_TEST_SUITE_P (
    Ipv4,
    BroadcastAddressFromPrefix,
    ::testing::Values (
        PrefixCase { "10.77.0.1", 24, "10.77.0.255" },          // the test subnet
        PrefixCase { "192.168.1.77", 24, "192.168.1.255" },
        PrefixCase { "192.168.1.77", 16, "192.168.255.255" },
        PrefixCase { "172.16.5.4", 20, "172.16.15.255" },       // a boundary inside a byte
        PrefixCase { "172.16.21.4", 20, "172.16.31.255" },
        PrefixCase { "10.1.2.3", 8, "10.255.255.255" },
        PrefixCase { "127.0.0.1", 8, "127.255.255.255" },
        PrefixCase { "169.254.10.20", 16, "169.254.255.255" },  // link-local, as Windows assigns it
        PrefixCase { "192.168.1.130", 25, "192.168.1.255" },
        PrefixCase { "192.168.1.100", 25, "192.168.1.127" },
        PrefixCase { "10.0.0.4", 30, "10.0.0.7" },
        PrefixCase { "10.0.0.4", 31, "10.0.0.5" },
        PrefixCase { "10.0.0.4", 32, "10.0.0.4" },              // a host route: only the address itself
        PrefixCase { "10.77.0.1", 0, "255.255.255.255" },
        PrefixCase { "10.77.0.255", 24, "10.77.0.255" },
        PrefixCase { "10.77.0.1", 33, "0.0.0.0" },              // out of range: no broadcast address
        PrefixCase { "10.77.0.1", -1, "0.0.0.0" }),
    [] (const ::testing::TestParamInfo<PrefixCase>& testCase)
    {
        return juce::String (testCase.param.address).replaceCharacter ('.', '_').toStdString() + "_"
               + (testCase.param.prefixLength < 0 ? std::string ("minus") : std::string()) + std::to_string (std::abs (testCase.param.prefixLength));
    });

TEST (BroadcastAddressFromPrefixIpv6, HasNone)
{
    EXPECT_TRUE (BroadcastAddress::fromPrefixLength (juce::IPAddress ("fe80::1"), 64).isNull());
}

// On Linux the interface's own broadcast address stands, as JUCE reports it.
TEST (BroadcastAddressForInterface, IsTheTestSubnetsForItsAddress)
{
    EXPECT_EQ (BroadcastAddress::forInterface (juce::IPAddress ("10.77.0.1")).toString(), "10.77.0.255");
}
} // namespace
