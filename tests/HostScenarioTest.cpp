#include "HostRun.h"
#include "testbench/StationLog.h"
#include "testbench/StationProcess.h"
#include "testbench/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

// Scenarios through the headless host: saved state carried from one instance of the bundle to
// another, hostile state files, and the simulated station's values and touches as the host sees
// them. Everything crosses the VST3 module boundary as it does in a DAW.
namespace
{
using tessarune::hosttest::HostRun;
using tessarune::hosttest::runHost;

juce::File makeTempDirectory()
{
    // mkdtemp picks and creates the name in one step: test processes run side by side, and two
    // that chose the same free name would delete each other's files.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("tessarune-host-scenario-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    return ::mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
}

/** The state lines of a report: target, custom settings and parameters. */
const juce::StringArray stateLinePrefixes { "target: ", "custom", "param " };

/** The report printed after each "loaded:" line of a load-state run. */
std::vector<juce::StringArray> splitReports (const HostRun& run)
{
    std::vector<juce::StringArray> reports;

    for (const auto& line : run.lines)
    {
        if (line.startsWith ("loaded: "))
            reports.emplace_back();
        else if (! reports.empty())
            for (const auto& prefix : stateLinePrefixes)
                if (line.startsWith (prefix))
                    reports.back().add (line);
    }

    return reports;
}

//==============================================================================
/** A parameter set in the plug-in's own units and the text the plug-in shows for it. */
struct ParameterSetting
{
    const char* id;
    const char* value;
    const char* text;
};

// Every parameter away from its default, so a value that does not travel shows.
const ParameterSetting everyParameter[] = {
    { "gain", "-6.5", "-6.50 dB" },
    { "azim", "45", "45.0 \xc2\xb0" },
    { "elev", "-30", "-30.0 \xc2\xb0" },
    { "dist", "3", "3.0 m" },
    { "x", "1.5", "1.5 m" },
    { "y", "-2.5", "-2.5 m" },
    { "z", "0.75", "0.8 m" },
    { "mute", "1", "On" },
    { "custom1", "0.1", "0.10" },
    { "custom2", "0.25", "0.25" },
    { "custom3", "0.37", "0.37" },
    { "custom4", "0.5", "0.50" },
    { "custom5", "0.66", "0.66" },
    { "custom6", "0.99", "0.99" },
};

juce::StringArray saveStateArguments (const juce::File& file)
{
    juce::StringArray arguments { "save-state", TESSARUNE_VST3_BUNDLE, file.getFullPathName(),
                                  "--target", "/track/2", "--target-name", "Bass Gtr",
                                  "--custom", "2=/reverb/send,10,20", "--custom", "6=/eq/low,-12.5,12" };

    for (const auto& setting : everyParameter)
        arguments.addArray ({ "--set", juce::String (setting.id) + "=" + setting.value });

    return arguments;
}

class HostState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = runHost (saveStateArguments (goodFile));
        ASSERT_EQ (saved.exitCode, 0) << saved.output;
        ASSERT_TRUE (goodFile.existsAsFile());
    }

    void TearDown() override { directory.deleteRecursively(); }

    const juce::File directory = makeTempDirectory();
    const juce::File goodFile = directory.getChildFile ("good.state");
    HostRun saved;
};

TEST_F (HostState, SavedStateHoldsTheTargetTheCustomSettingsAndEveryParameter)
{
    const auto report = saved.linesStartingWith (stateLinePrefixes);

    EXPECT_TRUE (report.contains ("target: name=\"Bass Gtr\" prefix=\"/track/2\"")) << saved.output;
    EXPECT_TRUE (report.contains ("custom1: address=\"\" min=0.0 max=1.0")) << saved.output;
    EXPECT_TRUE (report.contains ("custom2: address=\"/reverb/send\" min=10.0 max=20.0")) << saved.output;
    EXPECT_TRUE (report.contains ("custom6: address=\"/eq/low\" min=-12.5 max=12.0")) << saved.output;

    for (const auto& setting : everyParameter)
    {
        SCOPED_TRACE (setting.id);
        const auto line = saved.linesStartingWith ({ juce::String ("param ") + setting.id + " " })[0];
        // The host's text comes from the controller, "saved=" from the processor's own state.
        EXPECT_TRUE (line.contains ("\"" + juce::String (juce::CharPointer_UTF8 (setting.text)) + "\"")) << line;
        // The host hands values over as normalised floats, so allow a float step of the widest range.
        EXPECT_NEAR (line.fromLastOccurrenceOf ("saved=", false, false).getDoubleValue(),
                     juce::String (setting.value).getDoubleValue(), 1.0e-4) << line;
    }
}

