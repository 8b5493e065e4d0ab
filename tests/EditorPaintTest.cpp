#include "EditorTestSupport.h"
#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

using tessarune::testbench::runMessageLoopFor;
using tessarune::testbench::runMessageLoopUntil;

namespace
{
/** How many pixels of a region are close to white, as the status text is drawn. */
int whitePixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getRed() > 200 && p.getGreen() > 200 && p.getBlue() > 200)
                ++count;
    return count;
}

// The status dot fills 28, 72, 10, 10; its middle is clear of the black outline.
const juce::Point<int> dotCentre { 33, 77 };
// Where "Not Connected" starts, left of the station link's bounds.
const juce::Rectangle<int> statusTextStart { 52, 70, 60, 16 };
} // namespace

TEST (EditorPaint, UnlinkedShowsARedDotAndNotConnected)
{
    TessaruneAudioProcessor processor;
    OpenEditor open (processor);

    const auto image = open.render();
    keepSnapshot (image, "editor-unlinked");

    EXPECT_EQ (0xffff0000u, image.getPixelAt (dotCentre.x, dotCentre.y).getARGB());
    EXPECT_GT (whitePixels (image, statusTextStart), 30);
    EXPECT_FALSE (open.stationLink().isVisible());

    // The background is the look and feel's, away from watermark, header and controls.
    const auto background = image.getPixelAt (8, 640);
    EXPECT_NEAR (0x35, background.getRed(), 3);
    EXPECT_NEAR (0x35, background.getBlue(), 3);
}

TEST (EditorPaint, LinkedShowsAGreenDotAndTheStationLink)
{
    tessarune::testbench::LinkedInstance instance;
    instance.link();
    runMessageLoopFor (50);

    OpenEditor open (instance.processor);
    auto image = open.render();
    EXPECT_FALSE (open.panel().isVisible());

    EXPECT_EQ (0xff008000u, image.getPixelAt (dotCentre.x, dotCentre.y).getARGB());
    EXPECT_EQ (0, whitePixels (image, { 52, 70, 4, 16 })) << "no status text, and the link starts at 56";

    auto& link = open.stationLink();
    const auto address = instance.processor.stationIpAddress.toString();
    ASSERT_TRUE (address.isNotEmpty());
    EXPECT_TRUE (link.isVisible());
    EXPECT_EQ (address, link.getButtonText());
    EXPECT_EQ (juce::String ("http://") + address + ":4748", link.getURL().toString (false));
    EXPECT_EQ (juce::Justification (juce::Justification::centredLeft), link.getJustificationType());

    // The station's list arrives and the user picks a target: the panel shows as well.
    auto piano = std::make_unique<juce::DynamicObject>();
    piano->setProperty ("name", "Piano");
    piano->setProperty ("oscPrefix", "/track/1");
    instance.processor.targetList = juce::var (juce::Array<juce::var> { juce::var (piano.release()) });
    runMessageLoopFor (50);
    open.comboBox().setSelectedId (1, juce::sendNotificationAsync);
    runMessageLoopFor (50);
    ASSERT_EQ (juce::String ("/track/1"), instance.processor.getCurrentTargetOscPrefix());
    image = open.render();
    EXPECT_TRUE (open.panel().isVisible());
    EXPECT_EQ (0xff008000u, image.getPixelAt (dotCentre.x, dotCentre.y).getARGB());
    keepSnapshot (image, "editor-linked");

    // Disconnecting brings the red dot and the text back on the next paint.
    instance.processor.setStationIpAddress ({});
    runMessageLoopFor (50);
    image = open.render();
    EXPECT_EQ (0xffff0000u, image.getPixelAt (dotCentre.x, dotCentre.y).getARGB());
    EXPECT_GT (whitePixels (image, statusTextStart), 30);
    EXPECT_FALSE (link.isVisible());
}

//==============================================================================
struct PanelCase
{
    const char* prefix;
    bool panelVisible;
    bool tabsVisible;
};

std::ostream& operator<< (std::ostream& os, const PanelCase& c) { return os << '"' << c.prefix << '"'; }

class EditorPanelVisibility : public ::testing::TestWithParam<PanelCase>
{
};

TEST_P (EditorPanelVisibility, FollowsTheTargetOnTheNextPaint)
{
    const auto& c = GetParam();
    TessaruneAudioProcessor processor;
    OpenEditor open (processor);
    processor.setCurrentTarget (juce::String (c.prefix).isEmpty() ? "" : "Piano", c.prefix);

    const auto image = open.render();

    EXPECT_EQ (c.panelVisible, open.panel().isVisible());
    EXPECT_EQ (c.tabsVisible, open.panel().getPositionTabs().isVisible());

    // The gain row's value box frame sits at 24, 161 and the tabs below it at 24, 229.
    const auto panelDrawn = image.getPixelAt (24 + 40, 161 + 20) != image.getPixelAt (390, 181);
    EXPECT_EQ (c.panelVisible, panelDrawn);

    // The column headings are there whatever the target.
    EXPECT_GT (whitePixels (image, { 276, 390, 25, 12 }), 3);
}

INSTANTIATE_TEST_SUITE_P (Targets, EditorPanelVisibility,
                          ::testing::Values (PanelCase { "", false, false },
                                             PanelCase { "/bus/1", true, false },
                                             PanelCase { "/track/1", true, true },
                                             PanelCase { "/multi/4", true, true }));

//==============================================================================
struct BuildTimeCase
{
    const char* date;
    const char* time;
    const char* formatted;
};

std::ostream& operator<< (std::ostream& os, const BuildTimeCase& c) { return os << c.date << ' ' << c.time; }

