/*
 * Binds one UDP socket, drains it on demand, decodes each datagram as OSC and keeps each message
 * with its sender and arrival time; replies leave through an OSCSender connected to that same
 * socket, so they come from the bound port. messagesTo and all poll first, so callers see
 * everything that arrived up to that call. The loses filter runs as each message is read, so a
 * lost message never enters the list.
 */
#include "FakeStation.h"

#include "station/OSCReceiverWithRemoteIP.h"

#include <sys/socket.h>

namespace tessarune::testbench
{
FakeStation::FakeStation (const juce::String& localAddress, int port)
{
    // Set before bindToPort, as reuse applies only to a socket that is not yet bound.
    socket.setEnablePortReuse (true);

    // A roomy receive buffer, so that a slow (sanitized) run which reads late drops nothing
    // that a test then misses. Forcing the size needs root, which the test namespace has.
    const int bufferBytes = 8 * 1024 * 1024;

    // SO_RCVBUFFORCE passes the system's maximum but fails without privilege; SO_RCVBUF then asks
    // again and is capped by that maximum.
    if (setsockopt (socket.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof (bufferBytes)) != 0)
        setsockopt (socket.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof (bufferBytes));

    socket.bindToPort (port, localAddress);
}

void FakeStation::poll()
{
    char buffer[65535];

    // A zero time-out only checks, so the loop ends as soon as nothing is waiting.
    while (socket.waitUntilReady (true, 0) == 1)
    {
        juce::String senderAddress;
        int senderPort = 0;
        const auto size = socket.read (buffer, (int) sizeof (buffer), false, senderAddress, senderPort);

        if (size <= 0)
            break;

        try
        {
            OSCInputStream reader (buffer, (size_t) size);
            const auto element = reader.readElementWithKnownSize ((size_t) size);

            // Bundles are dropped too; only plain messages are kept.
            if (element.isMessage() && ! (loses != nullptr && loses (element.getMessage())))
                received.push_back ({ element.getMessage(), senderAddress, senderPort, juce::Time::getMillisecondCounter() });
        }
        catch (const juce::OSCFormatError&)
        {
            ++undecodableCount;
        }
    }
}

std::vector<ReceivedMessage> FakeStation::messagesTo (const juce::String& address)
{
    poll();
    std::vector<ReceivedMessage> matching;

    for (const auto& r : received)
        if (r.address() == address)
            matching.push_back (r);

    return matching;
}

const std::vector<ReceivedMessage>& FakeStation::all()
{
    poll();
    return received;
}

void FakeStation::send (const juce::String& toAddress, int toPort, const juce::OSCMessage& message)
{
    sender.connectToSocket (socket, toAddress, toPort);
    sender.send (message);
}

void FakeStation::send (const juce::String& toAddress, int toPort, const juce::OSCBundle& bundle)
{
    sender.connectToSocket (socket, toAddress, toPort);
    sender.send (bundle);
}
} // namespace tessarune::testbench
