// Restore of a normal saved state (a target, two edited custom rows, every parameter), the
// previous reader (JUCE's XmlDocument behind the hand-written pre-scanner) beside expat, in one
// run: reading the block alone, and the whole restore into an instance.
//
// Run inside the private test namespace:  scripts/bench.sh saved_state

#include "plugin/PluginProcessor.h"
#include "plugin/SavedState.h"
#include "testbench/HermeticNetwork.h"
#include "testbench/PreviousStateReader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
juce::MemoryBlock normalState()
{
    TessaruneAudioProcessor processor;
    processor.setCurrentTarget ("Lead vocal", "/track/3");
    processor.customParameterSettings[1].setProperty ("address", "/reverb/send");
    processor.customParameterSettings[1].setProperty ("min", 10.0);
    processor.customParameterSettings[1].setProperty ("max", 20.0);
    processor.customParameterSettings[4].setProperty ("address", "/eq/lo & \"hi\"");
    processor.customParameterSettings[4].setProperty ("min", -3.25);
    processor.customParameterSettingsChanged();

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (0.37f);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

const juce::MemoryBlock& block()
{
    static const juce::MemoryBlock shared = normalState();
    return shared;
}

int blockSize() { return (int) block().getSize(); }

void readPrevious (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (PreviousStateReader::readDocument (block().getData(), blockSize()));
}

void readExpat (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (SavedState::readDocument (block().getData(), blockSize()));
}

// One instance for both restores, made and ended in main while JUCE is up.
TessaruneAudioProcessor* restoredInstance = nullptr;

void restorePrevious (benchmark::State& state)
{
    SavedState restorer (*restoredInstance);

    for (auto _ : state)
        restorer.restore (PreviousStateReader::readDocument (block().getData(), blockSize()));
}

void restoreExpat (benchmark::State& state)
{
    SavedState restorer (*restoredInstance);

    for (auto _ : state)
        restorer.restore (block().getData(), blockSize());
}

//==============================================================================
/** Prints the console report, then the medians of this run side by side and their ratios. */
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
            if (! run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit) * 1.0e6;
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();

        const auto find = [this] (const std::string& name) {
            const auto it = medians.find (name);
            return it != medians.end() ? it->second : std::numeric_limits<double>::quiet_NaN();
        };

        auto& out = GetOutputStream();
        out << "\nNormal state of " << blockSize() << " bytes, in us (medians of this run):\n";
        out << juce::String::formatted ("%-8s %10s %10s %16s\n", "", "previous", "expat", "expat/previous").toRawUTF8();

        for (const auto* kind : { "read", "restore" })
        {
            const auto previous = find (std::string (kind) + "/previous");
            const auto expat = find (std::string (kind) + "/expat");
            out << juce::String::formatted ("%-8s %10.2f %10.2f %16.2f\n", kind, previous, expat, expat / previous).toRawUTF8();
        }
    }

private:
    std::map<std::string, double> medians;
};
} // namespace

int main (int argc, char** argv)
{
    if (! tessarune::testbench::checkHermeticNetwork ("tessarune_bench_saved_state"))
        return 3;

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Short repetitions of the four, in random order: a machine that other jobs share changes
    // speed within a run, and both readers should meet the same changes.
    std::vector<char*> arguments (argv, argv + argc);
    std::string interleave ("--benchmark_enable_random_interleaving=true");
    arguments.insert (arguments.begin() + 1, interleave.data());
    argc = (int) arguments.size();
    argv = arguments.data();

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    const auto previous = PreviousStateReader::readDocument (block().getData(), blockSize());
    const auto expat = SavedState::readDocument (block().getData(), blockSize());

    if (previous == nullptr || expat == nullptr || ! previous->isEquivalentTo (expat.get(), false))
    {
        std::fprintf (stderr, "The readers disagree on the normal state\n");
        return 4;
    }

    for (const auto& [name, function] : std::vector<std::pair<std::string, void (*) (benchmark::State&)>> {
             { "read/previous", readPrevious },
             { "read/expat", readExpat },
             { "restore/previous", restorePrevious },
             { "restore/expat", restoreExpat } })
        benchmark::RegisterBenchmark (name.c_str(), function)->MinTime (0.05)->Repetitions (25)->DisplayAggregatesOnly (true)->Unit (benchmark::kMicrosecond);

    TessaruneAudioProcessor processor;
    restoredInstance = &processor;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
