/*
 * Runs one in-process plug-in against a FakeStation on the test subnet; every wait pumps the
 * message loop, so the processor's timers run while the station is polled for what arrived.
 */
#include "LinkedInstance.h"

#include "testbench/MessageLoop.h"

namespace tessarune::testbench
{
LinkedInstance::LinkedInstance()
{
    processor.oscSendAndReceive.setMonotonicClock ([] { return 0; });
}

void LinkedInstance::link (const juce::String& id)
{
    // Counts the announcements already received, so a repeated link with the same id waits for a
    // new one.
    const auto announced = station.messagesTo ("/plugin/" + id + "/target").size();
    // With any of these characters in the id there is no announcement address to wait on, so only
    // isConnected is checked.
    const auto addressIsValid = ! id.containsAnyOf (" #*,?[]{}");

    station.send (TestSubnet::hostAddress, processor.oscSendAndReceive.getReceivePort(),
                  juce::OSCMessage (juce::OSCAddressPattern ("/plugin/connected"), id));

    runMessageLoopUntil ([&]
    {
        if (! addressIsValid)
            return processor.oscSendAndReceive.isConnected();

        return station.messagesTo ("/plugin/" + id + "/target").size() > announced;
    });
}

std::vector<ReceivedMessage> LinkedInstance::waitFor (const juce::String& address, size_t count, int timeoutMs)
{
    runMessageLoopUntil ([&] { return station.messagesTo (address).size() >= count; }, timeoutMs);
    return station.messagesTo (address);
}

const std::vector<ReceivedMessage>& LinkedInstance::flush()
{
    // The first run lets queued work reach the sending side, waitUntilSent then waits up to 2000
    // ms, and the last run gives the datagrams time to arrive before all() polls.
    runMessageLoopFor (20);
    processor.oscSendAndReceive.waitUntilSent (2000);
    runMessageLoopFor (20);
    return station.all();
}

void LinkedInstance::sendToPlugin (const juce::OSCMessage& message)
{
    station.send (TestSubnet::hostAddress, processor.oscSendAndReceive.getReceivePort(), message);
}

void LinkedInstance::setParameter (const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float LinkedInstance::valueOf (const char* id)
{
    auto* parameter = processor.parameters.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

void LinkedInstance::setCustom (int index, const juce::String& address, double min, double max)
{
    auto& settings = processor.customParameterSettings[(size_t) index];
    settings.setProperty ("address", address);
    settings.setProperty ("min", min);
    settings.setProperty ("max", max);
    processor.customParameterSettingsChanged();
}
} // namespace tessarune::testbench
