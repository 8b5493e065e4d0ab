#pragma once

#include "HostMessageLoop.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace tessarune::bench
{
class EditorSession;

//==============================================================================
// The scaling benchmark's cases. Each runs in a child process of this program (runSelf), so that
// no case inherits another's heap or caches; the parent side of each gathers the children's
// lines and prints the figures side by side.

/** One scaling case in a child process: loads the instances, measures, prints "key value" lines. */
int runCase (const juce::File& bundle, int count, bool linked, int windowMs, const juce::File& stationExecutable);

/** Every scaling case for the counts, each in a child process, and the report beside the yardsticks. */
int runAll (const std::vector<int>& counts, int windowMs);

/** The descriptor case in a child process: count instances under the default descriptor limit. */
int runDescriptorCase (const juce::File& bundle, int count, const juce::File& stationExecutable);

/** The descriptor case for each build, side by side. */
int runDescriptors (const juce::String& beforeBundle);

/** One message-thread case (automation, flood or stall) in a child process, on a private X
    display; prints "figure" lines. */
int runThreadCase (const juce::String& kind, const juce::File& bundle, const juce::File& stationExecutable, int instances);

/** One message-thread case for each build, each in a child process, side by side with the goals;
    the figures of each build, in the order they ran. */
std::vector<std::map<juce::String, juce::String>> runThreadCases (const juce::String& kind, const juce::String& beforeBundle, int instances);

/** The automation case for each number of instances and each build. */
int runAutomationCases (const juce::String& beforeBundle, const std::vector<int>& counts);

/** The message-thread cases themselves, run by runThreadCase in the child. Message thread. */
int runAutomationCase (EditorSession& session);
int runFloodCase (EditorSession& session);
int runStallCase (EditorSession& session);

/** Prints the longest dispatch, its CPU time, the 99th percentile and the count as figures. */
void printDispatchTimes (const DispatchTimes& times);
} // namespace tessarune::bench
