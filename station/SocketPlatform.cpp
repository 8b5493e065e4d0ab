/*
 * The SocketPlatform calls are implemented twice behind the same int handles: on Windows with
 * WSAPoll, recvfrom and a self-connected loopback UDP socket as the wake-up, and elsewhere with
 * poll, recvfrom and an eventfd. A polling thread builds entries with makeReadEntry, blocks in
 * waitForReadable, checks each entry with isReadable and reads it with receiveFrom. A wake-up
 * handle from openWakeUp can sit in the same list, so signalWakeUp from another thread ends a wait
 * early, and clearWakeUp empties it before the next wait. closeWakeUp comes last, once no poll
 * uses the handle.
 */
#include "SocketPlatform.h"

#if JUCE_WINDOWS
 #include <ws2tcpip.h>
#else
 #include <arpa/inet.h>
 #include <netinet/in.h>
 #include <sys/eventfd.h>
 #include <sys/socket.h>
 #include <unistd.h>

 #include <cerrno>
#endif

namespace SocketPlatform
{
namespace
{
juce::String addressToText (const sockaddr_in& address)
{
    // Zero-filled, so a failed inet_ntop yields an empty string rather than garbage.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop (AF_INET, &address.sin_addr, text, sizeof (text));
    return juce::String (text);
}
} // namespace

#if JUCE_WINDOWS
//==============================================================================
PollEntry makeReadEntry (int handle) noexcept
{
    // JUCE 7.0.5: the framework keeps a SOCKET in an int as well; the values Windows hands out are
    // small.
    return { (SOCKET) (juce::pointer_sized_int) handle, POLLRDNORM, 0 };
}

int getHandle (const PollEntry& entry) noexcept
{
    return (int) entry.fd;
}

bool isReadable (const PollEntry& entry) noexcept
{
    // An error also counts as readable, so the caller goes on to read and sees the failure from
    // receiveFrom rather than skipping the entry.
    return (entry.revents & (POLLRDNORM | POLLERR)) != 0;
}

bool waitForReadable (std::vector<PollEntry>& entries, int timeoutMs) noexcept
{
    if (WSAPoll (entries.data(), (ULONG) entries.size(), timeoutMs) != SOCKET_ERROR)
        return true;

    // A socket closed between the listing and the poll: the wake-up that followed its removal
    // is pending, so the next round runs without it.
    const auto error = WSAGetLastError();
    // Any other error ends the wait as a failure.
    return error == WSAEINTR || error == WSAENOTSOCK;
}

int receiveFrom (int handle, char* buffer, int bufferSize, juce::String& senderAddress, int& senderPort)
{
    sockaddr_in sender {};
    int senderLength = sizeof (sender);
    const auto bytesRead = recvfrom ((SOCKET) (juce::pointer_sized_int) handle, buffer, bufferSize, 0,
                                     reinterpret_cast<sockaddr*> (&sender), &senderLength);

    if (bytesRead == SOCKET_ERROR)
        return -1;

    senderAddress = addressToText (sender);
    senderPort = (int) ntohs (sender.sin_port);
    return bytesRead;
}

//==============================================================================
// Windows has no eventfd: a UDP socket bound to the loopback address and connected to itself
// turns readable when it sends itself a byte. It is non-blocking, so signal() never waits; a
// full buffer only means it is readable already.
int openWakeUp()
{
    WSADATA data {};

    // Each successful start is paired with one WSACleanup, either on the failure paths below or in
    // closeWakeUp.
    if (WSAStartup (MAKEWORD (2, 2), &data) != 0)
        return -1;

    const auto wakeUp = socket (AF_INET, SOCK_DGRAM, IPPROTO_UDP);

    if (wakeUp == INVALID_SOCKET)
    {
        WSACleanup();
        return -1;
    }

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    int addressLength = sizeof (address);
    u_long nonBlocking = 1;

    // The port starts as zero, so bind picks a free one. getsockname then learns it, and only then
    // can connect aim the socket at itself, so that signalWakeUp can send without naming a
    // destination.
    if (bind (wakeUp, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || getsockname (wakeUp, reinterpret_cast<sockaddr*> (&address), &addressLength) != 0
        || connect (wakeUp, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ioctlsocket (wakeUp, (long) FIONBIO, &nonBlocking) != 0)
    {
        closesocket (wakeUp);
        WSACleanup();
        return -1;
    }

    return (int) wakeUp;
}

void signalWakeUp (int handle) noexcept
{
    const char byte = 1;

    if (handle >= 0)
        send ((SOCKET) (juce::pointer_sized_int) handle, &byte, 1, 0);
}

void clearWakeUp (int handle) noexcept
{
    char bytes[64];

    // Non-blocking, so once empty, recv fails instead of waiting. Each one-byte datagram is read
    // separately, so the loop drains every pending signal.
    while (handle >= 0 && recv ((SOCKET) (juce::pointer_sized_int) handle, bytes, (int) sizeof (bytes), 0) > 0)
    {
    }
}

void closeWakeUp (int handle)
{
    if (handle < 0)
        return;

    closesocket ((SOCKET) (juce::pointer_sized_int) handle);
    WSACleanup();
}

#else
//==============================================================================
PollEntry makeReadEntry (int handle) noexcept
{
    return { handle, POLLIN, 0 };
}

int getHandle (const PollEntry& entry) noexcept
{
    return entry.fd;
}

bool isReadable (const PollEntry& entry) noexcept
{
    return (entry.revents & POLLIN) != 0;
}

bool waitForReadable (std::vector<PollEntry>& entries, int timeoutMs) noexcept
{
    // An interrupted poll counts as a normal return, so the caller simply polls again.
    return poll (entries.data(), (nfds_t) entries.size(), timeoutMs) >= 0 || errno == EINTR;
}

int receiveFrom (int handle, char* buffer, int bufferSize, juce::String& senderAddress, int& senderPort)
{
    sockaddr_in sender {};
    socklen_t senderLength = sizeof (sender);
    // MSG_DONTWAIT keeps the thread from blocking if the datagram poll saw is no longer there.
    const auto bytesRead = recvfrom (handle, buffer, (size_t) bufferSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&sender), &senderLength);

    if (bytesRead < 0)
        return -1;

    senderAddress = addressToText (sender);
    senderPort = (int) ntohs (sender.sin_port);
    return (int) bytesRead;
}

//==============================================================================
int openWakeUp()
{
    // The counter starts at zero. Non-blocking means a write never waits and a read of an empty
    // counter fails at once. EFD_CLOEXEC keeps the handle out of child processes.
    return eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void signalWakeUp (int handle) noexcept
{
    const juce::uint64 one = 1;

    if (handle >= 0)
        juce::ignoreUnused (write (handle, &one, sizeof (one)));
}

void clearWakeUp (int handle) noexcept
{
    juce::uint64 count;

    // Without EFD_SEMAPHORE, one read returns the whole count and resets it to zero, however many
    // signals came before.
    if (handle >= 0)
        juce::ignoreUnused (read (handle, &count, sizeof (count)));
}

void closeWakeUp (int handle)
{
    if (handle >= 0)
        close (handle);
}
#endif
} // namespace SocketPlatform