class EditorBuildDate : public ::testing::TestWithParam<BuildTimeCase>
{
};

TEST_P (EditorBuildDate, IsWrittenOnTheTwelveHourClockWithoutSeconds)
{
    EXPECT_EQ (juce::String (GetParam().formatted), VorkMainGUI::formatBuildDate (GetParam().date, GetParam().time));
}

INSTANTIATE_TEST_SUITE_P (Times, EditorBuildDate,
                          ::testing::Values (BuildTimeCase { "Jun 30 2023", "10:41:43", "30 Jun 2023 10:41:00am" },
                                             BuildTimeCase { "Jan  5 2024", "00:05:09", "5 Jan 2024 12:05:00am" },
                                             BuildTimeCase { "Dec 31 2022", "12:30:00", "31 Dec 2022 12:30:00pm" },
                                             BuildTimeCase { "Feb 29 2024", "13:07:59", "29 Feb 2024 1:07:00pm" },
                                             BuildTimeCase { "sep 9 2025", "23:59:59", "9 Sep 2025 11:59:00pm" },
                                             BuildTimeCase { "Xyz 9 2025", "09:00:00", "9 Jan 2025 9:00:00am" }));

//==============================================================================
namespace
{
/** The editor on a window of the virtual display, noting the area of every paint it gets. */
struct PaintRecordingEditor : VorkMainGUI
{
    explicit PaintRecordingEditor (TessaruneAudioProcessor& p) : VorkMainGUI (p, p.parameters)
    {
        addToDesktop (0);
        setVisible (true);
    }

    ~PaintRecordingEditor() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override
    {
        paintedAreas.add (g.getClipBounds());
        VorkMainGUI::paint (g);
    }

    bool paintedWhole() const
    {
        for (const auto& area : paintedAreas)
            if (area.contains (getLocalBounds()))
                return true;
        return false;
    }

    juce::Array<juce::Rectangle<int>> paintedAreas;
};

struct ValueChange
{
    const char* what;
    void (*apply) (TessaruneAudioProcessor&);
};

std::ostream& operator<< (std::ostream& os, const ValueChange& c) { return os << c.what; }

void linkStation (TessaruneAudioProcessor& p) { p.setStationIpAddress ("127.0.0.1"); }

void receiveTargetList (TessaruneAudioProcessor& p)
{
    auto piano = std::make_unique<juce::DynamicObject>();
    piano->setProperty ("name", "Piano");
    piano->setProperty ("oscPrefix", "/track/1");
    p.targetList = juce::var (juce::Array<juce::var> { juce::var (piano.release()) });
}
} // namespace

class EditorRepaint : public ::testing::TestWithParam<ValueChange>
{
};

// Only a paint of the whole window brings the status dot, the status text and the panel up to
// date: children that change repaint no more than their own bounds.
TEST_P (EditorRepaint, ValueChangeRepaintsTheWholeWindow)
{
    TessaruneAudioProcessor processor;
    PaintRecordingEditor editor (processor);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor.paintedWhole(); }));

    runMessageLoopFor (200);
    editor.paintedAreas.clear();
    runMessageLoopFor (200);
    ASSERT_TRUE (editor.paintedAreas.isEmpty()) << "a window left alone paints nothing";

    GetParam().apply (processor);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return editor.paintedWhole(); }, 1000));
}

INSTANTIATE_TEST_SUITE_P (Values, EditorRepaint,
                          ::testing::Values (ValueChange { "station_address", linkStation },
                                             ValueChange { "target_list", receiveTargetList }),
                          [] (const ::testing::TestParamInfo<ValueChange>& c) { return std::string (c.param.what); });

//==============================================================================
namespace
{
int countDifferentPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;

    int changed = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++changed;
    return changed;
}

/** Sets every parameter from a thread of its own, as automation would. */
void automate (TessaruneAudioProcessor& p, float value)
{
    std::thread audio ([&p, value]
    {
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (value);
    });
    audio.join();
}
} // namespace

// What the window keeps drawn from frame to frame must not drift from what a new window draws:
// after a run of changes, an editor that has painted all along equals a fresh one pixel for pixel.
TEST (EditorPaint, AfterManyChangesTheEditorLooksLikeAFreshOne)
{
    TessaruneAudioProcessor processor;
    processor.setCurrentTarget ("Piano", "/track/1");
    OpenEditor open (processor);
    open.render();

    for (const auto value : { 0.1f, 0.9f, 0.33f, 0.5f, 0.71f })
    {
        automate (processor, value);
        open.panel().getFollower().update();
        open.render();
    }

    // Moved in the window too, and the other tab shown for a while.
    open.panel().getGainSlider().setValue (processor.parameters.getParameter ("gain")->convertFrom0to1 (0.2f),
                                           juce::sendNotificationSync);
    open.panel().getPositionTabs().setCurrentTabIndex (1);
    open.render();
    open.panel().getPositionTabs().setCurrentTabIndex (0);

    // The station comes, goes and comes again: the status is drawn on every paint.
    for (const auto* address : { "127.0.0.1", "", "127.0.0.1" })
    {
        processor.setStationIpAddress (address);
        runMessageLoopFor (50);
        open.render();
    }

    automate (processor, 0.6f);
    open.panel().getFollower().update();
    runMessageLoopFor (50);
    const auto followed = open.render();
    keepSnapshot (followed, "editor-followed");

    OpenEditor fresh (processor);
    const auto expected = fresh.render();
    keepSnapshot (expected, "editor-fresh");

    EXPECT_EQ (0, countDifferentPixels (followed, expected));
}
