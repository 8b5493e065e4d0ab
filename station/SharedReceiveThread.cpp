#include "SharedReceiveThread.h"

#include "SocketPlatform.h"

#include <algorithm>

namespace
{
constexpr int maxDatagramSize = 65535;
// How long the thread waits before it tries again a wait that failed or that nothing can interrupt.
constexpr int retryIntervalMs = 50;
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
    // Never an endless wait: without a wake-up handle the thread looks for the exit flag after
    // at most one retry interval.
    signalThreadShouldExit();
    wakeUp();
    stopThread (-1);

    SocketPlatform::closeWakeUp (wakeUpHandle.load());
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
    SocketPlatform::signalWakeUp (wakeUpHandle.load());
}

void SharedReceiveThread::run()
{
    std::vector<SocketPlatform::PollEntry> handles;

    while (! threadShouldExit())
    {
        // A wake-up that could not be made (no descriptor left) is tried again each round. The
        // handle is stored before the sockets are listed under the lock, so a client added after
        // the listing finds it and wakes the wait below.
        if (wakeUpHandle.load() < 0)
            wakeUpHandle.store (SocketPlatform::openWakeUp());

        const auto wakeUpNow = wakeUpHandle.load();
        const auto hasWakeUp = wakeUpNow >= 0;

        handles.clear();

        if (hasWakeUp)
            handles.push_back (SocketPlatform::makeReadEntry (wakeUpNow));

        {
            const std::lock_guard<std::mutex> guard (lock);

            for (const auto& entry : entries)
                if (const auto handle = entry.socket->getRawSocketHandle(); handle >= 0)
                    handles.push_back (SocketPlatform::makeReadEntry (handle));
        }

        // Without a wake-up nobody can interrupt the wait, so it is bounded: new sockets and
        // the exit are then seen within an interval.
        if (! SocketPlatform::waitForReadable (handles, hasWakeUp ? -1 : retryIntervalMs))
        {
            // Out of memory, or more sockets than the descriptor limit: ending the thread would
            // drop every link for good, so it waits a moment and polls again.
            wait (retryIntervalMs);
            continue;
        }

        if (hasWakeUp && SocketPlatform::isReadable (handles[0]))
        {
            SocketPlatform::clearWakeUp (wakeUpNow);
            continue; // the set may have changed: poll the new one
        }

        for (size_t i = hasWakeUp ? 1 : 0; i < handles.size(); ++i)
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
