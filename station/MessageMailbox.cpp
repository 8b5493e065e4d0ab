#include "MessageMailbox.h"

#include "station/OSCReceiverWithRemoteIP.h"

MessageMailbox::Item::Item (const char* data, size_t dataSize, const juce::String& ipAddress, int port)
    : content (OSCInputStream (data, dataSize).readElementWithKnownSize (dataSize)),
      senderIPAddress (ipAddress),
      senderPort (port)
{
}

MessageMailbox::MessageMailbox (Delivery deliveryToUse, Fence fenceToUse)
    : delivery (std::move (deliveryToUse)), fence (std::move (fenceToUse))
{
}

void MessageMailbox::add (ItemPtr item)
{
    const auto& content = item->content;
    const auto address = content.isMessage() ? content.getMessage().getAddressPattern().toString() : juce::String();
    const auto isFence = content.isBundle() || (fence != nullptr && fence (address));
    bool mustPost = false;

    {
        const std::lock_guard<std::mutex> guard (pendingLock);

        if (const auto found = mergeable.find (address); ! isFence && found != mergeable.end())
        {
            pending.erase (found->second);
            mergeable.erase (found);
        }
        else if (pending.size() >= maxPending)
        {
            return;
        }

        pending.push_back (std::move (item));

        if (isFence)
            mergeable.clear();
        else
            mergeable[address] = std::prev (pending.end());

        mustPost = ! posted;
        posted = true;
    }

    // JUCE 7.0.5: juce::Message holds its recipient through a WeakReference, so a message
    // still queued when this mailbox is destroyed is dropped at delivery instead of reaching
    // freed memory.
    if (mustPost)
        postMessage (new juce::Message());
}

void MessageMailbox::handleMessage (const juce::Message&)
{
    // A bounded share per turn, posted again while more waits, so that the host's other
    // messages get their turn in between.
    if (delivering.empty())
    {
        const std::lock_guard<std::mutex> guard (pendingLock);
        delivering.swap (pending);
        mergeable.clear();
    }

    for (int i = 0; i < maxDeliveredPerTurn && ! delivering.empty(); ++i)
    {
        const auto item = std::move (delivering.front());
        delivering.pop_front();
        delivery (*item);
    }

    bool again = false;

    {
        // Looks again under the lock: an item filed during the delivery found `posted` set and
        // did not post, so it must be taken on another turn.
        const std::lock_guard<std::mutex> guard (pendingLock);
        again = ! delivering.empty() || ! pending.empty();
        posted = again;
    }

    if (again)
        postMessage (new juce::Message());
}
