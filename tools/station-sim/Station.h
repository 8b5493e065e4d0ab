#pragma once

#include "EventLog.h"
#include "Script.h"

#include <lo/lo.h>

#include <optional>
#include <string>
#include <vector>

namespace tessarune::stationsim
{

//==============================================================================
/**
    The simulated station: one UDP socket on the station port that hears the
    plug-ins' discovery broadcasts, links each plug-in that asks, answers its
    pings, and sends it target lists, values and touches on request.

    It only ever sends to a plug-in that has asked to be linked, at the source
    address of that request and the port the request names. Everything runs on
    the one thread that calls it.
*/
class Station
{
public:
    struct Settings
    {
        int port = 29176;
        std::string identifier = "a1";  // given to the first plug-in; later ones count on from it
        bool sendIdentifier = true;     // false: "/plugin/connected" carries no argument
        bool hasTargets = false;        // false: no "/targetList" after linking
        std::vector<Target> targets;
    };

    /** Prepares the station; nothing is bound until open. */
    Station (EventLog& log, Settings settings);
    ~Station();

    /** Binds the socket on every local address; returns false and fills error on failure. */
    bool open (std::string& error);

    /** The socket to wait on for incoming datagrams. */
    int getSocketFd() const;

    /** Reads and handles every datagram waiting on the socket, without blocking. */
    void receivePending();

    /** Carries out any action except quit, which belongs to the caller's loop. */
    void perform (const Action& action);

    /** Seconds since start at which the first plug-in was linked, if one was. */
    std::optional<double> getFirstLinkSeconds() const { return firstLinkSeconds; }

private:
    struct LinkedPlugin
    {
        std::string name;        // the station's own name for it, also used by @name
        std::string identifier;  // what it was told, so what its pings carry
        std::string host;        // source address of its latest "/plugin/connect"
        int port = 0;            // the receive port that request announced
        bool onThisMachine = false;
    };

    static int handleMessage (const char* path, const char* types, lo_arg** arguments,
                              int count, lo_message message, void* station);
    static int handleBundleStart (lo_timetag time, void* station);
    static int handleBundleEnd (void* station);
    static void handleServerError (int number, const char* text, const char* where);

    bool peekSource();
    void messageReceived (const char* path, lo_message message);
    void connectRequested (const std::string& host, lo_message message);
    void pingReceived (const std::string& host, const std::string& identifier, lo_message message);

    LinkedPlugin& findOrAddPlugin (const std::string& host, int port);
    std::string makeName (std::size_t index) const;
    std::vector<const LinkedPlugin*> selectPlugins (const std::string& name, const std::string& what);
    void sendTargetList (const LinkedPlugin& plugin);
    void send (const LinkedPlugin& plugin, const char* path, lo_message message);

    EventLog& log;
    Settings settings;
    lo_server server = nullptr;
    std::string sourceHost = "?";  // sender of the datagram that liblo is handling
    std::string sourceText = "?";  // the same as ip:port, for the log
    long sourceBytes = 0;
    bool datagramLogged = false;
    std::vector<LinkedPlugin> plugins;
    std::optional<double> firstLinkSeconds;
    bool silent = false;

    Station (const Station&) = delete;
    Station& operator= (const Station&) = delete;
};

} // namespace tessarune::stationsim
