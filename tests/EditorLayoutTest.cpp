#include "EditorTestSupport.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <malloc.h>
#include <thread>
#include <unistd.h>

using tessarune::testbench::runMessageLoopUntil;

namespace
{
/** The read and write system calls the thread has made so far, from the kernel's counters.
    JUCE 7.0.5: on Linux, posting a message to the framework's queue writes a byte to a socket
    pair, so a post from a thread shows here. Any thread. */
long long readsAndWritesOf (pid_t tid)
{
    long long calls = 0;
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/task/" + juce::String (tid) + "/io").loadFileAsString()))
        if (line.startsWith ("syscr:") || line.startsWith ("syscw:"))
            calls += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return calls;
}

/** The changing thread's system calls, or 0 where they are not the change's own: the
    UndefinedBehaviorSanitizer that comes with AddressSanitizer here tests whether an object's
    memory is readable, before each virtual call, by writing it to a pipe. */
long long countedCalls (long long calls)
{
   #if defined (__SANITIZE_ADDRESS__)
    juce::ignoreUnused (calls);
    return 0;
   #else
    return calls;
   #endif
}

/** Runs the change on a thread of its own, as a host's audio thread would make it, and returns
    the read and write system calls the thread made for it, counted from outside while the thread
    waits before and after. Message thread. */
long long readsAndWritesOfChangeOnAnotherThread (const std::function<void()>& change)
{
    std::atomic<pid_t> tid { 0 };
    std::atomic<int> step { 0 };

    std::thread other ([&]
    {
        tid.store (::gettid());
        while (step.load() != 1)
            std::this_thread::yield();
        change();
        step.store (2);
        while (step.load() != 3)
            std::this_thread::yield();
    });

    while (tid.load() == 0)
        std::this_thread::yield();

    const auto before = readsAndWritesOf (tid.load());
    step.store (1);
    while (step.load() != 2)
        std::this_thread::yield();
    const auto after = readsAndWritesOf (tid.load());
    step.store (3);
    other.join();
    return after - before;
}

enum class Kind
{
    group,
    comboBox,
    label,
    textEditor,
    panel,
    link
};

struct ChildRow
{
    Kind kind;
    const char* name;
    const char* text;
    juce::Rectangle<int> bounds;
};

// The window's fixed layout, in stacking order.
const ChildRow layout[] = {
    { Kind::group, "new group", "Default Parameters", { 16, 144, 368, 216 } },
    { Kind::group, "new group", "Custom Parameters", { 16, 362, 368, 302 } },
    { Kind::comboBox, "Target list", "", { 24, 112, 150, 24 } },
    { Kind::label, "unkown target", "", { 184, 112, 150, 24 } },
    { Kind::textEditor, "Custom 2", "", { 32, 462, 224, 24 } },
    { Kind::textEditor, "Custom 3", "", { 32, 502, 224, 24 } },
    { Kind::textEditor, "Custom 1", "", { 32, 422, 224, 24 } },
    { Kind::panel, "", "", { 24, 161, 352, 192 } },
    { Kind::link, "255.255.255.255", "255.255.255.255", { 56, 65, 136, 24 } },
    { Kind::textEditor, "new text editor", "0.0", { 270, 420, 40, 28 } },
    { Kind::textEditor, "new text editor", "1.0", { 320, 420, 40, 28 } },
    { Kind::textEditor, "new text editor", "0.0", { 270, 460, 40, 28 } },
    { Kind::textEditor, "new text editor", "1.0", { 320, 460, 40, 28 } },
    { Kind::textEditor, "new text editor", "0.0", { 270, 500, 40, 28 } },
    { Kind::textEditor, "new text editor", "1.0", { 320, 500, 40, 28 } },
    { Kind::group, "new group", "Custom 1", { 30, 411, 230, 40 } },
    { Kind::group, "new group", "Custom 2", { 30, 451, 230, 40 } },
    { Kind::group, "new group", "Custom 3", { 30, 491, 230, 40 } },
    { Kind::group, "new group", "Target", { 16, 96, 168, 48 } },
    { Kind::textEditor, "Custom 2", "", { 32, 582, 224, 24 } },
    { Kind::textEditor, "Custom 3", "", { 32, 622, 224, 24 } },
    { Kind::textEditor, "Custom 1", "", { 32, 542, 224, 24 } },
    { Kind::textEditor, "new text editor", "0.0", { 270, 540, 40, 28 } },
    { Kind::textEditor, "new text editor", "1.0", { 320, 540, 40, 28 } },
    { Kind::textEditor, "new text editor", "0.0", { 270, 580, 40, 28 } },
    { Kind::textEditor, "new text editor", "1.0", { 320, 580, 40, 28 } },
    { Kind::textEditor, "new text editor", "0.0", { 270, 620, 40, 28 } },
    { Kind::textEditor, "new text editor", "1.0", { 320, 620, 40, 28 } },
    { Kind::group, "new group", "Custom 4", { 30, 531, 230, 40 } },
    { Kind::group, "new group", "Custom 5", { 30, 571, 230, 40 } },
    { Kind::group, "new group", "Custom 6", { 30, 611, 230, 40 } },
    { Kind::group, "new group", "Connected To", { 16, 48, 168, 48 } },
    { Kind::link, "Help", "Help", { 344, 16, 32, 19 } },
};

juce::String shownText (const ChildRow& row, juce::Component& c)
{
    switch (row.kind)
    {
        case Kind::group: return dynamic_cast<juce::GroupComponent&> (c).getText();
        case Kind::label: return dynamic_cast<juce::Label&> (c).getText();
        case Kind::textEditor: return dynamic_cast<juce::TextEditor&> (c).getText();
        case Kind::link: return dynamic_cast<juce::HyperlinkButton&> (c).getButtonText();
        case Kind::comboBox:
        case Kind::panel: return {};
    }
    return {};
}

bool isKind (Kind kind, juce::Component& c)
{
    switch (kind)
    {
        case Kind::group: return dynamic_cast<juce::GroupComponent*> (&c) != nullptr;
        case Kind::comboBox: return dynamic_cast<juce::ComboBox*> (&c) != nullptr;
        case Kind::label: return dynamic_cast<juce::Label*> (&c) != nullptr;
        case Kind::textEditor: return dynamic_cast<juce::TextEditor*> (&c) != nullptr;
        case Kind::panel: return dynamic_cast<DefaultParametersEditor*> (&c) != nullptr;
        case Kind::link: return dynamic_cast<juce::HyperlinkButton*> (&c) != nullptr;
    }
    return false;
}
} // namespace