TEST_F (HostState, AnotherInstanceRestoresEverything)
{
    const auto loaded = runHost ({ "load-state", TESSARUNE_VST3_BUNDLE, goodFile.getFullPathName() });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;

    const auto reports = splitReports (loaded);
    ASSERT_EQ (reports.size(), 1u) << loaded.output;

    const auto expected = saved.linesStartingWith (stateLinePrefixes);
    ASSERT_EQ (expected.size(), 1 + 6 + 14) << saved.output;
    EXPECT_EQ (reports[0].joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

//==============================================================================
struct HostileFile
{
    const char* name;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& goodState)> make;
};

std::ostream& operator<< (std::ostream& os, const HostileFile& c)
{
    return os << c.name;
}

juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::Random random (seed);
    juce::MemoryBlock bytes (size);

    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) random.nextInt (256);

    return bytes;
}

/** A host state that a DAW would store, with these bytes as the plug-in component's state. */
juce::MemoryBlock wrapAsHostState (const juce::MemoryBlock& componentBytes)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (componentBytes.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (head, state);
    return state;
}

juce::MemoryBlock pluginBlockWithLength (juce::uint32 storedLength, const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) storedLength);
    out << text;
    return out.getMemoryBlock();
}

class HostileStateFiles : public HostState,
                          public ::testing::WithParamInterface<HostileFile>
{
};

// A DAW hands back whatever its project file holds. A hostile one must not crash the host and
// must leave the instance exactly as the good state before it left it.
TEST_P (HostileStateFiles, LoadWithoutCrashAndChangeNothing)
{
    const auto hostileFile = directory.getChildFile ("hostile.state");
    juce::MemoryBlock good;
    ASSERT_TRUE (goodFile.loadFileAsData (good));
    const auto hostile = GetParam().make (good);
    // replaceWithData deletes the file for an empty block.
    ASSERT_TRUE (hostile.isEmpty() ? hostileFile.create().wasOk() : hostileFile.replaceWithData (hostile.getData(), hostile.getSize()));

    const auto loaded = runHost ({ "load-state", TESSARUNE_VST3_BUNDLE, goodFile.getFullPathName(), hostileFile.getFullPathName() });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;

    const auto reports = splitReports (loaded);
    ASSERT_EQ (reports.size(), 2u) << loaded.output;
    EXPECT_EQ (reports[0].joinIntoString ("\n"), saved.linesStartingWith (stateLinePrefixes).joinIntoString ("\n"));
    EXPECT_EQ (reports[1].joinIntoString ("\n"), reports[0].joinIntoString ("\n"));
}

