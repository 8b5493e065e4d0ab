#include "SharedSendingSocket.h"

bool SharedSendingSocket::send (const juce::OSCMessage& message, const juce::String& host, int port)
{
    if (! makeSocket())
        return false;

    return sender.sendToIPAddress (host, port, message);
}

bool SharedSendingSocket::makeSocket()
{
    if (socket != nullptr && socket->getRawSocketHandle() >= 0)
        return true;

    sender.disconnect();
    socket = std::make_unique<juce::DatagramSocket> (true);

    if (socket->getRawSocketHandle() < 0)
        return false;

    // Bound to no address or port of its own; replies come to each instance's receive socket.
    return sender.connectToSocket (*socket, {}, 0);
}
