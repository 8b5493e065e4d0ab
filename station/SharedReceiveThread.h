#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

//==============================================================================
/** One thread that waits on the receive sockets of every instance in the process at once and
    hands each datagram to the client that registered its socket.

    It sleeps in poll() until a datagram arrives or the set of sockets changes, so an idle
    process pays nothing for it however many instances it holds. */
class SharedReceiveThread : private juce::Thread
{
public:
    /** Gets every datagram read from its socket, on the receive thread; must return quickly. */
    struct Client
    {
        virtual ~Client() = default;
        virtual void datagramArrived (const char* data, size_t size, const juce::String& senderIPAddress, int senderPort) = 0;
    };

    /** Any thread. */
    SharedReceiveThread();
    /** Any thread; joins the receive thread. */
    ~SharedReceiveThread() override;

    /** Any thread: from now on the datagrams arriving on the socket reach the client. A client
        has one socket at a time. */
    void add (juce::DatagramSocket& socket, Client& client);

    /** Any thread but the receive thread: returns once no datagram can reach the client any
        more, so the caller may close the socket and destroy the client. */
    void remove (Client& client);

private:
    struct Entry
    {
        juce::DatagramSocket* socket = nullptr;
        Client* client = nullptr;
    };

    void run() override;
    void wakeUp() noexcept;
    void readAndDispatch (int handle);

    // Held while the list changes and while a datagram is handed to its client, so remove()
    // cannot return while that client is still being called.
    std::mutex lock;
    std::vector<Entry> entries;
    // Negative while none could be made; the receive thread tries again, any thread reads it.
    std::atomic<int> wakeUpHandle { -1 };
    juce::HeapBlock<char> buffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedReceiveThread)
};