INSTANTIATE_TEST_SUITE_P (
    AllKinds,
    HostileStateFiles,
    ::testing::Values (
        HostileFile { "RandomBytes", [] (const juce::MemoryBlock&) { return randomBytes (4096, 1); } },
        HostileFile { "EmptyFile", [] (const juce::MemoryBlock&) { return juce::MemoryBlock(); } },
        HostileFile { "CutInHalf", [] (const juce::MemoryBlock& good) { return juce::MemoryBlock (good.getData(), good.getSize() / 2); } },
        HostileFile { "RandomComponentBytes", [] (const juce::MemoryBlock&) { return wrapAsHostState (randomBytes (2000, 2)); } },
        HostileFile { "RandomBytesAfterThePluginMagic",
                      [] (const juce::MemoryBlock&)
                      {
                          auto bytes = pluginBlockWithLength (1992, {});
                          bytes.append (randomBytes (1992, 3).getData(), 1992);
                          return wrapAsHostState (bytes);
                      } },
        HostileFile { "PluginBlockCutShortOfItsLengthInsideAnAttribute",
                      [] (const juce::MemoryBlock&)
                      { return wrapAsHostState (pluginBlockWithLength (0x7fffffffu, "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TessarunePluginParameters oscPrefix=\"/track/9")); } },
        HostileFile { "AnotherPluginsDocument",
                      [] (const juce::MemoryBlock&)
                      {
                          const auto text = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OtherPlugin oscPrefix=\"/track/9\"><PARAM id=\"gain\" value=\"-60.0\"/></OtherPlugin>");
                          return wrapAsHostState (pluginBlockWithLength ((juce::uint32) text.getNumBytesAsUTF8(), text));
                      } }),
    [] (const ::testing::TestParamInfo<HostileFile>& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
/** The simulated station as its own process, logging to a file. */
class StationSimulator
{
public:
    StationSimulator (const juce::File& directory, const juce::String& targets, const juce::String& script)
        : log (directory.getChildFile ("station.log")),
          scriptFile (directory.getChildFile ("station.script"))
    {
        scriptFile.replaceWithText (script);
        std::string error;

        if (! process.start ({ "--targets", targets.toStdString(), "--script", scriptFile.getFullPathName().toStdString(),
                               "--log", log.getFullPathName().toStdString(), "--duration", "60", "--no-stdin" },
                             error))
        {
            ADD_FAILURE() << "cannot start " << TESSARUNE_STATION_SIM << ": " << error;
            return;
        }

        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (! log.loadFileAsString().contains ("station listening") && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);
    }

    ~StationSimulator() { process.kill(); }

    juce::StringArray readLog() const { return juce::StringArray::fromLines (log.loadFileAsString()); }

    /** The log's lines, parsed. */
    std::vector<tessarune::testbench::StationLog::Line> readLines() const { return tessarune::testbench::StationLog::read (log).lines; }

    const juce::File log;

private:
    const juce::File scriptFile;
    tessarune::testbench::StationProcess process { TESSARUNE_STATION_SIM };
};

class HostWithStation : public ::testing::Test
{
protected:
    void TearDown() override { directory.deleteRecursively(); }

    HostRun runDemo (const StationSimulator& station, const juce::StringArray& extraArguments)
    {
        juce::StringArray arguments { "demo", TESSARUNE_VST3_BUNDLE, "--target", "/track/1", "--target-name", "Kick",
                                      "--station-log", station.log.getFullPathName(), "--link-timeout", "10" };
        arguments.addArray (extraArguments);
        return runHost (arguments);
    }

    const juce::File directory = makeTempDirectory();
};

//==============================================================================
/** The station's touch and values, with the plug-in's window never opened, open, or opened and
    destroyed again. JUCE's host lends the plug-in its run loop only through an open window;
    without one the plug-in must not call the host from its own thread at all. */
struct StationEditCase
{
    const char* editor;
    juce::StringArray gestures;
    juce::StringArray values;
};

std::ostream& operator<< (std::ostream& os, const StationEditCase& c) { return os << c.editor; }

class HostWithStationAndWindow : public HostWithStation,
                                 public ::testing::WithParamInterface<StationEditCase>
{
protected:
    void SetUp() override
    {
        if (juce::String (GetParam().editor) != "never")
        {
            display = std::make_unique<tessarune::testbench::VirtualDisplay>();
            ASSERT_TRUE (display->isRunning()) << display->error;
        }
    }

    void TearDown() override
    {
        display.reset();

        if (previousDisplay.isNotEmpty())
            setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
        else
            unsetenv ("DISPLAY");

        HostWithStation::TearDown();
    }

    HostRun runWithWindow (const StationSimulator& station)
    {
        // The station's script counts from the link and the window opens before it, however long
        // that takes; the run lasts long enough to see the script end.
        return runDemo (station, { "--automate", "none", "--duration", "3.5", "--editor", GetParam().editor });
    }

    const juce::String previousDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    std::unique_ptr<tessarune::testbench::VirtualDisplay> display;
};

const juce::StringArray touchGestures { "gesture begin x", "gesture begin y", "gesture begin z", "gesture begin azim",
                                        "gesture end x", "gesture end y", "gesture end z", "gesture end azim" };

// An azimuth of 90 degrees at the default distance of 1 m puts the object on +x; another target's
// value must not arrive.
const juce::StringArray stationValues { "value gain \"-6.00 dB\" (0.750000)",
                                        juce::String (juce::CharPointer_UTF8 ("value azim \"90.0 \xc2\xb0\" (0.750000)")),
                                        "value x \"1.0 m\" (0.505000)",
                                        "value y \"0.0 m\" (0.500000)",
                                        "value z \"0.0 m\" (0.500000)",
                                        "value mute \"On\" (1.000000)" };

// The station's user grabs the azimuth: the host must see the gestures on x, y, z first and then
// on the azimuth, both opening and closing, through the plug-in's controller, on its own thread.
TEST_P (HostWithStationAndWindow, StationTouchReachesTheHostOnlyOnItsUiThread)
{
    const StationSimulator station (directory, "Kick=/track/1,Bass=/track/2",
                                    "after 2.0 touch /track/1/azim 1\n"
                                    "after 2.5 touch /track/1/azim 0\n");
    const auto run = runWithWindow (station);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.eventsStartingWith ("gesture ").joinIntoString ("\n"), GetParam().gestures.joinIntoString ("\n")) << run.output;
    EXPECT_EQ (run.eventsStartingWith ("host calls on a foreign thread: ").joinIntoString ("\n"), "host calls on a foreign thread: 0") << run.output;
}