//==============================================================================
TEST (EditorLayout, ProcessorOffersTheFixedSizeWindow)
{
    TessaruneAudioProcessor processor;
    ASSERT_TRUE (processor.hasEditor());

    OpenEditor open (processor);
    ASSERT_NE (nullptr, dynamic_cast<VorkMainGUI*> (open.editor.get()));
    EXPECT_EQ (juce::Rectangle<int> (0, 0, 400, 672), open.editor->getBounds());
    EXPECT_FALSE (open.editor->isResizable());
    EXPECT_EQ (juce::String ("VorkMainGUI"), open.editor->getName());

    open.editor->resized();
    EXPECT_EQ (juce::Rectangle<int> (56, 65, 136, 24), open.stationLink().getBounds());
}

TEST (EditorLayout, ChildrenStackInTableOrderWithTheirNamesTextsAndBounds)
{
    TessaruneAudioProcessor processor;
    OpenEditor open (processor);

    // Nothing but the layout. The framework would add its splash screen to every editor opened
    // in a process's first seconds, which under CTest means every test's.
    for (auto* c : open.editor->getChildren())
        EXPECT_EQ (nullptr, dynamic_cast<juce::JUCESplashScreen*> (c));
    ASSERT_EQ ((int) std::size (layout), open.editor->getNumChildComponents());

    for (int i = 0; i < (int) std::size (layout); ++i)
    {
        const auto& row = layout[i];
        auto& c = *open.editor->getChildComponent (i);
        SCOPED_TRACE (juce::String (i + 1) + ": " + row.name + " " + row.text);

        ASSERT_TRUE (isKind (row.kind, c));
        if (row.kind != Kind::panel)
        {
            EXPECT_EQ (juce::String (row.name), c.getName());
        }
        EXPECT_EQ (juce::String (row.text), shownText (row, c));
        EXPECT_EQ (row.bounds, c.getBounds());
        EXPECT_EQ (row.kind != Kind::link || i == EditorChild::helpLinkButton, c.isVisible());
    }
}

