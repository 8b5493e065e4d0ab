/*
 * Tests the six custom-parameter rows of the editor, each with an address, a min and a max text
 * editor. Typed text is stored in the processor only once Return or focus loss confirms it, and
 * Escape stores nothing. Stored values are read back under the processor's model lock. The last
 * test links an instance to a station and checks that a stored row's address and range shape the
 * message sent.
 */
#include "EditorTestSupport.h"
#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

using tessarune::testbench::runMessageLoopFor;
using tessarune::testbench::runMessageLoopUntil;

namespace
{
// Rows are zero-based here, while the parameter ids and shown titles count from one.
juce::var stored (TessaruneAudioProcessor& processor, int row, const char* property)
{
    const juce::ScopedLock lock (processor.modelLock);
    return processor.customParameterSettings[(size_t) row].getProperty (property);
}

/** The editor on a desktop window, so that keyboard focus can move between its editors. */
struct EditorOnScreen : OpenEditor
{
    // The short message-loop run lets the new desktop window settle before any test grabs focus in
    // it.
    explicit EditorOnScreen (TessaruneAudioProcessor& p) : OpenEditor (p)
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        runMessageLoopFor (50);
    }

    ~EditorOnScreen() { editor->removeFromDesktop(); }

    juce::TextEditor& textEditor (int index) const { return child<juce::TextEditor> (index); }

    // Selecting all first makes the insert replace the whole text. Nothing confirms the edit, so
    // nothing is stored yet.
    void type (juce::TextEditor& e, const juce::String& text)
    {
        e.grabKeyboardFocus();
        e.selectAll();
        e.insertTextAtCaret (text);
    }
};

// `editors` points at one of EditorChild's tables of six child indices, one per row.
struct Column
{
    const char* property;
    const int* editors;
};

const Column columns[] = { { "address", EditorChild::addressEditor },
                           { "min", EditorChild::minEditor },
                           { "max", EditorChild::maxEditor } };
} // namespace

TEST (EditorCustomRows, FreshInstanceShowsEmptyAddressesAndTheUnitRange)
{
    TessaruneAudioProcessor processor;
    OpenEditor open (processor);

    for (int row = 0; row < 6; ++row)
    {
        SCOPED_TRACE (row + 1);
        EXPECT_EQ (juce::String(), open.child<juce::TextEditor> (EditorChild::addressEditor[row]).getText());
        EXPECT_EQ (juce::String ("0.0"), open.child<juce::TextEditor> (EditorChild::minEditor[row]).getText());
        EXPECT_EQ (juce::String ("1.0"), open.child<juce::TextEditor> (EditorChild::maxEditor[row]).getText());
    }
}

TEST (EditorCustomRows, ReturnStoresEachEditorsTextAsTypedInItsOwnRowAndProperty)
{
    TessaruneAudioProcessor processor;
    EditorOnScreen open (processor);

    for (int row = 0; row < 6; ++row)
    {
        for (const auto& column : columns)
        {
            SCOPED_TRACE (juce::String (row + 1) + " " + column.property);
            auto& e = open.textEditor (column.editors[row]);
            // The spaces and row number make each cell's text distinct and show that it is stored
            // untrimmed, exactly as typed.
            const auto text = juce::String (" ") + column.property + juce::String (row + 1) + " ";

            open.type (e, text);
            EXPECT_FALSE (stored (processor, row, column.property).toString() == text) << "typing alone stores nothing";

            e.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            // The store is awaited on the message loop rather than checked at once after the key
            // press.
            ASSERT_TRUE (runMessageLoopUntil ([&] { return stored (processor, row, column.property).toString() == text; }));
            // Min and max are stored as the typed string too, not as a number.
            EXPECT_TRUE (stored (processor, row, column.property).isString());
        }
    }

    // Nothing else was touched: the ids are still the parameters' own.
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ (juce::String ("custom") + juce::String (row + 1), stored (processor, row, "id").toString());
}

TEST (EditorCustomRows, FocusLossStoresAndReopeningShowsIt)
{
    TessaruneAudioProcessor processor;

    {
        EditorOnScreen open (processor);
        auto& min1 = open.textEditor (EditorChild::minEditor[0]);
        open.type (min1, "10");
        open.textEditor (EditorChild::maxEditor[0]).grabKeyboardFocus();

        ASSERT_TRUE (runMessageLoopUntil ([&] { return stored (processor, 0, "min").toString() == "10"; }));
        // The untouched max keeps its default, the number 1.0.
        EXPECT_EQ (juce::var (1.0), stored (processor, 0, "max"));
    }

    // A fresh editor on the same processor shows what was stored.
    OpenEditor reopened (processor);
    EXPECT_EQ (juce::String ("10"), reopened.child<juce::TextEditor> (EditorChild::minEditor[0]).getText());
}

TEST (EditorCustomRows, EscapeStoresNothing)
{
    TessaruneAudioProcessor processor;
    EditorOnScreen open (processor);

    auto& address2 = open.textEditor (EditorChild::addressEditor[1]);
    open.type (address2, "/reverb/send");
    address2.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    runMessageLoopFor (100);

    // Escape leaves the stored address empty, yet keeps the typed text and the focus in the
    // editor.
    EXPECT_EQ (juce::String(), stored (processor, 1, "address").toString());
    EXPECT_EQ (juce::String ("/reverb/send"), address2.getText());
    EXPECT_TRUE (address2.hasKeyboardFocus (true));
}

TEST (EditorCustomRows, StoredRowReachesTheStation)
{
    tessarune::testbench::LinkedInstance instance;
    instance.link();
    instance.processor.setCurrentTarget ("Piano", "/track/1");

    EditorOnScreen open (instance.processor);

    // Row 4 edits custom4 although its address editor is named "Custom 1".
    const auto confirm = [&] (int index, const juce::String& text)
    {
        auto& e = open.textEditor (index);
        open.type (e, text);
        e.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    };
    confirm (EditorChild::addressEditor[3], "/reverb/send");
    confirm (EditorChild::minEditor[3], "10");
    confirm (EditorChild::maxEditor[3], "20");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stored (instance.processor, 3, "max").toString() == "20"; }));

    // Clearing drops earlier traffic so that only this change's message is counted.
    instance.station.clear();
    instance.setParameter ("custom4", 0.25f);

    // The row's address is appended after the plug-in and target prefix.
    const auto received = instance.waitFor ("/plugin/a1/track/1/reverb/send");
    ASSERT_EQ (1u, received.size());
    ASSERT_TRUE (received[0].message[0].isFloat32());
    // The value is scaled into the row's range: 10 + 0.25 × (20 − 10) = 12.5.
    EXPECT_FLOAT_EQ (12.5f, received[0].message[0].getFloat32());
}
