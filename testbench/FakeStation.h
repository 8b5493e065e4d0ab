#pragma once

#include <juce_osc/juce_osc.h>

#include <functional>
#include <vector>

namespace tessarune::testbench
{
/** One datagram that a FakeStation received. */
struct ReceivedMessage
{
    juce::OSCMessage message;
    juce::String senderAddress;
    int senderPort = 0;
    juce::uint32 receivedAtMs = 0;

    juce::String address() const { return message.getAddressPattern().toString(); }
};

//==============================================================================
/** A scripted station end for tests: a UDP socket bound to a chosen local address and port,
    which collects the OSC messages sent to it and sends replies from that same socket.
    Message thread only; poll() is cheap enough to call from a message-loop condition. */
class FakeStation
{
public:
    /** Binds to localAddress:port; an empty address binds to every local address. */
    explicit FakeStation (const juce::String& localAddress, int port = 29176);

    bool isBound() const { return socket.getBoundPort() > 0; }

    /** Reads every datagram waiting on the socket; undecodable ones are counted, not kept. */
    void poll();

    /** Polls, then returns every message received so far whose address equals the given text. */
    std::vector<ReceivedMessage> messagesTo (const juce::String& address);

    /** Polls, then returns everything received so far. */
    const std::vector<ReceivedMessage>& all();

    void clear() { received.clear(); }

    /** Sends a message from this station's socket to the given address and port. */
    void send (const juce::String& toAddress, int toPort, const juce::OSCMessage& message);
    /** Sends a bundle from this station's socket. */
    void send (const juce::String& toAddress, int toPort, const juce::OSCBundle& bundle);

    int undecodableCount = 0;

    /** Loses what it returns true for, as a lossy network or a full socket would, at the moment
        the message is read. */
    std::function<bool (const juce::OSCMessage&)> loses;

private:
    juce::DatagramSocket socket { true };
    juce::OSCSender sender;
    std::vector<ReceivedMessage> received;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FakeStation)
};
} // namespace tessarune::testbench
