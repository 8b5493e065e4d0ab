/*
 * Draws the editor's controls. The constructor loads the embedded typeface once for the process
 * and sets the background colour, and the overrides paint text editors, labels, group frames and
 * tab buttons. measureGroup is the one place a group frame's sizes are worked out, so the title
 * gap, the stroked outline and the drawn title always agree. The public static helpers give other
 * code the same frame geometry without a look instance. SharedEditorLook makes one instance the
 * process default while an editor is open, and resets the default only if it still points at that
 * instance.
 */
#pragma once

#include "TessaruneBinaryData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

//==============================================================================
/** The plug-in's look and feel: the dark standard look with the embedded Open Sans Light as
    default typeface, rounded outlines for text editors and labels, thin group frames and
    translucent tab buttons. Message thread, except that any thread may construct one. */
class CustomLNF : public juce::LookAndFeel_V4,
                  public juce::DeletedAtShutdown
{
public:
    CustomLNF()
    {
        setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff353535));

        // A function-local static is initialised once even when two threads build the first
        // instances together; every instance shares the one typeface until the process ends.
        static const juce::Typeface::Ptr tface = juce::Typeface::createSystemTypefaceFor (
            BinaryData::OpenSansLight_ttf, (size_t) BinaryData::OpenSansLight_ttfSize);

        // Without a typeface the platform's default sans-serif face stays in use.
        if (tface != nullptr)
            setDefaultSansSerifTypeface (tface);
    }

    ~CustomLNF() override = default;

    //==============================================================================
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& textEditor) override
    {
        // Editors inside an alert window get no outline at all, and neither do disabled ones.
        if (dynamic_cast<juce::AlertWindow*> (textEditor.getParentComponent()) != nullptr)
            return;

        if (! textEditor.isEnabled())
            return;

        // The focus colour needs keyboard focus on the editor or a child of it and an editable
        // editor; a focused read-only editor keeps the plain outline.
        const auto colourId = textEditor.hasKeyboardFocus (true) && ! textEditor.isReadOnly()
                                  ? juce::TextEditor::focusedOutlineColourId
                                  : juce::TextEditor::outlineColourId;

        g.setColour (textEditor.findColour (colourId));
        // Corner radius 4 and a 2-pixel line, over the whole editor box.
        g.drawRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f, 2.0f);
    }

    void drawLabel (juce::Graphics& g, juce::Label& label) override
    {
        // The background goes first, so the text and outline draw over it.
        g.fillAll (label.findColour (juce::Label::backgroundColourId));

        if (! label.isBeingEdited())
        {
            // A disabled label draws its text and outline at half alpha.
            const auto factor = label.isEnabled() ? 1.0f : 0.5f;
            const auto font = getLabelFont (label);

            g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (factor));
            g.setFont (font);

            const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

            // The line count is how many font heights fit in the text area, at least one; a
            // 24-pixel area with a 15-pixel font gives 1 line, a 40-pixel area gives 2.
            g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                              juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                              label.getMinimumHorizontalScale());

            g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (factor));
        }
        else if (label.isEnabled())
        {
            // While the label is being edited its text is not drawn here; only the outline is, at
            // full alpha when enabled.
            g.setColour (label.findColour (juce::Label::outlineColourId));
        }

        g.drawRoundedRectangle (label.getLocalBounds().toFloat(), 4.0f, 2.0f);
    }

    void drawGroupComponentOutline (juce::Graphics& g, int width, int height, const juce::String& text,
                                    const juce::Justification& position, juce::GroupComponent& group) override
    {
        // The 15-pixel title font must match measureGroup's, or the drawn title would not sit in
        // the gap the outline leaves.
        const auto path = createGroupOutline (width, height, text, position);
        const auto textH = 15.0f;
        const juce::Font f (textH);
        const auto frame = groupTitleGap (width, height, text, position);

        const auto factor = group.isEnabled() ? 1.0f : 0.5f;

        g.setColour (group.findColour (juce::GroupComponent::outlineColourId).withMultipliedAlpha (factor));
        g.strokePath (path, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

        g.setColour (group.findColour (juce::GroupComponent::textColourId).withMultipliedAlpha (factor));
        g.setFont (f);
        // The title fills the gap's x and width across the top 15 pixels, centred in the gap
        // whatever the justification, since the justification already placed the gap; a title too
        // long for the gap ends in an ellipsis.
        g.drawText (text, juce::roundToInt (frame.getX()), 0, juce::roundToInt (frame.getWidth()), (int) textH,
                    juce::Justification::centred, true);
    }

    int getTabButtonBestWidth (juce::TabBarButton& button, int /*tabDepth*/) override
    {
        const auto* parent = button.getParentComponent();
        // Tabs share the parent's width equally, so 352 pixels and two tabs give 176 each; without
        // a parent the monitor width is used, and jmax keeps a bar with no tabs from dividing by
        // zero.
        const auto available = parent != nullptr ? parent->getWidth() : button.getParentMonitorArea().getWidth();
        return available / juce::jmax (1, button.getTabbedButtonBar().getNumTabs());
    }

    void drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override
    {
        const auto activeArea = button.getActiveArea();
        const auto o = button.getTabbedButtonBar().getOrientation();

        const auto base = button.getTabBackgroundColour();
        const auto bkg = base.withAlpha ((juce::uint8) 0xb2);

        // The selected tab is a flat fill of the tab colour at alpha 0xb2, and the others get a
        // gradient.
        if (button.getToggleState())
        {
            g.setColour (bkg);
        }
        else
        {
            juce::Point<int> p1, p2;

            // The gradient runs across the bar's depth, from the brighter tint at the outer edge
            // to the darker one at the content side; for tabs at the top, p1 is the top edge and
            // p2 the bottom, and an unknown orientation leaves both points at the origin.
            switch (o)
            {
                case juce::TabbedButtonBar::TabsAtBottom: p1 = activeArea.getBottomLeft(); p2 = activeArea.getTopLeft(); break;
                case juce::TabbedButtonBar::TabsAtTop:    p1 = activeArea.getTopLeft(); p2 = activeArea.getBottomLeft(); break;
                case juce::TabbedButtonBar::TabsAtRight:  p1 = activeArea.getTopRight(); p2 = activeArea.getTopLeft(); break;
                case juce::TabbedButtonBar::TabsAtLeft:   p1 = activeArea.getTopLeft(); p2 = activeArea.getTopRight(); break;
                default: break;
            }

            g.setGradientFill (juce::ColourGradient (bkg.brighter (0.2f), p1.toFloat(),
                                                     bkg.darker (0.1f), p2.toFloat(), false));
        }

        g.fillRect (activeArea);

        g.setColour (button.findColour (juce::TabbedButtonBar::tabOutlineColourId));

        auto r = activeArea;

        // A one-pixel border goes on three sides, and the side facing the content (the bottom for
        // tabs at the top) stays open so the tab joins the content area.
        if (o != juce::TabbedButtonBar::TabsAtBottom) g.fillRect (r.removeFromTop (1));
        if (o != juce::TabbedButtonBar::TabsAtTop)    g.fillRect (r.removeFromBottom (1));
        if (o != juce::TabbedButtonBar::TabsAtRight)  g.fillRect (r.removeFromLeft (1));
        if (o != juce::TabbedButtonBar::TabsAtLeft)   g.fillRect (r.removeFromRight (1));

        // Text alpha is 0x4c when disabled, 0xff under the mouse or pressed, and 0xcc otherwise;
        // the text is black on backgrounds with perceived brightness of 0.5 or more and white on
        // darker ones.
        const auto alpha = ! button.isEnabled() ? (juce::uint8) 0x4c
                                                : (isMouseOver || isMouseDown ? (juce::uint8) 0xff : (juce::uint8) 0xcc);
        auto colour = (base.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white).withAlpha (alpha);

        if (auto* bar = button.findParentComponentOfClass<juce::TabbedButtonBar>())
        {
            const auto colourId = button.isFrontTab() ? juce::TabbedButtonBar::frontTextColourId
                                                      : juce::TabbedButtonBar::tabTextColourId;

            // A colour set on the bar wins over one set on this look, and either one replaces the
            // computed default.
            if (bar->isColourSpecified (colourId))
                colour = bar->findColour (colourId);
            else if (isColourSpecified (colourId))
                colour = findColour (colourId);
        }

        const auto area = button.getTextArea().toFloat();
        auto length = area.getWidth();
        auto depth = area.getHeight();

        // On vertical bars the text runs along the button's height, so the layout is built
        // unrotated with length and depth swapped and is then turned into place below.
        if (button.getTabbedButtonBar().isVertical())
            std::swap (length, depth);

        juce::TextLayout textLayout;
        createTabTextLayout (button, length, depth, colour, textLayout);

        juce::AffineTransform t;

        switch (o)
        {
            case juce::TabbedButtonBar::TabsAtLeft:
                // Left tabs turn a quarter turn anticlockwise about the area's bottom-left, so the
                // text reads upward; right tabs turn clockwise about the top-right and read
                // downward.
                t = t.rotated (-juce::MathConstants<float>::halfPi).translated (area.getX(), area.getBottom());
                break;
            case juce::TabbedButtonBar::TabsAtRight:
                t = t.rotated (juce::MathConstants<float>::halfPi).translated (area.getRight(), area.getY());
                break;
            case juce::TabbedButtonBar::TabsAtTop:
            case juce::TabbedButtonBar::TabsAtBottom:
            default:
                t = t.translated (area.getX(), area.getY());
                break;
        }

        g.addTransform (t);
        // The transform stays on g, so the layout draws in its own unrotated box starting at the
        // origin.
        textLayout.draw (g, juce::Rectangle<float> (length, depth));
    }

    //==============================================================================
    /** The x and width of the gap left in a group frame's top edge for its title, in the
        frame's coordinates (the line's indent included). Any thread. */
    static juce::Rectangle<float> groupTitleGap (int width, int height, const juce::String& text,
                                                 const juce::Justification& position)
    {
        // The gap's x adds the frame's indent to textX, which is measured from the frame's left
        // edge; an indent of 3 and a textX of 9 put the gap at 12.
        const auto g = measureGroup (width, height, text, position);
        return { g.x + g.textX, 0.0f, g.textW, 15.0f };
    }

    /** The outline of a group frame, clockwise from the right end of the title gap. Any thread. */
    static juce::Path createGroupOutline (int width, int height, const juce::String& text,
                                          const juce::Justification& position)
    {
        const auto m = measureGroup (width, height, text, position);
        const auto x = m.x, y = m.y, w = m.w, h = m.h, cs = m.cs, cs2 = 2.0f * cs;
        constexpr auto pi = juce::MathConstants<float>::pi;

        juce::Path p;
        // The path starts at the gap's right end and ends at its left end, so it stays open over
        // the title. Each corner arc spans a quarter of a box twice the corner size, with JUCE
        // angles measured clockwise from twelve o'clock.
        p.startNewSubPath (x + m.textX + m.textW, y);
        p.lineTo (x + w - cs, y);
        // The top-right corner runs from the top (0) to the right (half pi), and each later corner
        // continues clockwise.
        addCorner (p, x + w - cs2, y, cs2, 0.0f, 0.5f * pi);
        p.lineTo (x + w, y + h - cs);
        addCorner (p, x + w - cs2, y + h - cs2, cs2, 0.5f * pi, pi);
        p.lineTo (x + cs, y + h);
        addCorner (p, x, y + h - cs2, cs2, pi, 1.5f * pi);
        p.lineTo (x, y + cs);
        addCorner (p, x, y, cs2, 1.5f * pi, 2.0f * pi);
        p.lineTo (x + m.textX, y);
        return p;
    }

private:
    struct GroupMetrics
    {
        // All values are pixels: the frame's origin and size, the corner radius, and the title
        // gap's offset from x and its width.
        float x, y, w, h, cs, textX, textW;
    };

    static GroupMetrics measureGroup (int width, int height, const juce::String& text,
                                      const juce::Justification& position)
    {
        const juce::Font f (15.0f);
        const auto indent = 3.0f, textEdgeGap = 4.0f;

        GroupMetrics m {};
        m.x = indent;
        // The top edge sits 3 pixels above the title font's baseline, so the line passes behind
        // the lower part of the title.
        m.y = f.getAscent() - 3.0f;
        // The jmax calls keep frames narrower than 6 pixels, or shorter than y plus 3, from
        // getting negative sizes.
        m.w = juce::jmax (0.0f, (float) width - 2.0f * indent);
        m.h = juce::jmax (0.0f, (float) height - m.y - indent);
        // The corner radius is at most 5 and at most half of either side, so opposite corners
        // never overlap.
        m.cs = juce::jmin (5.0f, m.w / 2.0f, m.h / 2.0f);
        const auto cs2 = 2.0f * m.cs;

        // The title width is the string width rounded up plus 4 pixels on each side, capped so
        // both corners and edge gaps still fit. A width of 82 gives w 76, cs 5 and a cap of 58,
        // and a 40.2-pixel title gives 41 + 8 = 49.
        m.textW = text.isEmpty() ? 0.0f
                                 : juce::jlimit (0.0f, juce::jmax (0.0f, m.w - cs2 - 2.0f * textEdgeGap),
                                                 std::ceil (f.getStringWidthFloat (text)) + 2.0f * textEdgeGap);

        // With that 49, a centred title gets textX 5 + (76 - 10 - 49) / 2 = 13.5, a
        // right-justified one gets 76 - 5 - 49 - 4 = 18, and left or any other justification gets
        // 5 + 4 = 9.
        if (position.testFlags (juce::Justification::horizontallyCentred))
            m.textX = m.cs + (m.w - cs2 - m.textW) / 2.0f;
        else if (position.testFlags (juce::Justification::right))
            m.textX = m.w - m.cs - m.textW - textEdgeGap;
        else
            m.textX = m.cs + textEdgeGap;

        return m;
    }

    // Path::addArc draws its points 0.05 radians apart; a zero radius would add a degenerate point.
    static void addCorner (juce::Path& p, float x, float y, float size, float fromRadians, float toRadians)
    {
        // A frame with no width or height gets cs 0, so its corners are skipped and its outline is
        // straight lines only.
        if (size > 0.0f)
            p.addArc (x, y, size, size, fromRadians, toRadians);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLNF)
};

//==============================================================================
/** The look every open editor of the process shares, held through a
    juce::SharedResourcePointer. Fonts find their typeface through the process-wide default
    look, so this one is the default while any editor is open; only the last editor's going
    resets it, so closing one window changes nothing in another. Message thread. */
class SharedEditorLook
{
public:
    // Runs when the first SharedResourcePointer holder appears, making the shared look the process
    // default.
    SharedEditorLook() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }

    ~SharedEditorLook()
    {
        // The default is reset only while it is still this look, so a look installed elsewhere
        // since then stays in place.
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    CustomLNF lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedEditorLook)
};
