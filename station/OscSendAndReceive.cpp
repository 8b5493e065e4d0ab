#include "OscSendAndReceive.h"

#include "BroadcastAddress.h"

#include "plugin/PluginProcessor.h"

#include <chrono>

const juce::String baseOscPrefix { StationProtocol::pluginNamespace };

//==============================================================================
OscSendAndReceive::OscSendAndReceive (TessaruneAudioProcessor& owner)
    : processor (owner),
      sender ([&owner] (int index, float value) { return owner.formatParameterMessage (index, value); },
              [this] (StationSender::Link& link) { keepAlive (link); },
              timerPeriodMs,
              [this] (StationSender::Link& link) { broadcastUnlessLinked (link); })
{
    receiver.addListener (this);
    receiver.setRealtimeFilter ([this] (const juce::OSCMessage& message, const juce::String& senderIPAddress)
                                { return isFromElsewhere (message, senderIPAddress) || takePong (message); });

    // Without descriptors to spare the socket cannot be made now; the tick tries again.
    openReceiveSocket();
    // As if the last broadcast were long gone, so that the first tick broadcasts.
    lastDiscoveryMs = juce::Time::getMillisecondCounter() - (juce::uint32) timerPeriodMs;
    engine->ticks.add (*this, timerPeriodMs);
}

bool OscSendAndReceive::openReceiveSocket()
{
    auto candidate = std::make_unique<juce::DatagramSocket> (true);

    // JUCE 7.0.5: address reuse, which the framework turns on for every datagram socket, lets the
    // system give two instances the same port when each asks for any free one, and then deal
    // their datagrams out between them; so it goes off before binding.
    candidate->setEnablePortReuse (false);

    if (! candidate->bindToPort (0))
        return false;

    socket = std::move (candidate);
    receiver.connectToSocket (*socket);
    return true;
}

OscSendAndReceive::~OscSendAndReceive()
{
    shutdown();

    if (socket != nullptr)
        socket->shutdown();
}

void OscSendAndReceive::shutdown()
{
    engine->ticks.remove (*this);
    receiver.removeListener (this);
    receiver.disconnect();
}

int OscSendAndReceive::getReceivePort() const
{
    return socket != nullptr ? socket->getBoundPort() : -1;
}

//==============================================================================
juce::int32 OscSendAndReceive::millisecondClockFrom (juce::int64 seconds, juce::int64 microseconds) noexcept
{
    // Unsigned arithmetic wraps by definition; the bits are those of the signed 32-bit result.
    return (juce::int32) ((juce::uint32) seconds * 1000u + (juce::uint32) (microseconds / 1000));
}

juce::int32 OscSendAndReceive::millisecondClock() noexcept
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (sinceEpoch).count();
    return millisecondClockFrom (micros / 1000000, micros % 1000000);
}

juce::int32 OscSendAndReceive::monotonicMillisecondClock() noexcept
{
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return (juce::int32) (juce::uint32) std::chrono::duration_cast<std::chrono::milliseconds> (sinceStart).count();
}

bool OscSendAndReceive::isContactFresh (juce::int32 now, juce::int32 lastContact) noexcept
{
    return (juce::int32) ((juce::uint32) now - (juce::uint32) lastContact) <= linkTimeoutMs;
}

//==============================================================================
void OscSendAndReceive::sendToStation (const juce::OSCAddress& address, const juce::String& value)
{
    send (address, juce::OSCArgument (value));
}

void OscSendAndReceive::sendToStation (const juce::OSCAddress& address, juce::int32 value)
{
    send (address, juce::OSCArgument (value));
}

void OscSendAndReceive::sendToStation (const juce::OSCAddress& address, float value)
{
    send (address, juce::OSCArgument (value));
}

void OscSendAndReceive::send (const juce::OSCAddress& address, juce::OSCArgument argument)
{
    // The sending thread decides, in order with the link's changes, whether the link is up, and
    // adds the prefix of the link it is on.
    sender.post ([text = address.toString(), argument = std::move (argument)] (StationSender::Link& link)
                 { link.sendLinked (text, argument); });
}

//==============================================================================
OscSendAndReceive::LinkAge OscSendAndReceive::keepLinkFresh()
{
    auto number = linkNumber.load();

    if (number == 0)
        return LinkAge::none;

    if (isContactFresh (readMonotonicClock(), lastContactMs.load()))
        return LinkAge::fresh;

    return linkNumber.compare_exchange_strong (number, 0) ? LinkAge::endedNow : LinkAge::none;
}

void OscSendAndReceive::keepAlive (StationSender::Link& link)
{
    if (! link.linked)
        return;

    switch (keepLinkFresh())
    {
        case LinkAge::fresh:
            sendPing (link);
            break;

        case LinkAge::endedNow:
            // Nothing more leaves under this link; the message thread learns of it when it can.
            link.linked = false;
            triggerAsyncUpdate();
            break;

        case LinkAge::none:
            break;
    }
}

void OscSendAndReceive::tickNow()
{
    if (keepLinkFresh() == LinkAge::fresh)
        sender.post ([this] (StationSender::Link& link) { sendPing (link); });

    tick();
}

void OscSendAndReceive::sendPing (StationSender::Link& link)
{
    link.sendLinked (StationProtocol::ping, juce::OSCArgument (readWallClock()));
}

