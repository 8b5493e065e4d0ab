#include "SharedReceiveThread.h"

#include "SocketPlatform.h"

#include <algorithm>

namespace
{
constexpr int maxDatagramSize = 65535;
}

SharedReceiveThread::SharedReceiveThread()
    : juce::Thread ("Tsrn receive"),
      wakeUpHandle (SocketPlatform::openWakeUp()),
      buffer (maxDatagramSize)
{
    startThread();
}

SharedReceiveThread::~SharedReceiveThread()
{
    signalThreadShouldExit();
    wakeUp();
    stopThread (-1);

    SocketPlatform::closeWakeUp (wakeUpHandle);
}

void SharedReceiveThread::add (juce::DatagramSocket& socket, Client& client)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        entries.push_back ({ &socket, &client });
    }

    wakeUp();
}

void SharedReceiveThread::remove (Client& client)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        entries.erase (std::remove_if (entries.begin(), entries.end(), [&client] (const Entry& e) { return e.client == &client; }),
                       entries.end());
    }

    // The thread may still be polling the socket; it must let go of it before it is closed.
    wakeUp();
}

void SharedReceiveThread::wakeUp() noexcept
{
    SocketPlatform::signalWakeUp (wakeUpHandle);
}

void SharedReceiveThread::run()
{
    std::vector<SocketPlatform::PollEntry> handles;

    while (! threadShouldExit())
    {
        handles.clear();
        handles.push_back (SocketPlatform::makeReadEntry (wakeUpHandle));

        {
            const std::lock_guard<std::mutex> guard (lock);

            for (const auto& entry : entries)
                if (const auto handle = entry.socket->getRawSocketHandle(); handle >= 0)
                    handles.push_back (SocketPlatform::makeReadEntry (handle));
        }

        if (! SocketPlatform::pollForever (handles))
            return;

        if (SocketPlatform::isReadable (handles[0]))
        {
            SocketPlatform::clearWakeUp (wakeUpHandle);
            continue; // the set may have changed: poll the new one
        }

        for (size_t i = 1; i < handles.size(); ++i)
            if (SocketPlatform::isReadable (handles[i]))
                readAndDispatch (SocketPlatform::getHandle (handles[i]));
    }
}

void SharedReceiveThread::readAndDispatch (int handle)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Looked up again under the lock: the socket may have gone since the poll, and its number
    // may even belong to another client's socket by now, which is then simply read for that one.
    const auto found = std::find_if (entries.begin(), entries.end(), [handle] (const Entry& e) { return e.socket->getRawSocketHandle() == handle; });

    if (found == entries.end())
        return;

    juce::String senderAddress;
    int senderPort = 0;
    const auto bytesRead = SocketPlatform::receiveFrom (handle, buffer.getData(), maxDatagramSize, senderAddress, senderPort);

    if (bytesRead < 0)
        return;

    found->client->datagramArrived (buffer.getData(), (size_t) bytesRead, senderAddress, senderPort);
}
