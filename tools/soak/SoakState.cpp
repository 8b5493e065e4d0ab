/*
 * Holds what the scheduler, the station's faults and the checks share: a clock in seconds since
 * construction, one seeded random sequence, and the run's timings derived from its length. The
 * free functions read resident memory from /proc and format figures for the progress lines and the
 * summary.
 */
#include "SoakState.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <unistd.h>

namespace tessarune::soak
{
namespace
{
// The last stretch belongs to the final settle and comparison.
double mainEndOf (double duration)
{
    // A 10-minute run: max(592, 300) = 592 s. A 10-second run: max(2, 5) = 5 s, so a short run
    // keeps half for the main phase.
    return std::max (duration - 8.0, duration * 0.5);
}
} // namespace

// The members are initialised in declaration order, so duration exists before mainEnd, and mainEnd
// before warmUp. For 600 s, warmUp = min(clamp(60, 30, 120), 296) = 60 s.
SoakState::SoakState (const SoakOptions& optionsToUse)
    : options (optionsToUse),
      random ((std::uint64_t) optionsToUse.seed),
      startMs (juce::Time::getMillisecondCounterHiRes()),
      duration (optionsToUse.minutes * 60.0),
      mainEnd (mainEndOf (duration)),
      warmUp (std::min (std::clamp (duration * 0.1, 30.0, 120.0), mainEnd * 0.5))
{
}

int SoakState::randomInt (int minimum, int maximumInclusive)
{
    // A new distribution on each call; both ends can be returned.
    return std::uniform_int_distribution<int> (minimum, maximumInclusive) (random);
}

double SoakState::randomDouble (double minimum, double maximum)
{
    // Returns values from minimum up to, but not including, maximum.
    return std::uniform_real_distribution<double> (minimum, maximum) (random);
}

double SoakState::now() const
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

void SoakState::pump (double seconds)
{
    // Runs for at least 1 ms, even when asked for less.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (std::max (1, (int) (seconds * 1000.0)));
}

//==============================================================================
double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long long pages = 0, resident = 0;
    // The second field of statm is the resident page count; if the file can't be read, resident
    // stays 0 and the result is 0.
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

juce::String minutesAndSeconds (double seconds)
{
    // Rounded first: 125.6 s becomes 126, printed as 2m06s.
    const auto whole = (int) std::lround (seconds);
    return juce::String (whole / 60) + "m" + juce::String (whole % 60).paddedLeft ('0', 2) + "s";
}

juce::String megabytes (double value)
{
    return juce::String (value, 1) + " MB";
}

juce::String counted (long long count, const char* noun)
{
    // counted(1, "drop") gives "1 drop"; any other count gives "drops".
    return juce::String (count) + " " + noun + (count == 1 ? "" : "s");
}

juce::String valueText (double value)
{
    return juce::String (value, 4);
}
} // namespace tessarune::soak