TEST_P (HostWithStationAndWindow, StationValuesReachTheHostWithOrWithoutAWindow)
{
    const StationSimulator station (directory, "Kick=/track/1,Bass=/track/2",
                                    "after 2.0 value /track/1/gain f -6\n"
                                    "after 2.2 value /track/1/azim f 90\n"
                                    "after 2.4 value /track/1/mute f 1\n"
                                    "after 2.6 value /track/2/gain f -30\n");
    const auto run = runWithWindow (station);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.eventsStartingWith ("value ").joinIntoString ("\n"), GetParam().values.joinIntoString ("\n")) << run.output;
    EXPECT_EQ (run.eventsStartingWith ("host calls on a foreign thread: ").joinIntoString ("\n"), "host calls on a foreign thread: 0") << run.output;

    // Without a window they come to the host as output parameter changes, which JUCE's host keeps
    // to itself; either way the plug-in took them and sent them back to the station.
    const auto stationLog = station.readLog().joinIntoString ("\n");

    for (const auto* echo : { "/plugin/a1/track/1/gain ,f -6", "/plugin/a1/track/1/azim ,f 90", "/plugin/a1/track/1/x ,f 1",
                              "/plugin/a1/track/1/mute ,i 1" })
        EXPECT_TRUE (stationLog.contains (echo)) << echo << "\n" << stationLog;
}

INSTANTIATE_TEST_SUITE_P (Windows,
                          HostWithStationAndWindow,
                          ::testing::Values (StationEditCase { "never", {}, {} },
                                             StationEditCase { "open", touchGestures, stationValues },
                                             StationEditCase { "closed", {}, {} }),
                          [] (const auto& testCase) { return std::string (testCase.param.editor); });

//==============================================================================
/** A host that speaks to the module through the bare VST3 interfaces in Steinberg's call
    sequence, offers its run loop on the host context, opens no window and feeds each edit the
    plug-in performs into its next block, as Ardour does; the component handler is set before the
    connection, as the sequence has it, or after it, as some hosts do. */
struct CallSequenceCase
{
    const char* handler;
    /** Holds the plug-in's thread after each wake-up it gives the host's run loop, so that the
        host's thread always runs first. */
    bool holdAfterWakeUp;
};

