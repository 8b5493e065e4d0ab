#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The station's UDP port: the destination of every datagram the plug-in sends. */
static constexpr int stationPort = 29176;

//==============================================================================
/** The addresses of the station's protocol that the plug-in sends or answers. Parameter
    messages take the target's prefix and a parameter ID (ParameterIds) instead. */
namespace StationProtocol
{
/** The plug-in's namespace on the station; OscSendAndReceive keeps it as baseOscPrefix. */
static constexpr const char* pluginNamespace = "/plugin";
/** Discovery's broadcast and the station's answer, after the namespace. */
static constexpr const char* connect = "/connect";
static constexpr const char* connected = "/connected";
/** The keep-alive: pings go out under the linked prefix; pongs come back bare. */
static constexpr const char* ping = "/ping";
static constexpr const char* pong = "/pong";
/** The target announcement, under the linked prefix. */
static constexpr const char* target = "/target";
/** The station's list of targets. */
static constexpr const char* targetList = "/targetList";
/** The suffix of a grab (1) or release (0) of one of the target's parameters. */
static constexpr const char* touch = "/touch";

/** Prefixes of targets that have a position, and so the position parameters. */
static constexpr std::array<const char*, 3> positionedTargetPrefixes { "/track", "/stereo", "/multi" };

inline bool isTouch (const juce::String& address) { return address.endsWith (touch); }
} // namespace StationProtocol
