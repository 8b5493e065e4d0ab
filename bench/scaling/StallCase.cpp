#include "CaseWatch.h"
#include "EditorSession.h"
#include "HostMessageLoop.h"
#include "PingGaps.h"
#include "ProcessMetrics.h"
#include "ScalingCases.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace tessarune::bench
{
using testbench::runMessageLoopFor;
using testbench::runMessageLoopUntil;

/** The message thread held for six seconds, as a host holds it while it loads a project: the
    links lost, by the station's log, as instances that asked to be linked again or whose pings
    stopped for more than five seconds. */
int runStallCase (EditorSession& session)
{
    runMessageLoopFor (3000);
    session.note ("stall-start");
    juce::Thread::sleep (6000);
    session.note ("stall-end");
    runMessageLoopFor (10000);
    session.note ("stall-checked");
    runMessageLoopFor (500);

    PingGaps gaps;
    bool stalled = false;
    std::set<juce::String> askedAgain;

    session.readWholeLog ([&] (const testbench::StationLog::Line& line) {
        gaps.read (line, "stall-start", "stall-checked");
        stalled = stalled || (line.words[2] == "--" && line.words[3] == "stall-start");

        // A request names the instance's receive port, whichever socket it left from.
        if (stalled && line.words[2] == "<-" && line.words[4] == "/plugin/connect" && line.words.size() > 6)
            askedAgain.insert (line.words[6]);
    });

    int lost = 0, connectsAgain = 0, silent = 0;
    double longest = 0.0;

    for (const auto& [id, endpoint] : session.endpointById)
    {
        const auto again = askedAgain.count (endpoint.fromLastOccurrenceOf (":", false, false)) > 0;
        const auto gap = gaps.longestOf (id);
        connectsAgain += again ? 1 : 0;
        silent += gap > 5.0 ? 1 : 0;
        lost += again || gap > 5.0 ? 1 : 0;
        longest = juce::jmax (longest, gap);
    }

    std::printf ("figure links-lost %d/%d\nfigure asked-again %d\nfigure pings-stopped %d\nfigure longest-ping-gap-s %.2f\n",
                 lost, session.count, connectsAgain, silent, longest);
    return 0;
}
} // namespace tessarune::bench