std::ostream& operator<< (std::ostream& os, const CallSequenceCase& c) { return os << c.handler << (c.holdAfterWakeUp ? " held" : ""); }

class HostFollowingTheCallSequence : public HostWithStation,
                                     public ::testing::WithParamInterface<CallSequenceCase>
{
protected:
    HostRun runSequence (const StationSimulator& station)
    {
        const juce::StringArray arguments { "sequence", TESSARUNE_VST3_BUNDLE, "--target", "/track/3", "--handler", GetParam().handler,
                                            "--station-log", station.log.getFullPathName(), "--duration", "3" };

        if (! GetParam().holdAfterWakeUp)
            return runHost (arguments);

        // The host inherits the preload; nothing else this process starts meanwhile. A host built
        // with AddressSanitizer would refuse a library loaded ahead of its runtime.
        const auto asanOptions = juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {});
        setenv ("LD_PRELOAD", TESSARUNE_HOLD_AFTER_WAKEUP, 1);
        setenv ("ASAN_OPTIONS", (asanOptions + ":verify_asan_link_order=0").toRawUTF8(), 1);
        auto run = runHost (arguments);
        unsetenv ("LD_PRELOAD");
        setenv ("ASAN_OPTIONS", asanOptions.toRawUTF8(), 1);
        return run;
    }
};

/** One message of the station's log: which way it went, its address and its first argument. */
struct StationTraffic
{
    bool toStation = false;
    juce::String address;
    float value = 0.0f;
};

std::vector<StationTraffic> trafficOf (const StationSimulator& station)
{
    std::vector<StationTraffic> traffic;

    for (const auto& line : station.readLines())
        if (line.isMessage() && line.words.size() >= 7)
            traffic.push_back ({ line.marker == "<-", line.address, line.argument (0).getFloatValue() });

    return traffic;
}

// The station moves the distance: the plug-in must echo it with x, y and z before the station's
// next message, and tell the host just as soon; otherwise the late z comes back from the host
// over the station's next z.
TEST_P (HostFollowingTheCallSequence, EveryValueAStationMessageCausesGoesOutBeforeTheNextMessage)
{
    const StationSimulator station (directory, "Kick=/track/1,Bass=/track/2,Pad=/track/3",
                                    "after 1.0 value /track/3/dist f 2\n"
                                    "after 1.3 value /track/3/z f 5\n"
                                    "after 1.6 touch /track/3/azim 1\n"
                                    "after 1.7 value /track/3/azim f 90\n"
                                    "after 1.8 touch /track/3/azim 0\n");
    const auto run = runSequence (station);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto traffic = trafficOf (station);
    const auto sent = [&traffic] (const juce::String& address)
    {
        return std::find_if (traffic.begin(), traffic.end(), [&address] (const auto& t) { return ! t.toStation && t.address == address; });
    };
    const auto distSent = sent ("/track/3/dist"), zSent = sent ("/track/3/z");
    ASSERT_TRUE (distSent != traffic.end() && zSent != traffic.end()) << station.readLog().joinIntoString ("\n");

    juce::StringArray echoesBetween;

    for (auto t = distSent; t != zSent; ++t)
        if (t->toStation && t->address.startsWith ("/plugin/a1/track/3/"))
            echoesBetween.add (t->address.fromLastOccurrenceOf ("/", false, false) + " " + juce::String (t->value, 2));

    echoesBetween.sort (false);
    EXPECT_EQ (echoesBetween.joinIntoString (", "), juce::String ("dist 2.00, x 0.00, y 2.00, z 0.00")) << station.readLog().joinIntoString ("\n");

    const auto firstZBack = std::find_if (zSent, traffic.end(), [] (const auto& t) { return t.toStation && t.address == "/plugin/a1/track/3/z"; });
    ASSERT_TRUE (firstZBack != traffic.end()) << station.readLog().joinIntoString ("\n");
    EXPECT_NEAR (firstZBack->value, 5.0f, 1.0e-3f) << station.readLog().joinIntoString ("\n");

    // The host is told on its own thread, gestures included, whenever it set its handler.
    const auto gestures = run.eventsStartingWith ("begin ").joinIntoString (" ") + " " + run.eventsStartingWith ("end ").joinIntoString (" ");
    EXPECT_EQ (gestures, juce::String ("begin X begin Y begin Z begin Azimuth end X end Y end Z end Azimuth")) << run.output;
    EXPECT_EQ (run.findLine ("host calls on a foreign thread: "), "host calls on a foreign thread: 0") << run.output;
}