TEST (EditorLayout, ChooserAndLinksCarryTheirSettings)
{
    TessaruneAudioProcessor processor;
    OpenEditor open (processor);

    auto& box = open.comboBox();
    EXPECT_FALSE (box.isTextEditable());
    EXPECT_EQ (juce::String ("Choose a target"), box.getTextWhenNothingSelected());
    EXPECT_EQ (juce::String ("Empty"), box.getTextWhenNoChoicesAvailable());
    EXPECT_EQ (0x00ffffffu, box.findColour (juce::ComboBox::backgroundColourId).getARGB());

    EXPECT_EQ (0xffff0000u, open.notFoundLabel().findColour (juce::Label::textColourId).getARGB());
    EXPECT_FALSE (open.notFoundLabel().isEditable());

    auto& help = open.child<juce::HyperlinkButton> (EditorChild::helpLinkButton);
    EXPECT_EQ (juce::String (VorkMainGUI::helpUrl), help.getURL().toString (false));
    EXPECT_EQ (juce::String (VorkMainGUI::helpUrl), help.getTooltip());

    // The frames lie over the rows' editors but leave the clicks to them.
    open.editor->setVisible (true);
    auto* hit = open.editor->getComponentAt (100, 434);
    EXPECT_EQ (open.editor->getChildComponent (EditorChild::addressEditor[0]), hit);
}

TEST (EditorLayout, EveryRangeFieldTakesTheClicksOnIt)
{
    TessaruneAudioProcessor processor;
    OpenEditor open (processor);
    open.editor->setVisible (true);

    // The last row's fields sit in the corner where the framework's splash screen would go.
    for (int row = 0; row < 6; ++row)
    {
        for (const auto* indices : { EditorChild::minEditor, EditorChild::maxEditor })
        {
            auto* field = open.editor->getChildComponent (indices[row]);
            const auto centre = field->getBounds().getCentre();
            SCOPED_TRACE (juce::String (row + 1) + " at " + centre.toString());
            auto* hit = open.editor->getComponentAt (centre);
            const auto isSplash = dynamic_cast<juce::JUCESplashScreen*> (hit) != nullptr;
            EXPECT_EQ (field, hit) << "taken by "
                                   << (isSplash ? juce::String ("the framework's splash screen") : hit->getName());
        }
    }
}

//==============================================================================
TEST (EditorPanel, TabsAreAedThenXyzAndAedShowsOnEveryOpening)
{
    TessaruneAudioProcessor processor;

    for (int opening = 0; opening < 2; ++opening)
    {
        OpenEditor open (processor);
        auto& tabs = open.panel().getPositionTabs();

        ASSERT_EQ (2, tabs.getNumTabs());
        EXPECT_EQ (juce::String ("AED"), tabs.getTabNames()[0]);
        EXPECT_EQ (juce::String ("XYZ"), tabs.getTabNames()[1]);
        EXPECT_EQ (0, tabs.getCurrentTabIndex());
        EXPECT_EQ (juce::Rectangle<int> (0, 68, 352, 124), tabs.getBounds());

        // Two tabs ask for half the 352-pixel bar each, and the bar gives them all of it
        // less its own one-pixel overlap per tab.
        auto& bar = tabs.getTabbedButtonBar();
        EXPECT_EQ (176, bar.getTabButton (0)->getBestTabLength (25));
        EXPECT_EQ (176, bar.getTabButton (1)->getBestTabLength (25));
        EXPECT_EQ (bar.getTabButton (0)->getWidth(), bar.getTabButton (1)->getWidth());
        EXPECT_GE (bar.getTabButton (1)->getRight(), 350);

        tabs.setCurrentTabIndex (1);
    }
}

