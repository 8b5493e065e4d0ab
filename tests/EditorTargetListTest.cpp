/*
 * Drives the processor's editor through its target chooser. It checks what the combo box lists and
 * selects, what the not-found label says, and which name and prefix the processor ends up holding.
 * Each test sets the processor's target list and current target before opening the editor, then
 * runs the message loop so the editor's message-thread work has happened before anything is read.
 * The parameterised cases cover matching by prefix, renaming to the list's name, duplicates,
 * misses and empty values. The chooser tests cover a user's pick, a pick racing a shorter list,
 * and rebuilds on connecting to and disconnecting from the station.
 */
#include "EditorTestSupport.h"
#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

using tessarune::testbench::runMessageLoopFor;
using tessarune::testbench::runMessageLoopUntil;

namespace
{
// One list entry; a null member leaves that property out of the object altogether, which the last
// refresh case uses to test absent properties.
struct Target
{
    const char* name;
    const char* oscPrefix;
};

// Builds the var form of a target list: an array of DynamicObjects with name and oscPrefix
// properties, kept in the given order, which is the order the box numbers from 1.
juce::var makeList (std::initializer_list<Target> targets)
{
    juce::Array<juce::var> list;
    for (const auto& t : targets)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        if (t.name != nullptr)
            object->setProperty ("name", juce::String (t.name));
        if (t.oscPrefix != nullptr)
            object->setProperty ("oscPrefix", juce::String (t.oscPrefix));
        // The var takes over the object released from the unique_ptr; DynamicObject is reference
        // counted, so the array keeps it alive from here.
        list.add (juce::var (object.release()));
    }
    return juce::var (list);
}

// Flattens the box into "id:text" strings so a whole list and its ids compare in one expectation;
// the first of two entries reads, for example, "1:Piano - /track/1".
juce::StringArray entriesOf (const juce::ComboBox& box)
{
    juce::StringArray entries;
    for (int i = 0; i < box.getNumItems(); ++i)
        entries.add (juce::String (box.getItemId (i)) + ":" + box.getItemText (i));
    return entries;
}

const juce::var pianoVoice = makeList ({ { "Piano", "/track/1" }, { "Voice", "/track/2" } });

// One refresh scenario: the list and current target set before the editor opens, then the expected
// box entries, the selected id (0 for none), the label text and the processor's name.
struct RefreshCase
{
    const char* what;
    juce::var list;
    const char* currentName;
    const char* currentPrefix;
    juce::StringArray entries;
    int selectedId;
    const char* label;
    const char* nameAfterwards; // the processor's target name once the notifications have run
};

// Prints the case by its description so gtest failure messages name it.
std::ostream& operator<< (std::ostream& os, const RefreshCase& c) { return os << c.what; }

class EditorTargetRefresh : public ::testing::TestWithParam<RefreshCase>
{
};

TEST_P (EditorTargetRefresh, SelectsTheCurrentTargetByPrefix)
{
    const auto& c = GetParam();
    TessaruneAudioProcessor processor;
    processor.targetList = c.list;
    processor.setCurrentTarget (c.currentName, c.currentPrefix);

    OpenEditor open (processor);
    runMessageLoopFor (50);

    EXPECT_EQ (c.entries, entriesOf (open.comboBox()));
    EXPECT_EQ (c.selectedId, open.comboBox().getSelectedId());
    EXPECT_EQ (juce::String (c.label), open.notFoundLabel().getText());
    // The name may be replaced by the list's name, as in the renamed case, but in every case the
    // prefix is expected to stay as it was set.
    EXPECT_EQ (juce::String (c.nameAfterwards), processor.getCurrentTargetName());
    EXPECT_EQ (juce::String (c.currentPrefix), processor.getCurrentTargetOscPrefix());
}

// "Vocals" at /track/2 matches Voice by prefix, so id 2 is selected and the name becomes Voice. A
// miss selects id 0 and the label reads name, " - ", prefix and " not found", which leaves two
// spaces for an empty prefix. An empty name selects nothing even though /track/1 is listed.
INSTANTIATE_TEST_SUITE_P (
    Cases, EditorTargetRefresh,
    ::testing::Values (
        RefreshCase { "found by prefix", pianoVoice, "Voice", "/track/2",
                      { "1:Piano - /track/1", "2:Voice - /track/2" }, 2, "", "Voice" },
        RefreshCase { "renamed on the station, renewed", pianoVoice, "Vocals", "/track/2",
                      { "1:Piano - /track/1", "2:Voice - /track/2" }, 2, "", "Voice" },
        RefreshCase { "duplicate prefixes take the first", makeList ({ { "A", "/track/1" }, { "B", "/track/1" } }),
                      "B", "/track/1", { "1:A - /track/1", "2:B - /track/1" }, 1, "", "A" },
        RefreshCase { "not found", pianoVoice, "Piano", "/track/9",
                      { "1:Piano - /track/1", "2:Voice - /track/2" }, 0, "Piano - /track/9 not found", "Piano" },
        RefreshCase { "empty prefix not found", pianoVoice, "Piano", "",
                      { "1:Piano - /track/1", "2:Voice - /track/2" }, 0, "Piano -  not found", "Piano" },
        RefreshCase { "no list yet", juce::var(), "Piano", "/track/1", {}, 0, "Piano - /track/1 not found", "Piano" },
        RefreshCase { "empty name selects nothing", pianoVoice, "", "/track/1",
                      { "1:Piano - /track/1", "2:Voice - /track/2" }, 0, "", "" },
        RefreshCase { "missing properties read as empty", makeList ({ { nullptr, "/track/5" }, { "Bare", nullptr } }),
                      "", "", { "1: - /track/5", "2:Bare - " }, 0, "", "" }),
    [] (const ::testing::TestParamInfo<RefreshCase>& caseInfo)
    {
        // Turns the description into a legal test name by keeping only lowercase letters and
        // spaces, then turning spaces into underscores, so "found by prefix" becomes
        // found_by_prefix.
        return juce::String (caseInfo.param.what).retainCharacters ("abcdefghijklmnopqrstuvwxyz ").replace (" ", "_").toStdString();
    });