INSTANTIATE_TEST_SUITE_P (HandlerOrders,
                          HostFollowingTheCallSequence,
                          ::testing::Values (CallSequenceCase { "before", false }, CallSequenceCase { "after", false },
                                             CallSequenceCase { "before", true }, CallSequenceCase { "after", true }),
                          [] (const auto& testCase)
                          {
                              return std::string (testCase.param.handler == std::string ("before") ? "HandlerBeforeConnection" : "HandlerAfterConnection")
                                     + (testCase.param.holdAfterWakeUp ? "HeldAfterEachWakeUp" : "");
                          });

// Automation written on the host's audio thread must reach the station under the chosen target,
// and the timings must be found in the station's log.
TEST_F (HostWithStation, AudioThreadAutomationReachesTheStationAndTheTimingsAreReported)
{
    const StationSimulator station (directory, "Kick=/track/1", "");
    const auto run = runDemo (station, { "--automate", "gain", "--automation-rate", "20", "--duration", "1.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    int gainMessages = 0;

    for (const auto& line : station.readLines())
    {
        if (line.marker != "<-" || line.address != "/plugin/a1/track/1/gain" || line.tags != ",f")
            continue;

        ++gainMessages;
        const auto value = line.argument (0).getDoubleValue();
        // The demo's gain curve runs between -18 and -6 dB.
        EXPECT_GE (value, -18.001) << line.rest;
        EXPECT_LE (value, -5.999) << line.rest;
    }

    EXPECT_GE (gainMessages, 10) << station.log.loadFileAsString();

    const auto timings = run.linesStartingWith ({ "timing: " });
    ASSERT_EQ (timings.size(), 3) << run.output;

    for (const auto& line : timings)
    {
        SCOPED_TRACE (line);
        EXPECT_TRUE (line.endsWith (" ms")) << line;
        EXPECT_GE (line.fromLastOccurrenceOf (": ", false, false).getIntValue(), 0);
    }
}

TEST_F (HostWithStation, DemoWithoutAStationSaysTheLinkNeverCameUp)
{
    const auto silentLog = directory.getChildFile ("nobody.log");
    silentLog.create();
    const auto run = runHost ({ "demo", TESSARUNE_VST3_BUNDLE, "--station-log", silentLog.getFullPathName(),
                                "--link-timeout", "1.5", "--duration", "0.2", "--automate", "none" });

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("link: no station linked this plug-in within 1.5 s")) << run.output;
}

//==============================================================================
/** Runs the host on a private Xvfb, or with no display at all; this process's own DISPLAY is
    put back afterwards. */
class HostScreenshot : public ::testing::Test
{
protected:
    void SetUp() override { picture = directory.getChildFile ("editor.png"); }

    void TearDown() override
    {
        display.reset();

        if (previousDisplay.isNotEmpty())
            setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
        else
            unsetenv ("DISPLAY");

        directory.deleteRecursively();
    }

    HostRun screenshot()
    {
        return runHost ({ "screenshot", TESSARUNE_VST3_BUNDLE, picture.getFullPathName(), "--wait-link", "1.5" });
    }

    const juce::String previousDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    std::unique_ptr<tessarune::testbench::VirtualDisplay> display;
    const juce::File directory = makeTempDirectory();
    juce::File picture;
};

TEST_F (HostScreenshot, WritesThePictureOfTheWholeEditorAsTheDisplayShowsIt)
{
    display = std::make_unique<tessarune::testbench::VirtualDisplay>();
    ASSERT_TRUE (display->isRunning()) << display->error;

    const auto run = screenshot();
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.findLine ("screenshot: "),
               "screenshot: " + picture.getFullPathName() + " (400 x 672, taken from the X server)");

    const auto image = juce::ImageFileFormat::loadFrom (picture);
    ASSERT_TRUE (image.isValid()) << run.output;
    ASSERT_EQ (juce::Rectangle<int> (0, 0, 400, 672), image.getBounds());

    // No station answers in the test's network: the status dot is red.
    EXPECT_EQ (0xffff0000u, image.getPixelAt (33, 77).getARGB());

    // Where nothing else is drawn the editor's background shows, in the corner too, where the
    // framework's splash screen would cover the last row's fields.
    for (const auto& place : { juce::Point<int> (8, 640), juce::Point<int> (395, 668), juce::Point<int> (352, 634) })
    {
        const auto pixel = image.getPixelAt (place.x, place.y);
        SCOPED_TRACE (place.toString() + ": " + pixel.toDisplayString (false));
        EXPECT_NEAR (0x35, pixel.getRed(), 3);
        EXPECT_NEAR (0x35, pixel.getGreen(), 3);
        EXPECT_NEAR (0x35, pixel.getBlue(), 3);
    }

    // A window the plug-in never drew would be one colour; the editor has hundreds.
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 100u);
}