void OscSendAndReceive::tick()
{
    lookForAStationUnlessLinked();
}

void OscSendAndReceive::handleAsyncUpdate()
{
    // The send thread ended a link: look for a station at once rather than on the next tick.
    lookForAStationUnlessLinked();
}

void OscSendAndReceive::lookForAStationUnlessLinked()
{
    if (isConnected())
        return;

    takeLinkLoss();

    // The loss notice and the tick come in either order after the send thread ends a link; the
    // second of them finds the broadcast just made.
    if ((juce::int32) (juce::Time::getMillisecondCounter() - lastDiscoveryMs) < timerPeriodMs / 2)
        return;

    startDiscovery();
}

void OscSendAndReceive::takeLinkLoss()
{
    linkedStation = 0;
    processor.setStationIpAddress ({});
}

void OscSendAndReceive::startDiscovery()
{
    // A port that does not exist is never announced: the station would answer nowhere.
    if (getReceivePort() <= 0 && ! openReceiveSocket())
        return;

    lastDiscoveryMs = juce::Time::getMillisecondCounter();
    portToAnnounce = getReceivePort();
    sender.request();
}

void OscSendAndReceive::broadcastUnlessLinked (StationSender::Link& link)
{
    // A station that answered since the request keeps its link, and needs no broadcast.
    if (isConnected())
        return;

    link.aimNowhere();
    link.linked = false;

    juce::Array<juce::IPAddress> addresses;

    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        addresses.addIfNotAlreadyThere (address);

    for (const auto& address : addresses)
    {
        const auto broadcast = BroadcastAddress::forInterface (address);
        link.aimAt (broadcast.toString(), stationPort);
        link.sendRaw (baseOscPrefix + StationProtocol::connect, juce::OSCArgument ((juce::int32) portToAnnounce.load()));
    }

    link.aimNowhere();
}

void OscSendAndReceive::setMonotonicClock (Clock newClock)
{
    const std::lock_guard<std::mutex> guard (clockLock);
    monotonicClock = std::move (newClock);
}

void OscSendAndReceive::setWallClock (Clock newClock)
{
    const std::lock_guard<std::mutex> guard (clockLock);
    wallClock = std::move (newClock);
}

juce::int32 OscSendAndReceive::readMonotonicClock()
{
    const std::lock_guard<std::mutex> guard (clockLock);
    return monotonicClock();
}

juce::int32 OscSendAndReceive::readWallClock()
{
    const std::lock_guard<std::mutex> guard (clockLock);
    return wallClock();
}

juce::uint32 OscSendAndReceive::ipv4Bits (const juce::String& address)
{
    const juce::IPAddress parsed (address);

    if (parsed.isIPv6 || parsed.isNull())
        return 0;

    return ((juce::uint32) parsed.address[0] << 24) | ((juce::uint32) parsed.address[1] << 16)
           | ((juce::uint32) parsed.address[2] << 8) | (juce::uint32) parsed.address[3];
}

bool OscSendAndReceive::isFromElsewhere (const juce::OSCMessage& message, const juce::String& senderIPAddress) const
{
    // Receive thread. The handshake is open to any station, as while searching; everything
    // else must come from the linked one.
    const auto station = linkedStation.load();

    if (station == 0 || message.getAddressPattern().toString() == baseOscPrefix + StationProtocol::connected)
        return false;

    return ipv4Bits (senderIPAddress) != station;
}

bool OscSendAndReceive::takePong (const juce::OSCMessage& message)
{
    // Receive thread: "/pong" only refreshes the contact time, whatever its arguments.
    if (message.getAddressPattern().toString() != StationProtocol::pong)
        return false;

    lastContactMs = readMonotonicClock();
    return true;
}

void OscSendAndReceive::oscMessageReceived (const juce::OSCMessage& message, const juce::String& senderIPAddress, int)
{
    const auto address = message.getAddressPattern().toString();

    if (address == baseOscPrefix + StationProtocol::connected)
    {
        pluginId = (! message.isEmpty() && message[0].isString()) ? message[0].getString() : juce::String();
        pluginOscPrefix = baseOscPrefix + "/" + pluginId;
        lastContactMs = readMonotonicClock();

        processor.setStationIpAddress (senderIPAddress);
        linkedStation = ipv4Bits (senderIPAddress);

        // After the contact time: a keep-alive that sees this number sees the fresh contact.
        // Before the link goes to the send thread: a broadcast requested earlier that runs
        // after it then sees the link and leaves it alone.
        if (++lastLinkNumber == 0)
            ++lastLinkNumber;

        linkNumber = lastLinkNumber;

        // One task, so a link takes one place in the stream; the target is announced at once.
        // A link lost or replaced before the send thread gets here never comes up there: a
        // broadcast that the loss asked for may already have run ahead of it.
        sender.post ([this, number = lastLinkNumber, stationAddress = senderIPAddress, prefix = pluginOscPrefix,
                      target = processor.getCurrentTargetOscPrefix()] (StationSender::Link& link)
        {
            if (linkNumber.load() != number)
                return;

            link.aimAt (stationAddress, stationPort);
            link.pluginOscPrefix = prefix;
            link.linked = true;
            link.sendLinked (StationProtocol::target, juce::OSCArgument (target));
        });
        return;
    }

    processor.oscMessageReceived (message);
}