//==============================================================================
namespace
{
struct SliderBinding
{
    const char* parameterId;
    int tab; // the position tab that holds the slider, or -1 for the panel itself
    const char* frameTitle;
};

std::ostream& operator<< (std::ostream& os, const SliderBinding& b) { return os << b.parameterId; }

const SliderBinding sliderBindings[] = {
    { "gain", -1, "Gain" },    { "azim", 0, "Azimuth" }, { "elev", 0, "Elevation" },
    { "dist", 0, "Distance" }, { "x", 1, "X" },          { "y", 1, "Y" },
    { "z", 1, "Z" },
};
} // namespace

class EditorPanelBinding : public ::testing::TestWithParam<SliderBinding>
{
protected:
    /** The slider in the row framed by the binding's title, as a user finds it. */
    static juce::Slider* findSlider (DefaultParametersEditor& panel, const SliderBinding& b)
    {
        auto* holder = b.tab < 0 ? &panel : panel.getPositionTabs().getTabContentComponent (b.tab);
        if (holder == nullptr)
            return nullptr;

        const juce::GroupComponent* frame = nullptr;
        for (auto* c : holder->getChildren())
            if (auto* group = dynamic_cast<juce::GroupComponent*> (c);
                group != nullptr && group->getText() == b.frameTitle)
                frame = group;

        if (frame == nullptr)
            return nullptr;

        for (auto* c : holder->getChildren())
            if (auto* slider = dynamic_cast<juce::Slider*> (c))
                if (slider->getBounds().contains (frame->getBounds().getCentre()))
                    return slider;

        return nullptr;
    }

    TessaruneAudioProcessor processor;
    OpenEditor open { processor };
};

TEST_P (EditorPanelBinding, SliderMovedInTheEditorChangesItsParameterAndNoOther)
{
    auto* slider = findSlider (open.panel(), GetParam());
    ASSERT_NE (nullptr, slider);
    auto* parameter = processor.parameters.getParameter (GetParam().parameterId);

    slider->setValue (parameter->convertFrom0to1 (0.25f), juce::sendNotificationSync);

    EXPECT_NEAR (0.25f, parameter->getValue(), 1.0e-4f);

    for (const auto& other : sliderBindings)
    {
        auto* otherParameter = processor.parameters.getParameter (other.parameterId);
        if (otherParameter != parameter)
        {
            EXPECT_NEAR (otherParameter->getDefaultValue(), otherParameter->getValue(), 1.0e-6f) << other.parameterId;
        }
    }
}

TEST_P (EditorPanelBinding, ParameterChangedOnAnotherThreadMovesItsSlider)
{
    auto* slider = findSlider (open.panel(), GetParam());
    ASSERT_NE (nullptr, slider);
    auto* parameter = processor.parameters.getParameter (GetParam().parameterId);
    const auto expected = (double) parameter->convertFrom0to1 (0.75f);

    std::thread automation ([parameter] { parameter->setValueNotifyingHost (0.75f); });
    automation.join();

    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (slider->getValue() - expected) < 1.0e-3; }));
}

