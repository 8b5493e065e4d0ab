#pragma once

#include <juce_events/juce_events.h>
#include <juce_osc/juce_osc.h>

#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

//==============================================================================
/** Carries decoded datagrams from the receive thread to the message thread.

    A station can send far faster than a busy message thread takes its messages, so they are
    merged on the way: a message replaces the one waiting with the same address and goes behind
    everything else that waits, so each address's last value and the order of the last values
    stay as they were sent. A bundle, or a message its owner calls a fence, is a fence: nothing
    merges across it, so no grab, move or release changes place. What waits is bounded, and at
    most one posted message is pending per mailbox. */
class MessageMailbox : private juce::MessageListener
{
public:
    /** One decoded datagram; it is decoded straight into this object, so handing it over copies
        nothing. Throws juce::OSCFormatError from its constructor when the bytes don't decode. */
    struct Item final : public juce::ReferenceCountedObject
    {
        Item (const char* data, size_t dataSize, const juce::String& ipAddress, int port);

        const juce::OSCBundle::Element content;
        const juce::String senderIPAddress;
        const int senderPort;
    };

    using ItemPtr = juce::ReferenceCountedObjectPtr<Item>;
    /** Message thread: called with each item in turn. */
    using Delivery = std::function<void (const Item&)>;
    /** Receive thread: whether a message's address is a fence; must return quickly. */
    using Fence = std::function<bool (const juce::String& address)>;

    MessageMailbox (Delivery delivery, Fence fence);

    /** Receive thread: files the item and makes sure a delivery is posted. */
    void add (ItemPtr item);

    // Far more than a station's distinct addresses between two message-loop turns; a flood of
    // distinct addresses beyond it is dropped instead of growing without bound.
    static constexpr size_t maxPending = 1024;
    // Keeps each turn of the message loop short, whatever waits.
    static constexpr int maxDeliveredPerTurn = 64;

private:
    void handleMessage (const juce::Message&) override;

    const Delivery delivery;
    const Fence fence;

    using Pending = std::list<ItemPtr>;

    // Held by the receive thread while it merges one item and by the message thread while it
    // takes the whole list with a swap: never across a delivery or a system call.
    std::mutex pendingLock;
    Pending pending;
    // The waiting item for each address since the last fence.
    std::unordered_map<juce::String, Pending::iterator> mergeable;
    bool posted = false;
    // Message thread only.
    Pending delivering;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageMailbox)
};
