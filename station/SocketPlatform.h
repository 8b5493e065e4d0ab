#pragma once

// For .cpp files only: brings in the system's socket headers.

#include <juce_core/juce_core.h>

#include <vector>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <winsock2.h>
 #include <ws2tcpip.h>
#else
 #include <poll.h>
#endif

//==============================================================================
/** The few socket calls that the shared receive thread makes past juce::DatagramSocket, with
    one meaning on Linux (poll, eventfd, recvfrom) and on Windows (WSAPoll, a self-connected
    loopback UDP socket, recvfrom). Handles are ints, as juce::DatagramSocket gives them. */
namespace SocketPlatform
{
#if JUCE_WINDOWS
using PollEntry = WSAPOLLFD;
#else
using PollEntry = pollfd;
#endif

/** Any thread: an entry that waits for a datagram on the handle. */
PollEntry makeReadEntry (int handle) noexcept;

/** Any thread: the handle of an entry. */
int getHandle (const PollEntry& entry) noexcept;

/** Any thread: whether the last poll found something to read at the entry. */
bool isReadable (const PollEntry& entry) noexcept;

/** Blocks until an entry is readable, the wait was interrupted or the time-out (negative:
    none) passed, which the caller cannot tell apart; false when the wait failed. */
bool waitForReadable (std::vector<PollEntry>& entries, int timeoutMs) noexcept;

/** Reads one datagram that poll found waiting; its size, or -1. */
int receiveFrom (int handle, char* buffer, int bufferSize, juce::String& senderAddress, int& senderPort);

//==============================================================================
// A handle that a poll can wait on and any thread can make readable without blocking.

/** Any thread: opens a wake-up handle; negative when it cannot. */
int openWakeUp();

/** Any thread: makes the handle readable, so the current or next poll returns. */
void signalWakeUp (int handle) noexcept;

/** The polling thread: makes the handle unreadable again. */
void clearWakeUp (int handle) noexcept;

/** Any thread, once no poll uses the handle any more. */
void closeWakeUp (int handle);
} // namespace SocketPlatform
