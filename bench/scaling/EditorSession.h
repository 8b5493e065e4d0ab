#pragma once

#include "CaseStation.h"
#include "CaseSupport.h"
#include "plugin/ParameterIds.h"
#include "testbench/MessageLoop.h"
#include "testbench/PluginState.h"
#include "testbench/StationLog.h"
#include "testbench/XErrorHandler.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessarune::bench
{
// The host's UI thread under load: automation of every parameter, a flood of datagrams at one
// instance, the thread held for seconds. Every instance's editor is open on a private X display,
// so that through JUCE hosting's run loop the plug-in's messages run on this process's message
// thread, as in a DAW with the plug-ins' windows open. JUCE 7.0.5: without an editor the framework
// gives a plug-in on Linux a message thread of its own, which would hide what the host's UI thread
// pays.

constexpr int automationBlockSize = 128;
constexpr int stationPort = 29176; // the simulated station's default

/** The number a station log line carries, a switch's ",T" and ",F" included. */
double loggedValueOf (const testbench::StationLog::Line& line);

//==============================================================================
/** The host's side of a message-thread case: instances with a target each and their editors
    open, linked to the simulated station. Message thread only; the X display must be up. */
class EditorSession
{
public:
    EditorSession (const juce::File& stationExecutable, int countToOpen)
        : count (countToOpen),
          station (stationExecutable, { "--targets", targetList (countToOpen) })
    {
    }

    ~EditorSession()
    {
        editors.clear();

        for (auto& instance : instances)
        {
            instance->releaseResources();
            instance.reset();
        }
    }

    static juce::String prefixOf (int index) { return "/bench/" + juce::String (index + 1); }

    /** Loads the instances, chooses their targets, opens their editors and waits until the
        station has every one linked with its target; false with the reason on stderr. */
    bool open (const juce::File& bundle)
    {
        if (! station.waitUntilStarted())
            return false;

        description = findPlugin (format, bundle);

        if (description == nullptr)
            return false;

        testbench::installHostLikeXErrorHandler();

        for (int i = 0; i < count; ++i)
        {
            auto instance = createPreparedInstance (format, *description);

            if (instance == nullptr)
                return false;

            if (! chooseTargetAndRoutes (*instance, i))
                return fail ("cannot choose a target through the plug-in's state");

            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());

            if (editor == nullptr)
                return fail ("the plug-in made no editor");

            editor->setTopLeftPosition ((i % 16) * 40, (i / 16) * 40);
            editor->addToDesktop (0);
            editor->setVisible (true);
            instances.push_back (std::move (instance));
            editors.push_back (std::move (editor));
        }

        const auto allLinked = testbench::runMessageLoopUntil ([&] {
            readLog (std::numeric_limits<juce::int64>::max(), [] (const testbench::StationLog::Line&) {});
            return countLinked() >= count;
        },
                                                               60000);

        std::printf ("figure linked %d/%d\n", countLinked(), count);
        return allLinked || fail ("not every instance linked with its target");
    }

    /** Stops the station and removes its log, for a process that ends without unwinding. Any
        thread, while the message thread does not use the session. */
    void abandon() { station.stopAndForget(); }

    /** How far the station has written its log. Any thread. */
    juce::int64 getStationLogSize() const { return station.getLogSize(); }

    /** Writes the text into the station's log, to mark a moment on its clock. */
    void note (const juce::String& text) { station.send ("note " + text.toStdString()); }

    /** Hands the station's new log lines to the function, at most about maxBytes of them, and
        keeps track of the links; false once nothing new was there. */
    template <typename Function>
    bool readLog (juce::int64 maxBytes, Function&& function)
    {
        const auto lines = station.readNewLines (maxBytes);

        for (const auto& line : lines)
        {
            // "-- linked plug-in a1 at 10.77.0.1:40211", then "<- ... /plugin/a1/target ,s "/bench/1""
            if (line.words[2] == "--" && line.words[3] == "linked" && line.words.size() > 7)
                endpointById[line.words[5]] = line.words[7];
            else if (line.words[2] == "<-" && line.words.size() > 6 && line.words[4].startsWith ("/plugin/")
                     && line.words[4].endsWith ("/target"))
                prefixById[line.words[4].fromFirstOccurrenceOf ("/plugin/", false, false).upToFirstOccurrenceOf ("/", false, false)] = line.words[line.words.size() - 1].unquoted();

            function (line);
        }

        return ! lines.empty();
    }

    /** Reads the rest of the log, a few megabytes at a time. */
    template <typename Function>
    void readWholeLog (Function&& function)
    {
        while (readLog (4 * 1024 * 1024, function))
        {
        }
    }

    int countLinked() const
    {
        return (int) std::count_if (prefixById.begin(), prefixById.end(), [] (const auto& entry) { return entry.second.startsWith ("/bench/"); });
    }

    /** The station's name for the instance with the given target, or nothing. */
    juce::String idOf (const juce::String& prefix) const
    {
        for (const auto& [id, itsPrefix] : prefixById)
            if (itsPrefix == prefix)
                return id;

        return {};
    }

    const int count;
    std::map<juce::String, juce::String> prefixById, endpointById;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

private:
    /** The target, and a route for each custom parameter under it, as a saved project has them,
        so that every parameter has an address at the station. */
    static bool chooseTargetAndRoutes (juce::AudioPluginInstance& instance, int index)
    {
        auto document = testbench::PluginState::read (instance);

        if (document == nullptr)
            return false;

        document->setAttribute ("oscPrefix", prefixOf (index));
        document->setAttribute ("targetName", "Bench " + juce::String (index + 1));

        for (const auto* id : ParameterIds::custom)
        {
            document->setAttribute (juce::String (id) + "Address", juce::String ("/") + id);
            document->setAttribute (juce::String (id) + "Min", 0.0);
            document->setAttribute (juce::String (id) + "Max", 1.0);
        }

        return testbench::PluginState::write (instance, *document);
    }

    static std::string targetList (int count)
    {
        juce::StringArray targets;

        for (int i = 0; i < count; ++i)
            targets.add ("Bench " + juce::String (i + 1) + "=" + prefixOf (i));

        return targets.joinIntoString (",").toStdString();
    }

    static bool fail (const char* reason)
    {
        std::fprintf (stderr, "%s\n", reason);
        return false;
    }

    CaseStation station;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;

    JUCE_DECLARE_NON_COPYABLE (EditorSession)
};
} // namespace tessarune::bench
