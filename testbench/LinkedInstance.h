#pragma once

#include "plugin/PluginProcessor.h"
#include "testbench/FakeStation.h"
#include "testbench/TestSubnet.h"

namespace tessarune::testbench
{
//==============================================================================
/** A plug-in instance and a fake station on the test subnet that can link it. Message thread. */
struct LinkedInstance
{
    /** The fake station does not answer pings, so the link's age stands still unless a test
        sets a clock of its own: a slow (sanitized, loaded) run must not lose the link. */
    LinkedInstance();

    /** Answers as the station with the identifier and waits until the link is up and the
        target announcement has arrived (or, for an identifier that makes no valid address,
        until the link is up). */
    void link (const juce::String& id = "a1");

    /** Pumps the message loop until `count` messages to the address have arrived or the time-out
        passes; returns all that arrived. */
    std::vector<ReceivedMessage> waitFor (const juce::String& address, size_t count = 1, int timeoutMs = 3000);

    /** Waits until the sending side has sent everything handed to it, then collects it. */
    const std::vector<ReceivedMessage>& flush();

    /** Sends a message from the station to the plug-in's receive port. */
    void sendToPlugin (const juce::OSCMessage& message);

    /** Sets a parameter in its own units as a host would, notifying the listeners. */
    void setParameter (const char* id, float value);
    /** A parameter's value in its own units. */
    float valueOf (const char* id);

    /** Sets one custom parameter's address and range and hands them to the sending side. */
    void setCustom (int index, const juce::String& address, double min, double max);

    TessaruneAudioProcessor processor;
    FakeStation station { TestSubnet::hostAddress };
};
} // namespace tessarune::testbench
