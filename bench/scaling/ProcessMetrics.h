#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <utility>

namespace tessarune::bench
{
//==============================================================================
// What this process costs, read from /proc and the C library, and the kernel's UDP table.

struct Memory
{
    double rssKb = 0.0, pssKb = 0.0;
};

Memory readMemory();
double processCpuSeconds();

/** Resident memory by kind of mapping, so the growth per instance can be traced to its source. */
std::map<juce::String, double> readPssByKind();

/** CPU time per thread (id, name), from the scheduler's nanosecond counts. */
std::map<std::pair<int, juce::String>, double> readCpuSecondsByThread();

/** Bytes handed out by malloc in all arenas, without the arenas' own slack. */
double mallocKb();

int countThreads();

/** Voluntary plus involuntary context switches so far per thread (id, name): each is a wake-up
    or a preemption, which is what idle instances cost a host beyond CPU time. */
std::map<std::pair<int, juce::String>, double> readContextSwitchesByThread();

double countContextSwitches();
double wallSeconds();

/** Datagrams that this network namespace dropped so far because a socket's receive buffer was full. */
long long countUdpReceiveBufferDrops();

/** Datagrams dropped so far at the open sockets bound to the port. */
long long countUdpDropsAtPort (int port);

/** The bytes waiting in the receive queues of the sockets bound to the port. */
long long countUdpQueuedAtPort (int port);

/** The read and the write system calls a thread of this process made so far; -1 if unknown. */
std::pair<long long, long long> countThreadReadsAndWrites (int tid);
} // namespace tessarune::bench