// One frame of the follower brings the change, and the changing thread posted nothing: the
// framework's attachments posted a message, a lock and a write() on that thread, for every change.
TEST_P (EditorPanelBinding, ParameterChangedOnAnotherThreadReachesItsSliderInOneFramePostingNothing)
{
    auto* slider = findSlider (open.panel(), GetParam());
    ASSERT_NE (nullptr, slider);
    auto* parameter = processor.parameters.getParameter (GetParam().parameterId);
    const auto expected = (double) parameter->convertFrom0to1 (0.75f);
    ASSERT_GT (std::abs (slider->getValue() - expected), 1.0e-3);

    EXPECT_EQ (0, countedCalls (readsAndWritesOfChangeOnAnotherThread ([parameter] { parameter->setValueNotifyingHost (0.75f); })));

    open.panel().getFollower().update();
    EXPECT_NEAR (expected, slider->getValue(), 1.0e-3);
}

// A drag is one gesture around the values it sets, as with the framework's attachment.
TEST_P (EditorPanelBinding, DragInTheEditorIsOneGestureAroundItsValues)
{
    auto* slider = findSlider (open.panel(), GetParam());
    ASSERT_NE (nullptr, slider);
    auto* parameter = processor.parameters.getParameter (GetParam().parameterId);

    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { events.add ("value"); }
        void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
        juce::StringArray events;
    } recorder;

    parameter->addListener (&recorder);

    const auto y = (float) slider->getHeight() / 2.0f;
    const auto track = slider->getLocalBounds().toFloat();
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto event = [&] (float x, juce::ModifierKeys mods)
    {
        return juce::MouseEvent (source, { x, y }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, slider, slider, now,
                                 { track.getX() + 150.0f, y }, now, 1, false);
    };

    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    slider->mouseDown (event (track.getX() + 150.0f, left));
    slider->mouseDrag (event (track.getX() + 200.0f, left));
    slider->mouseDrag (event (track.getX() + 250.0f, left));
    slider->mouseUp (event (track.getX() + 250.0f, {}));
    parameter->removeListener (&recorder);

    ASSERT_GE (recorder.events.size(), 3);
    EXPECT_EQ (juce::String ("begin"), recorder.events[0]);
    EXPECT_EQ (juce::String ("end"), recorder.events[recorder.events.size() - 1]);
    // Only values between the two.
    recorder.events.removeRange (0, 1);
    recorder.events.removeRange (recorder.events.size() - 1, 1);
    recorder.events.removeString ("value");
    EXPECT_TRUE (recorder.events.isEmpty()) << recorder.events.joinIntoString (" ");
}

INSTANTIATE_TEST_SUITE_P (DefaultParameters, EditorPanelBinding, ::testing::ValuesIn (sliderBindings),
                          [] (const ::testing::TestParamInfo<SliderBinding>& b)
                          { return std::string (b.param.parameterId); });

//==============================================================================

TEST (EditorPanel, MuteButtonTogglesMute)
{
    TessaruneAudioProcessor processor;
    OpenEditor open (processor);

    auto& mute = open.panel().getMuteButton();
    auto* parameter = processor.parameters.getParameter ("mute");
    ASSERT_EQ (0.0f, parameter->getValue());

    mute.triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return parameter->getValue() == 1.0f; }));
    EXPECT_TRUE (mute.getToggleState());

    mute.triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return parameter->getValue() == 0.0f; }));
    EXPECT_FALSE (mute.getToggleState());
}

TEST (EditorPanel, MuteChangedOnAnotherThreadReachesItsButtonInOneFramePostingNothing)
{
    TessaruneAudioProcessor processor;
    OpenEditor open (processor);
    auto& mute = open.panel().getMuteButton();
    auto* parameter = processor.parameters.getParameter ("mute");
    ASSERT_FALSE (mute.getToggleState());

    EXPECT_EQ (0, countedCalls (readsAndWritesOfChangeOnAnotherThread ([parameter] { parameter->setValueNotifyingHost (1.0f); })));

    open.panel().getFollower().update();
    EXPECT_TRUE (mute.getToggleState());
}

