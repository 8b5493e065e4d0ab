#pragma once

#include <juce_osc/juce_osc.h>

#include <memory>

//==============================================================================
/** The one socket that every instance in the process sends from, so that an instance costs a
    single descriptor (its receive socket) and a host fits a thousand of them under the usual
    limit of 1,024. Broadcasts are allowed on it. Used on the send thread only.

    A socket that could not be made (no descriptor left) is made again at the next send. */
class SharedSendingSocket
{
public:
    SharedSendingSocket() = default;

    /** Send thread: sends one message to the address and port; false if it did not go out. */
    bool send (const juce::OSCMessage& message, const juce::String& host, int port);

private:
    bool makeSocket();

    std::unique_ptr<juce::DatagramSocket> socket;
    juce::OSCSender sender;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedSendingSocket)
};
