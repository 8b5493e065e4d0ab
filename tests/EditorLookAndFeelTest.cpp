#include "editor/CustomLNF.h"

#include <gtest/gtest.h>

namespace
{
/** Renders a component with the plug-in's look and feel onto a transparent image. */
juce::Image renderWith (CustomLNF& lnf, juce::Component& c)
{
    c.setLookAndFeel (&lnf);
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    c.setLookAndFeel (nullptr);
    return image;
}

/** The strongest alpha in a column between two rows, both included. */
int maxAlphaInColumn (const juce::Image& image, int x, int fromY, int toY)
{
    int alpha = 0;
    for (int y = fromY; y <= toY; ++y)
        alpha = juce::jmax (alpha, (int) image.getPixelAt (x, y).getAlpha());
    return alpha;
}

float topLineY() { return juce::Font (15.0f).getAscent() - 3.0f; }

struct OpaqueGroup : juce::GroupComponent
{
    explicit OpaqueGroup (const juce::String& title, int width, int height = 32)
        : juce::GroupComponent ("group", title)
    {
        setColour (outlineColourId, juce::Colours::white);
        setColour (textColourId, juce::Colours::white);
        setSize (width, height);
    }
};
} // namespace

TEST (EditorLookAndFeel, EmptyGroupTitleClosesTheFrame)
{
    const auto path = CustomLNF::createGroupOutline (200, 32, {}, juce::Justification::left);

    juce::Path::Iterator it (path);
    ASSERT_TRUE (it.next());
    const juce::Point<float> start (it.x1, it.y1);
    juce::Point<float> end = start;
    while (it.next())
        if (it.elementType != juce::Path::Iterator::closePath)
            end = { it.x1, it.y1 };
    EXPECT_LT (start.getDistanceFrom (end), 1.0e-3f);

    CustomLNF lnf;
    OpaqueGroup group ({}, 200);
    const auto image = renderWith (lnf, group);
    const auto line = juce::roundToInt (topLineY());

    // The top edge runs unbroken between the two rounded corners.
    for (int x = 3 + 5 + 1; x < 3 + 194 - 5 - 1; ++x)
        ASSERT_GT (maxAlphaInColumn (image, x, line - 1, line + 1), 0x60) << "x " << x;
}

TEST (EditorLookAndFeel, LongGroupTitleIsClampedToTheFrame)
{
    const juce::String title ("A title far wider than this small frame could ever show");
    const auto gap = CustomLNF::groupTitleGap (82, 32, title, juce::Justification::left);

    // w = 82 - 6, corner 5: at most w - 2 * 5 - 8 pixels, starting after corner and gap.
    EXPECT_FLOAT_EQ (76.0f - 10.0f - 8.0f, gap.getWidth());
    EXPECT_FLOAT_EQ (3.0f + 5.0f + 4.0f, gap.getX());

    CustomLNF lnf;
    OpaqueGroup group (title, 82);
    const auto image = renderWith (lnf, group);
    const auto line = juce::roundToInt (topLineY());

    // The line stops at the gap and resumes after it, before the right corner.
    EXPECT_GT (maxAlphaInColumn (image, 10, line - 1, line + 1), 0x60);
    EXPECT_GT (maxAlphaInColumn (image, 72, line - 1, line + 1), 0x60);

    // Between the end of the gap and the right corner nothing is drawn above the line: the
    // title was cut to the gap, not drawn on across the frame.
    for (int x = 71; x <= 73; ++x)
        EXPECT_EQ (0, maxAlphaInColumn (image, x, 0, line - 2)) << "x " << x;
}

TEST (EditorLookAndFeel, GroupOf32PixelsHasItsTopLineAtAscentLessThreeAndCornersOfFive)
{
    const auto bounds = CustomLNF::createGroupOutline (82, 32, "Gain", juce::Justification::left).getBounds();

    EXPECT_NEAR (topLineY(), bounds.getY(), 1.0e-3f);
    EXPECT_NEAR (3.0f, bounds.getX(), 1.0e-3f);
    EXPECT_NEAR (79.0f, bounds.getRight(), 1.0e-3f);
    EXPECT_NEAR (29.0f, bounds.getBottom(), 1.0e-3f);

    // A rounded corner of radius 5: the top-left point of the box is 5 * (1 - 1/sqrt 2) off the arc.
    CustomLNF lnf;
    OpaqueGroup group ({}, 82);
    const auto image = renderWith (lnf, group);
    const auto line = juce::roundToInt (topLineY());
    EXPECT_LT (image.getPixelAt (3, line).getAlpha(), 0x20);
    EXPECT_GT (maxAlphaInColumn (image, 3, line + 5, line + 6), 0x60);
}

TEST (EditorLookAndFeel, TabWithTransparentColourIsDrawnAtSeventyPercent)
{
    CustomLNF lnf;
    juce::TabbedComponent tabs (juce::TabbedButtonBar::TabsAtTop);
    tabs.setLookAndFeel (&lnf);
    tabs.setTabBarDepth (25);
    tabs.addTab ("AED", juce::Colour (0x00535252), new juce::Component(), true);
    tabs.addTab ("XYZ", juce::Colour (0x00535252), new juce::Component(), true);
    tabs.setBounds (0, 0, 352, 124);

    auto& bar = tabs.getTabbedButtonBar();
    EXPECT_EQ (176, bar.getTabButton (0)->getBestTabLength (25));

    const auto image = tabs.createComponentSnapshot (tabs.getLocalBounds(), true, 1.0f);
    tabs.setLookAndFeel (nullptr);

    const auto front = image.getPixelAt (8, 12);
    EXPECT_EQ (0xb2, front.getAlpha());
    EXPECT_NEAR (0x53, front.getRed(), 2);
    EXPECT_NEAR (0x52, front.getGreen(), 2);

    // The other tab is a gradient from brighter to darker, at the same alpha.
    const auto top = image.getPixelAt (184, 3);
    const auto bottom = image.getPixelAt (184, 22);
    EXPECT_EQ (0xb2, top.getAlpha());
    EXPECT_GT (top.getRed(), bottom.getRed());
}

TEST (EditorLookAndFeel, DisabledTextEditorHasNoOutline)
{
    CustomLNF lnf;

    for (const auto enabled : { true, false })
    {
        SCOPED_TRACE (enabled ? "enabled" : "disabled");
        juce::TextEditor editor ("editor");
        editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::white);
        editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        editor.setSize (80, 24);
        editor.setEnabled (enabled);

        const auto image = renderWith (lnf, editor);
        EXPECT_EQ (enabled, maxAlphaInColumn (image, 40, 0, 2) > 0x60);
    }
}

TEST (EditorLookAndFeel, LabelOutlineIsRounded)
{
    CustomLNF lnf;
    juce::Label label ("label", {});
    label.setColour (juce::Label::outlineColourId, juce::Colours::white);
    label.setSize (80, 24);

    const auto image = renderWith (lnf, label);
    EXPECT_GT (maxAlphaInColumn (image, 40, 0, 1), 0x60);
    // A square outline would cover the corner pixel fully; the rounding leaves it partly clear.
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 0xc0);
}