//==============================================================================
TEST (EditorTargetChooser, PickingAnEntrySetsTheTargetAndClearsTheLabel)
{
    TessaruneAudioProcessor processor;
    processor.targetList = pianoVoice;
    // Ghost at /track/9 is absent from the list, so the label starts filled.
    processor.setCurrentTarget ("Ghost", "/track/9");

    OpenEditor open (processor);
    runMessageLoopFor (50);
    ASSERT_EQ (juce::String ("Ghost - /track/9 not found"), open.notFoundLabel().getText());

    // With an asynchronous notification the pick reaches the processor only through the message
    // loop, hence the wait until the prefix becomes /track/2.
    open.comboBox().setSelectedId (2, juce::sendNotificationAsync);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return processor.getCurrentTargetOscPrefix() == "/track/2"; }));
    EXPECT_EQ (juce::String ("Voice"), processor.getCurrentTargetName());
    EXPECT_TRUE (open.notFoundLabel().getText().isEmpty());
    EXPECT_EQ (2, open.comboBox().getSelectedId());
}

TEST (EditorTargetChooser, PickOfAnEntryThatVanishedBeforeTheNotificationIsIgnored)
{
    TessaruneAudioProcessor processor;
    processor.targetList = pianoVoice;

    OpenEditor open (processor);
    runMessageLoopFor (50);

    // The pick's notification is still queued when the station's shorter list arrives.
    open.comboBox().setSelectedId (2, juce::sendNotificationAsync);
    // The list is replaced before the queued notification runs, so id 2 no longer exists when it
    // is handled; the processor must end with no target rather than take a stale entry.
    processor.targetList = makeList ({ { "Piano", "/track/1" } });
    runMessageLoopFor (100);

    EXPECT_TRUE (processor.getCurrentTargetName().isEmpty());
    EXPECT_FALSE (processor.hasTarget.load());
    EXPECT_EQ (juce::StringArray ({ "1:Piano - /track/1" }), entriesOf (open.comboBox()));
}

TEST (EditorTargetChooser, ConnectAndDisconnectRebuildTheListAndRenewTheTarget)
{
    tessarune::testbench::LinkedInstance instance;
    auto& processor = instance.processor;
    processor.targetList = pianoVoice;
    processor.setCurrentTarget ("Voice", "/track/2");

    OpenEditor open (processor);
    runMessageLoopFor (50);

    // Changed behind the editor's back: only a rebuild shows it.
    processor.setCurrentTarget ("Ghost", "/track/9");
    instance.link();
    ASSERT_TRUE (processor.oscSendAndReceive.isConnected());
    runMessageLoopFor (50);
    EXPECT_EQ (juce::String ("Ghost - /track/9 not found"), open.notFoundLabel().getText());

    // Back in the list: the next rebuild, on disconnect, selects it and renews it once.
    processor.setCurrentTarget ("Vocals", "/track/2");
    // Clearing the station address is the disconnect that triggers the second rebuild.
    processor.setStationIpAddress ({});
    runMessageLoopFor (100);

    EXPECT_TRUE (open.notFoundLabel().getText().isEmpty());
    EXPECT_EQ (2, open.comboBox().getSelectedId());
    EXPECT_EQ (2, open.comboBox().getNumItems()) << "a disconnect keeps the list";
    EXPECT_EQ (juce::String ("Voice"), processor.getCurrentTargetName());
}

TEST (EditorTargetChooser, ConnectWithTheTargetInTheListAnnouncesItOnce)
{
    tessarune::testbench::LinkedInstance instance;
    auto& processor = instance.processor;
    processor.targetList = pianoVoice;
    processor.setCurrentTarget ("Vocals", "/track/2");

    OpenEditor open (processor);
    runMessageLoopFor (50);
    // Drops what the station received so far, so the counts below hold only messages caused by the
    // link.
    instance.station.clear();

    instance.link();
    instance.flush();

    // One announcement from the link itself and one from the editor's renewal, with the station's name.
    ASSERT_EQ (2u, instance.waitFor ("/plugin/a1/target", 2).size());
    // A second flush checks that no third announcement arrives late.
    instance.flush();
    EXPECT_EQ (2u, instance.station.messagesTo ("/plugin/a1/target").size());
    EXPECT_EQ (juce::String ("Voice"), processor.getCurrentTargetName());
    EXPECT_EQ (2, open.comboBox().getSelectedId());
}
} // namespace