TEST_F (HostScreenshot, FailsAndWritesNothingWithoutADisplay)
{
    // Without DISPLAY the framework tries :0, which another test's Xvfb may hold; a display
    // number nobody uses means no display for certain.
    setenv ("DISPLAY", ":65000", 1);

    const auto run = screenshot();

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_EQ (run.output.trim(), "screenshot: no X display; run it under Xvfb (for example xvfb-run -a)");
    EXPECT_FALSE (picture.exists());
}

//==============================================================================
TEST (HostScenarioCommandLine, RejectsBadInvocationsWithExitCodeTwoAndAReason)
{
    struct BadInvocation
    {
        juce::StringArray arguments;
        const char* reason;
    };

    const BadInvocation cases[] = {
        { { "save-state", TESSARUNE_VST3_BUNDLE }, "save-state needs a BUNDLE and a FILE" },
        { { "save-state", TESSARUNE_VST3_BUNDLE, "/tmp/unused.state", "--custom", "7=/a,0,1" }, "option --custom needs N=ADDRESS,MIN,MAX" },
        { { "save-state", TESSARUNE_VST3_BUNDLE, "/tmp/unused.state", "--custom", "2=/a,low,1" }, "option --custom needs N=ADDRESS,MIN,MAX" },
        { { "save-state", TESSARUNE_VST3_BUNDLE, "/tmp/unused.state", "--set", "volume=3" }, "option --set needs ID=VALUE" },
        { { "save-state", TESSARUNE_VST3_BUNDLE, "/tmp/unused.state", "--set", "byps=1" }, "option --set needs ID=VALUE" },
        { { "load-state", TESSARUNE_VST3_BUNDLE }, "load-state needs a BUNDLE and at least one FILE" },
        { { "load-state", TESSARUNE_VST3_BUNDLE, "/nonexistent/x.state" }, "cannot read /nonexistent/x.state" },
        { { "demo", TESSARUNE_VST3_BUNDLE, "--duration", "soon" }, "option --duration needs a number of seconds" },
        { { "demo", TESSARUNE_VST3_BUNDLE, "--automate", "volume" }, "option --automate names no parameter \"volume\"" },
        { { "screenshot", TESSARUNE_VST3_BUNDLE }, "screenshot needs a BUNDLE and a FILE.png" },
    };

    for (const auto& invocation : cases)
    {
        SCOPED_TRACE (invocation.arguments.joinIntoString (" ").toStdString());
        const auto run = runHost (invocation.arguments);

        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains (invocation.reason)) << run.output;
    }
}
} // namespace
