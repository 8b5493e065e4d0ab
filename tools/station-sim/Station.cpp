/*
 * Runs the simulated station over one liblo UDP server. open creates the server and then replaces
 * its socket with one bound to the station port, with address reuse and broadcast enabled. Before
 * liblo decodes each waiting datagram, receivePending records the sender in shared source fields,
 * so the static liblo callbacks can log every message, bundle or decode error with its origin.
 * Connect requests link a plug-in, found or added by port and host, and are answered with
 * "/plugin/connected" and, if configured, the target list; pings are matched by identifier and
 * answered with "/pong". perform carries out script actions through the same send path, and the
 * silent flag holds back only the answers to connects and pings.
 */
#include "Station.h"

#include "LoArgument.h"
#include "NetworkGuard.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessarune::stationsim
{
namespace
{

// A ping address is pingPrefix, identifier, pingSuffix: "/plugin/a1/ping" carries the identifier
// "a1".
const std::string connectAddress = "/plugin/connect";
const std::string connectedAddress = "/plugin/connected";
const std::string pingPrefix = "/plugin/";
const std::string pingSuffix = "/ping";

/** Owns one outgoing liblo message. */
struct OutgoingMessage
{
    // The message is freed when the scope ends, so early returns in the senders leave nothing
    // behind.
    OutgoingMessage() : message (lo_message_new()) {}
    ~OutgoingMessage() { lo_message_free (message); }

    // Copying is deleted so that no two owners ever free the same message.
    OutgoingMessage (const OutgoingMessage&) = delete;
    OutgoingMessage& operator= (const OutgoingMessage&) = delete;

    lo_message message;
};

/** The liblo error callback carries no user data, so it reaches the station through this. */
Station* stationForServerErrors = nullptr;

bool endsWith (const std::string& text, const std::string& suffix)
{
    // Checking the sizes first keeps the unsigned subtraction from wrapping for a short text.
    return text.size() >= suffix.size() && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isOnThisMachine (const std::string& host)
{
    if (host.rfind ("127.", 0) == 0)
        return true;

    for (const auto& own : listIpv4Addresses())
        if (own.address == host)
            return true;

    return false;
}

std::string endpoint (const std::string& host, int port)
{
    return host + ":" + std::to_string (port);
}

} // namespace

//==============================================================================
Station::Station (EventLog& logToUse, Settings settingsToUse)
    : log (logToUse), settings (std::move (settingsToUse))
{
}

Station::~Station()
{
    if (server != nullptr)
        lo_server_free (server);

    // Cleared only if this station is the one registered, so a later station's registration is not
    // undone.
    if (stationForServerErrors == this)
        stationForServerErrors = nullptr;
}

bool Station::open (std::string& error)
{
    // Registered before the server exists, so that errors liblo reports while it is being created
    // already reach this station.
    stationForServerErrors = this;

    // liblo binds while it creates the server, too early to allow address reuse. So it
    // gets a throw-away port, and its socket is then replaced, under the same descriptor,
    // by one whose options were set before it was bound to the station port.
    server = lo_server_new_with_proto (nullptr, LO_UDP, handleServerError);

    if (server == nullptr)
    {
        error = "liblo could not create a UDP server";
        return false;
    }

    // SOCK_CLOEXEC keeps the socket out of any program this process starts.
    const int own = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (own < 0)
    {
        error = std::string ("cannot create a UDP socket: ") + std::strerror (errno);
        return false;
    }

    const int yes = 1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // INADDR_ANY binds the port on every local address; port and address are converted to network
    // byte order.
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    address.sin_port = htons (static_cast<std::uint16_t> (settings.port));

    // The options must be set before bind. dup2 puts the new socket under liblo's descriptor
    // number, so liblo reads from it. If any step fails, error names that step's errno; the server
    // stays allocated until the destructor frees it.
    if (setsockopt (own, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes)) != 0
        || setsockopt (own, SOL_SOCKET, SO_BROADCAST, &yes, sizeof (yes)) != 0
        || bind (own, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || dup2 (own, lo_server_get_socket_fd (server)) < 0)
    {
        error = "cannot bind UDP port " + std::to_string (settings.port) + ": " + std::strerror (errno);
        close (own);
        return false;
    }

    // dup2 made a second descriptor for the socket, so closing this one leaves liblo's copy open.
    close (own);

    // Null path and type spec register one handler that receives every message.
    lo_server_add_method (server, nullptr, nullptr, handleMessage, this);
    lo_server_add_bundle_handlers (server, handleBundleStart, handleBundleEnd, this);

    // Bundles are logged when they arrive, whatever time they carry.
    lo_server_enable_queue (server, 0, 1);
    return true;
}

int Station::getSocketFd() const
{
    // Gives -1 before open has succeeded in creating the server.
    return server != nullptr ? lo_server_get_socket_fd (server) : -1;
}

void Station::receivePending()
{
    // Bounded, so that a flood cannot keep the loop from its timed actions.
    for (int datagram = 0; datagram < 256 && peekSource(); ++datagram)
    {
        // The callbacks set this flag; if it is still false after liblo's turn, no callback saw
        // the datagram.
        datagramLogged = false;
        lo_server_recv_noblock (server, 0);

        // liblo drops some datagrams without a word, empty ones for instance.
        if (! datagramLogged)
            log.write ("<- " + sourceText + " datagram of " + std::to_string (sourceBytes) + " bytes, dropped by liblo");
    }

    // Reset so that a callback running outside this loop logs "?" rather than the last sender.
    sourceHost = sourceText = "?";
    sourceBytes = 0;
}

bool Station::peekSource()
{
    // liblo reports a datagram it cannot decode without its sender, so the sender is
    // read here first, leaving the datagram in place for liblo.
    sockaddr_in sender {};
    socklen_t senderLength = sizeof (sender);
    char first = 0;
    // MSG_TRUNC makes recvfrom return the full datagram length although one byte is copied, so
    // sourceBytes is the real size. With MSG_DONTWAIT an empty queue gives a negative result and
    // ends the loop. An empty datagram gives 0, not a negative result, so it is still handled.
    const auto bytes = recvfrom (lo_server_get_socket_fd (server), &first, sizeof (first),
                                 MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*> (&sender), &senderLength);

    if (bytes < 0)
        return false;

    char host[INET_ADDRSTRLEN] = "?";

    // A sender that is not IPv4 keeps the host "?".
    if (sender.sin_family == AF_INET)
        inet_ntop (AF_INET, &sender.sin_addr, host, sizeof (host));

    sourceHost = host;
    sourceText = endpoint (sourceHost, ntohs (sender.sin_port));
    sourceBytes = static_cast<long> (bytes);
    return true;
}

//==============================================================================
int Station::handleMessage (const char* path, const char*, lo_arg**, int, lo_message message, void* station)
{
    static_cast<Station*> (station)->messageReceived (path, message);
    // Returning 0 tells liblo the message is handled.
    return 0;
}

int Station::handleBundleStart (lo_timetag, void* station)
{
    auto* const self = static_cast<Station*> (station);
    // Marking the datagram logged here keeps a bundle with no messages from being reported as
    // dropped.
    self->datagramLogged = true;
    self->log.write ("<- " + self->sourceText + " bundle begins");
    return 0;
}

int Station::handleBundleEnd (void* station)
{
    static_cast<Station*> (station)->log.write ("-- bundle ends");
    return 0;
}

void Station::handleServerError (int number, const char* text, const char* where)
{
    // Reached through the global because this callback gets no user data; without a registered
    // station the error goes unlogged.
    auto* const station = stationForServerErrors;

    if (station == nullptr)
        return;

    station->datagramLogged = true;
    station->log.write ("<- " + station->sourceText + " undecodable datagram of " + std::to_string (station->sourceBytes)
                        + " bytes (liblo error " + std::to_string (number) + ": " + (text != nullptr ? text : "")
                        + (where != nullptr ? std::string (", ") + where : "") + ")");
}

void Station::messageReceived (const char* path, lo_message message)
{
    const auto host = sourceHost;
    datagramLogged = true;
    log.write ("<- " + sourceText + " " + EventLog::describeMessage (path, message));

    const std::string address = path != nullptr ? path : "";

    // Any address that is neither a connect nor a ping is only logged.
    if (address == connectAddress)
    {
        connectRequested (host, message);
        return;
    }

    // The size check keeps prefix and suffix from overlapping: "/plugin/ping" is 12 characters,
    // under 8 + 5, so it is rejected. "/plugin//ping" yields an empty identifier, which is what
    // plug-ins carry when no identifier was sent.
    if (address.size() >= pingPrefix.size() + pingSuffix.size()
        && address.rfind (pingPrefix, 0) == 0 && endsWith (address, pingSuffix))
    {
        pingReceived (host, address.substr (pingPrefix.size(), address.size() - pingPrefix.size() - pingSuffix.size()), message);
    }
}

void Station::connectRequested (const std::string& host, lo_message message)
{
    const char* const types = lo_message_get_types (message);
    lo_arg** const arguments = lo_message_get_argv (message);

    // The port must be the first argument, an int32 from 1 to 65535; further arguments are
    // ignored.
    if (types == nullptr || types[0] != LO_INT32 || arguments == nullptr
        || readArgument<int32_t> (arguments[0]) < 1 || readArgument<int32_t> (arguments[0]) > 65535)
    {
        log.write ("!! " + connectAddress + " without a usable int32 port: not answered");
        return;
    }

    // While silent the plug-in is not linked, so firstLinkSeconds stays unset and "after" actions
    // keep waiting.
    if (silent)
    {
        log.write ("-- silent: " + connectAddress + " not answered");
        return;
    }

    // The reference points into plugins and stays valid only until the next plug-in is added.
    const auto& plugin = findOrAddPlugin (host, readArgument<int32_t> (arguments[0]));

    OutgoingMessage reply;

    if (settings.sendIdentifier)
        lo_message_add_string (reply.message, plugin.identifier.c_str());

    send (plugin, connectedAddress.c_str(), reply.message);

    if (! firstLinkSeconds.has_value())
        firstLinkSeconds = log.secondsSinceStart();

    // The target list follows the connected reply, so the plug-in already knows its identifier
    // when the list arrives.
    if (settings.hasTargets)
        sendTargetList (plugin);
}

void Station::pingReceived (const std::string& host, const std::string& identifier, lo_message message)
{
    std::vector<const LinkedPlugin*> sameIdentifier;

    for (const auto& plugin : plugins)
        if (plugin.identifier == identifier)
            sameIdentifier.push_back (&plugin);

    // Identifiers are distinct unless none is sent; then the sender's address tells them apart.
    auto answered = sameIdentifier;

    // With a single match, the ping is answered whatever its source address.
    if (sameIdentifier.size() > 1)
    {
        answered.clear();

        for (const auto* plugin : sameIdentifier)
            if (plugin->host == host || (plugin->onThisMachine && isOnThisMachine (host)))
                answered.push_back (plugin);
    }

    if (answered.empty())
    {
        log.write ("!! ping for " + EventLog::quote (identifier) + ", which no linked plug-in was given: not answered");
        return;
    }

    if (silent)
    {
        log.write ("-- silent: ping not answered");
        return;
    }

    const char* const types = lo_message_get_types (message);
    lo_arg** const arguments = lo_message_get_argv (message);

    for (const auto* plugin : answered)
    {
        OutgoingMessage pong;

        // The pong echoes a leading int32 argument when there is one; otherwise it carries no
        // arguments.
        if (types != nullptr && types[0] == LO_INT32 && arguments != nullptr)
            lo_message_add_int32 (pong.message, readArgument<int32_t> (arguments[0]));

        send (*plugin, "/pong", pong.message);
    }
}

//==============================================================================
Station::LinkedPlugin& Station::findOrAddPlugin (const std::string& host, int port)
{
    const bool local = isOnThisMachine (host);

    // A plug-in on this machine broadcasts once per interface, so its requests come from
    // several source addresses; its receive port is what identifies it then.
    for (auto& plugin : plugins)
    {
        if (plugin.port == port && (plugin.host == host || (local && plugin.onThisMachine)))
        {
            plugin.host = host;
            return plugin;
        }
    }

    LinkedPlugin plugin;
    // The index is the plug-in count, so names follow the order of linking.
    plugin.name = makeName (plugins.size());
    plugin.identifier = settings.sendIdentifier ? plugin.name : std::string();
    plugin.host = host;
    plugin.port = port;
    plugin.onThisMachine = local;
    plugins.push_back (plugin);

    log.write ("-- linked plug-in " + plugin.name + " at " + endpoint (host, port)
               + (settings.sendIdentifier ? "" : " (told no identifier)"));
    return plugins.back();
}

std::string Station::makeName (std::size_t index) const
{
    const auto& first = settings.identifier;

    if (index == 0)
        return first;

    // "a1" counts on as a2, a3; a name without a number at its end goes on as name2, name3.
    auto digits = first.size();

    while (digits > 0 && first[digits - 1] >= '0' && first[digits - 1] <= '9')
        --digits;

    // "a1" at index 2: one trailing digit, 1 + 2, giving "a3". "a09" at index 1 gives "a10", with
    // leading zeros dropped. "take" at index 1 gives "take2". Up to nine digits keeps stoul within
    // range.
    if (digits < first.size() && first.size() - digits <= 9)
        return first.substr (0, digits) + std::to_string (std::stoul (first.substr (digits)) + index);

    return first + std::to_string (index + 1);
}

std::vector<const Station::LinkedPlugin*> Station::selectPlugins (const std::string& name, const std::string& what)
{
    std::vector<const LinkedPlugin*> selected;

    for (const auto& plugin : plugins)
        if (name.empty() || plugin.name == name)
            selected.push_back (&plugin);

    if (selected.empty())
        log.write (name.empty() ? "-- no plug-in linked yet: " + what + " not sent"
                                : "!! no linked plug-in is named " + name + ": " + what + " not sent");

    return selected;
}

void Station::sendTargetList (const LinkedPlugin& plugin)
{
    OutgoingMessage list;

    // Name and prefix alternate as flat string arguments; an empty list sends "/targetList" with
    // no arguments.
    for (const auto& target : settings.targets)
    {
        lo_message_add_string (list.message, target.name.c_str());
        lo_message_add_string (list.message, target.oscPrefix.c_str());
    }

    send (plugin, "/targetList", list.message);
}

void Station::send (const LinkedPlugin& plugin, const char* path, lo_message message)
{
    const auto portText = std::to_string (plugin.port);
    const lo_address destination = lo_address_new (plugin.host.c_str(), portText.c_str());
    // The description is built before sending so that every outcome logs the same text.
    const auto description = endpoint (plugin.host, plugin.port) + " " + EventLog::describeMessage (path, message);

    if (destination == nullptr)
    {
        log.write ("!! cannot address " + description);
        return;
    }

    // Sending from the server uses the station's own socket, so replies come from the station
    // port.
    if (lo_send_message_from (destination, server, path, message) < 0)
        log.write ("!! send failed (" + std::string (lo_address_errstr (destination)) + "): " + description);
    else
        log.write ("-> " + description);

    lo_address_free (destination);
}

//==============================================================================
void Station::perform (const Action& action)
{
    switch (action.kind)
    {
        case Action::Kind::value:
        case Action::Kind::touch:
        {
            // A touch goes to ADDRESS/touch and carries the float32 that the parser put into
            // arguments.
            const auto path = action.kind == Action::Kind::touch ? action.address + "/touch" : action.address;

            for (const auto* plugin : selectPlugins (action.pluginName, path))
            {
                // A fresh message is built for each plug-in, because each send consumes its own
                // message.
                OutgoingMessage message;

                for (const auto& argument : action.arguments)
                {
                    switch (argument.type)
                    {
                        case Argument::Type::float32: lo_message_add_float (message.message, argument.floatValue); break;
                        case Argument::Type::int32:   lo_message_add_int32 (message.message, argument.intValue); break;
                        case Argument::Type::string:  lo_message_add_string (message.message, argument.stringValue.c_str()); break;
                    }
                }

                send (*plugin, path.c_str(), message.message);
            }

            break;
        }

        case Action::Kind::targets:
            // hasTargets is set so that plug-ins linked later also get this list. It is sent now
            // to every linked plug-in, even while silent.
            settings.hasTargets = true;
            settings.targets = action.targets;
            log.write ("-- target list is now " + EventLog::quote (describeTargetList (settings.targets)));

            for (const auto* plugin : selectPlugins ({}, "/targetList"))
                sendTargetList (*plugin);

            break;

        case Action::Kind::silent:
            // This affects only the answers to connects and pings; perform still sends what
            // actions request.
            silent = true;
            log.write ("-- silent: answering nothing until resume");
            break;

        case Action::Kind::resume:
            silent = false;
            log.write ("-- resumed answering");
            break;

        case Action::Kind::note:
            log.write ("-- " + action.text);
            break;

        case Action::Kind::quit:
            // Stopping is left to the caller's loop, so nothing happens here.
            break;
    }
}

} // namespace tessarune::stationsim
