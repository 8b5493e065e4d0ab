#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace tessarune::testbench
{
/** Runs the message loop until the condition holds or the time-out passes; returns the
    condition's last answer. Message thread only. */
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Runs the message loop for the given time. Message thread only. */
void runMessageLoopFor (int milliseconds);
} // namespace tessarune::testbench