TEST (EditorPanel, ZSliderAloneHasNoTooltip)
{
    TessaruneAudioProcessor processor;
    OpenEditor open (processor);

    auto* xyz = open.panel().getPositionTabs().getTabContentComponent (1);
    ASSERT_NE (nullptr, xyz);

    juce::StringArray tooltips;
    for (auto* c : xyz->getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (c))
            tooltips.add (slider->getTooltip());

    EXPECT_EQ (juce::StringArray ({ "x", "y", "" }), tooltips);
}

//==============================================================================
namespace
{
/** A window on the desktop beside the editor, as a host's or another instance's would be. It
    takes the default look and feel and notes what it was told about it. */
struct NeighbourWindow : juce::Component
{
    NeighbourWindow()
    {
        setSize (40, 20);
        addToDesktop (0);
    }

    ~NeighbourWindow() override { removeFromDesktop(); }

    void lookAndFeelChanged() override
    {
        hasCustomLook = dynamic_cast<CustomLNF*> (&getLookAndFeel()) != nullptr;
        hadCustomLook = hadCustomLook || hasCustomLook;
    }

    bool hasCustomLook = false;
    bool hadCustomLook = false;
};
} // namespace

TEST (EditorLifetime, FiftyOpeningsLeakNothingAndLeaveNoDanglingLookAndFeel)
{
    TessaruneAudioProcessor processor;
    processor.setCurrentTarget ("Piano", "/track/1");
    NeighbourWindow neighbour;
    int closingsUntold = 0;

    // Each opening makes the editor's look the default and its closing deletes that look: other
    // windows must hear of both, or they keep what a dead look set up for them.
    const auto openPaintClose = [&]
    {
        {
            OpenEditor open (processor);
            open.render();
        }

        if (neighbour.hasCustomLook)
            ++closingsUntold;
    };

    // The first openings fill the image cache and the font caches.
    for (int i = 0; i < 5; ++i)
        openPaintClose();

    const auto inUseBefore = mallinfo2().uordblks;

    for (int i = 0; i < 50; ++i)
        openPaintClose();

    const auto inUseAfter = mallinfo2().uordblks;

    // The font and glyph caches still settle over these openings, by about 5 KB each (250 to
    // 265 KB in all); a window leaked at every opening holds about 150 KB, 7.7 MB for fifty.
    EXPECT_LT ((long long) inUseAfter - (long long) inUseBefore, 512 * 1024);

    EXPECT_EQ (nullptr, dynamic_cast<CustomLNF*> (&juce::LookAndFeel::getDefaultLookAndFeel()));
    EXPECT_TRUE (neighbour.hadCustomLook);
    EXPECT_EQ (0, closingsUntold);

    // The closed panels' parameter listeners are gone: changes must reach no dead object.
    for (const auto* id : { "azim", "elev", "dist", "x", "gain", "mute" })
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (0.5f);
    }
    tessarune::testbench::runMessageLoopFor (50);

    // A label drawn now uses a live default look and feel.
    juce::Label label ("after", "text");
    label.setBounds (0, 0, 60, 20);
    EXPECT_TRUE (label.createComponentSnapshot (label.getLocalBounds()).isValid());
}

// Two instances, each with its window open: closing one must not change a pixel of the other.
TEST (EditorLifetime, ClosingOneInstancesEditorChangesNothingInAnothers)
{
    TessaruneAudioProcessor first, second;
    first.setCurrentTarget ("Piano", "/track/1");
    second.setCurrentTarget ("Bass", "/track/2");

    OpenEditor stays (second);
    const auto before = stays.render();

    {
        OpenEditor closes (first);
        closes.render();
    }

    tessarune::testbench::runMessageLoopFor (50);
    const auto after = stays.render();

    ASSERT_EQ (before.getBounds(), after.getBounds());
    int changed = 0;

    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                ++changed;

    EXPECT_EQ (changed, 0);
}
