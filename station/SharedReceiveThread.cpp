#include "SharedReceiveThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace
{
constexpr int maxDatagramSize = 65535;
}

SharedReceiveThread::SharedReceiveThread()
    : juce::Thread ("Tsrn receive"),
      wakeUpHandle (eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC)),
      buffer (maxDatagramSize)
{
    startThread();
}

SharedReceiveThread::~SharedReceiveThread()
{
    signalThreadShouldExit();
    wakeUp();
    stopThread (-1);

    if (wakeUpHandle >= 0)
        close (wakeUpHandle);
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
    const juce::uint64 one = 1;

    if (wakeUpHandle >= 0)
        juce::ignoreUnused (write (wakeUpHandle, &one, sizeof (one)));
}

void SharedReceiveThread::run()
{
    std::vector<pollfd> handles;

    while (! threadShouldExit())
    {
        handles.clear();
        handles.push_back ({ wakeUpHandle, POLLIN, 0 });

        {
            const std::lock_guard<std::mutex> guard (lock);

            for (const auto& entry : entries)
                if (const auto handle = entry.socket->getRawSocketHandle(); handle >= 0)
                    handles.push_back ({ handle, POLLIN, 0 });
        }

        if (poll (handles.data(), (nfds_t) handles.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        if ((handles[0].revents & POLLIN) != 0)
        {
            juce::uint64 count;
            juce::ignoreUnused (read (wakeUpHandle, &count, sizeof (count)));
            continue; // the set may have changed: poll the new one
        }

        for (size_t i = 1; i < handles.size(); ++i)
            if ((handles[i].revents & POLLIN) != 0)
                readAndDispatch (handles[i].fd);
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

    sockaddr_in sender {};
    socklen_t senderLength = sizeof (sender);
    const auto bytesRead = recvfrom (handle, buffer.getData(), maxDatagramSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&sender), &senderLength);

    if (bytesRead < 0)
        return;

    char addressText[INET_ADDRSTRLEN] = {};
    inet_ntop (AF_INET, &sender.sin_addr, addressText, sizeof (addressText));
    found->client->datagramArrived (buffer.getData(), (size_t) bytesRead, juce::String (addressText), (int) ntohs (sender.sin_port));
}
