/*
 * Builds the plugin's main editor window and keeps it in step with the processor. The constructor
 * creates every child at a fixed position: frames, the target list, six rows of address, min and
 * max text boxes tied to the processor's custom parameter settings, the default parameters panel
 * and two links. It listens to the processor's station address and target list values, and either
 * change rebuilds the target list and repaints. paint reads the processor's flags and address on
 * every call, caches everything that does not change in an image at the display's pixel scale, and
 * draws only the connection status live. The look-and-feel is set before any child exists and
 * cleared only after every child is gone.
 */
#include "editor/VorkMainGUI.h"

#include "plugin/PluginProcessor.h"

#ifndef TESSARUNE_VERSION_STRING
 #error "the build defines the version text"
#endif

// Each pair gives an embedded PNG's bytes and size, which the constructor passes to
// ImageCache::getFromMemory.
const char* const VorkMainGUI::resource_VorkMainGUI_icon_png = BinaryData::icon_png;
const int VorkMainGUI::resource_VorkMainGUI_icon_pngSize = BinaryData::icon_pngSize;
const char* const VorkMainGUI::resource_VorkMainGUI_tessarune_20220905_png = BinaryData::tessarune_20220905_png;
const int VorkMainGUI::resource_VorkMainGUI_tessarune_20220905_pngSize = BinaryData::tessarune_20220905_pngSize;
const char* const VorkMainGUI::resource_VorkMainGUI_header_tessarune_png = BinaryData::header_tessarune_png;
const int VorkMainGUI::resource_VorkMainGUI_header_tessarune_pngSize = BinaryData::header_tessarune_pngSize;

namespace
{
// Makes a titled frame a visible child of parent and places it; ownership stays with the returned
// pointer.
std::unique_ptr<juce::GroupComponent> makeGroup (juce::Component& parent, const juce::String& title,
                                                 juce::Rectangle<int> bounds)
{
    auto group = std::make_unique<juce::GroupComponent> ("new group", title);
    parent.addAndMakeVisible (group.get());
    group->setBounds (bounds);
    return group;
}

// Single-line editable box; because Return starts no new line, it reaches onReturnKey, which
// connectCustomEditor uses to store the text.
std::unique_ptr<juce::TextEditor> makeTextEditor (juce::Component& parent, const juce::String& name,
                                                  juce::Rectangle<int> bounds)
{
    auto editor = std::make_unique<juce::TextEditor> (name);
    parent.addAndMakeVisible (editor.get());
    editor->setMultiLine (false);
    editor->setReturnKeyStartsNewLine (false);
    editor->setReadOnly (false);
    editor->setScrollbarsShown (true);
    editor->setCaretVisible (true);
    editor->setPopupMenuEnabled (true);
    editor->setBounds (bounds);
    return editor;
}

// The colour's top byte is zero, so the background is fully transparent and the panel shows
// through.
std::unique_ptr<juce::TextEditor> makeRangeEditor (juce::Component& parent, juce::Rectangle<int> bounds)
{
    auto editor = makeTextEditor (parent, "new text editor", bounds);
    editor->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00495358));
    return editor;
}
} // namespace

//==============================================================================
VorkMainGUI::VorkMainGUI (TessaruneAudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (owner),
      audioProcessor (owner),
      valueTreeState (state)
{
    // Set before any child is created, so every child starts under it; the destructor clears it
    // only after releasing them all.
    setLookAndFeel (&look->lookAndFeel);
    // Paired with editorClosed in the destructor, so each editor makes exactly one call of each.
    runLoopKeeper->editorOpened();

    // Either value reaches valueChanged, which rebuilds the target list and repaints; the
    // destructor removes both before it releases the controls.
    audioProcessor.stationIpAddress.addListener (this);
    audioProcessor.targetList.addListener (this);

    setName ("VorkMainGUI");

    defaultParametersGroup = makeGroup (*this, juce::translate ("Default Parameters"), { 16, 144, 368, 216 });
    // Around the controls that follow automation, so it is drawn again with each of their frames.
    defaultParametersGroup->setBufferedToImage (true);
    customParametersGroup = makeGroup (*this, juce::translate ("Custom Parameters"), { 16, 362, 368, 302 });

    // Entry ids are list index plus one, because id 0 means nothing is selected; comboBoxChanged
    // depends on that offset.
    targetComboBox = std::make_unique<juce::ComboBox> ("Target list");
    addAndMakeVisible (targetComboBox.get());
    targetComboBox->setEditableText (false);
    targetComboBox->setJustificationType (juce::Justification::centredLeft);
    targetComboBox->setTextWhenNothingSelected (juce::translate ("Choose a target"));
    targetComboBox->setTextWhenNoChoicesAvailable (juce::translate ("Empty"));
    targetComboBox->addListener (this);
    targetComboBox->setBounds (24, 112, 150, 24);

    // Stays empty unless refreshTargetList cannot find the current target in the list.
    targetNotFoundLabel = std::make_unique<juce::Label> ("unkown target", juce::String());
    addAndMakeVisible (targetNotFoundLabel.get());
    targetNotFoundLabel->setFont (juce::Font ("Open Sans", 15.0f, juce::Font::plain));
    targetNotFoundLabel->setJustificationType (juce::Justification::centredLeft);
    targetNotFoundLabel->setEditable (false, false, false);
    targetNotFoundLabel->setColour (juce::Label::textColourId, juce::Colour (0xffff0000));
    targetNotFoundLabel->setBounds (184, 112, 150, 24);

    customAddressEditor2 = makeTextEditor (*this, "Custom 2", { 32, 462, 224, 24 });
    customAddressEditor3 = makeTextEditor (*this, "Custom 3", { 32, 502, 224, 24 });
    customAddressEditor1 = makeTextEditor (*this, "Custom 1", { 32, 422, 224, 24 });

    // Whether it is shown is decided on each paint from the processor's hasTarget flag.
    defaultParametersEditor = std::make_unique<DefaultParametersEditor> (valueTreeState);
    addAndMakeVisible (defaultParametersEditor.get());
    defaultParametersEditor->setBounds (24, 161, 352, 192);

    // Hidden below, then given its URL and text by paint once an address is known.
    stationLinkButton = std::make_unique<juce::HyperlinkButton> (juce::translate ("255.255.255.255"), juce::URL());
    stationLinkButton->setName ("255.255.255.255");
    addAndMakeVisible (stationLinkButton.get());
    stationLinkButton->setBounds (56, 65, 136, 24);

    // Rows are 40 px apart, starting at y 420, with min at x 270 and max at x 320; row 2 is at y
    // 460.
    customMinEditor1 = makeRangeEditor (*this, { 270, 420, 40, 28 });
    customMaxEditor1 = makeRangeEditor (*this, { 320, 420, 40, 28 });
    customMinEditor2 = makeRangeEditor (*this, { 270, 460, 40, 28 });
    customMaxEditor2 = makeRangeEditor (*this, { 320, 460, 40, 28 });
    customMinEditor3 = makeRangeEditor (*this, { 270, 500, 40, 28 });
    customMaxEditor3 = makeRangeEditor (*this, { 320, 500, 40, 28 });

    // Creation order is z-order: each addAndMakeVisible brings its child to the front, so these
    // frames are drawn over the editors made before them.
    customGroup1 = makeGroup (*this, juce::translate ("Custom 1"), { 30, 411, 230, 40 });
    customGroup2 = makeGroup (*this, juce::translate ("Custom 2"), { 30, 451, 230, 40 });
    customGroup3 = makeGroup (*this, juce::translate ("Custom 3"), { 30, 491, 230, 40 });
    targetGroup = makeGroup (*this, juce::translate ("Target"), { 16, 96, 168, 48 });

    // Rows 4 to 6 reuse the names of rows 1 to 3; only the settings they edit differ.
    customAddressEditor5 = makeTextEditor (*this, "Custom 2", { 32, 582, 224, 24 });
    customAddressEditor6 = makeTextEditor (*this, "Custom 3", { 32, 622, 224, 24 });
    customAddressEditor4 = makeTextEditor (*this, "Custom 1", { 32, 542, 224, 24 });

    customMinEditor4 = makeRangeEditor (*this, { 270, 540, 40, 28 });
    customMaxEditor4 = makeRangeEditor (*this, { 320, 540, 40, 28 });
    customMinEditor5 = makeRangeEditor (*this, { 270, 580, 40, 28 });
    customMaxEditor5 = makeRangeEditor (*this, { 320, 580, 40, 28 });
    customMinEditor6 = makeRangeEditor (*this, { 270, 620, 40, 28 });
    customMaxEditor6 = makeRangeEditor (*this, { 320, 620, 40, 28 });

    customGroup4 = makeGroup (*this, juce::translate ("Custom 4"), { 30, 531, 230, 40 });
    customGroup5 = makeGroup (*this, juce::translate ("Custom 5"), { 30, 571, 230, 40 });
    customGroup6 = makeGroup (*this, juce::translate ("Custom 6"), { 30, 611, 230, 40 });
    connectedToGroup = makeGroup (*this, juce::translate ("Connected To"), { 16, 48, 168, 48 });

    // Opens helpUrl; the tooltip shows the same text.
    helpLinkButton = std::make_unique<juce::HyperlinkButton> (juce::translate ("Help"), juce::URL (helpUrl));
    helpLinkButton->setName ("Help");
    addAndMakeVisible (helpLinkButton.get());
    helpLinkButton->setTooltip (juce::translate (helpUrl));
    helpLinkButton->setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xffcbcbcb));
    helpLinkButton->setBounds (344, 16, 32, 19);

    // Decoded once; if decoding fails the image is invalid and paintStaticLayers skips it.
    iconImage = juce::ImageCache::getFromMemory (resource_VorkMainGUI_icon_png, resource_VorkMainGUI_icon_pngSize);
    bannerImage = juce::ImageCache::getFromMemory (resource_VorkMainGUI_tessarune_20220905_png,
                                                   resource_VorkMainGUI_tessarune_20220905_pngSize);
    headerImage = juce::ImageCache::getFromMemory (resource_VorkMainGUI_header_tessarune_png,
                                                   resource_VorkMainGUI_header_tessarune_pngSize);

    // Matches the 400 x 672 area that paintStaticLayers fills and that the cached image is made
    // at.
    setSize (400, 672);
    // paint covers every pixel, so nothing behind the window needs drawing first.
    setOpaque (true);

    // Both colours have zero alpha, so the box draws no outline or background of its own.
    targetComboBox->setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00ffffff));
    targetComboBox->setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00ffffff));

    // paint shows the link once it knows the station's address.
    stationLinkButton->setVisible (false);
    stationLinkButton->setFont (juce::Font ("Open Sans", "Light", 17.0f), false);

    // The arrays put rows 1 to 6 in order whatever order they were created in, so row always
    // matches customParameterSettings[row].
    const std::array<juce::TextEditor*, 6> addressEditors { customAddressEditor1.get(), customAddressEditor2.get(),
                                                            customAddressEditor3.get(), customAddressEditor4.get(),
                                                            customAddressEditor5.get(), customAddressEditor6.get() };
    const std::array<juce::TextEditor*, 6> minEditors { customMinEditor1.get(), customMinEditor2.get(), customMinEditor3.get(),
                                                        customMinEditor4.get(), customMinEditor5.get(), customMinEditor6.get() };
    const std::array<juce::TextEditor*, 6> maxEditors { customMaxEditor1.get(), customMaxEditor2.get(), customMaxEditor3.get(),
                                                        customMaxEditor4.get(), customMaxEditor5.get(), customMaxEditor6.get() };

    for (size_t row = 0; row < addressEditors.size(); ++row)
    {
        // Each box is filled from its setting now and writes back on focus loss or Return; only
        // the address boxes get transparent outlines and backgrounds.
        connectCustomEditor (*addressEditors[row], row, "address");
        addressEditors[row]->setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00ffffff));
        addressEditors[row]->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00ffffff));
        addressEditors[row]->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00ffffff));
        connectCustomEditor (*minEditors[row], row, "min");
        connectCustomEditor (*maxEditors[row], row, "max");
    }

    // Fills the target list once at opening; later changes come through valueChanged.
    refreshTargetList();
}

// Listeners are removed first, so no valueChanged call can reach an editor whose children are
// being released.
VorkMainGUI::~VorkMainGUI()
{
    runLoopKeeper->editorClosed();
    audioProcessor.stationIpAddress.removeListener (this);
    audioProcessor.targetList.removeListener (this);

    // Children are released one by one here, so all of them are gone before the look-and-feel is
    // cleared below.
    defaultParametersGroup = nullptr;
    customParametersGroup = nullptr;
    targetComboBox = nullptr;
    targetNotFoundLabel = nullptr;
    customAddressEditor2 = nullptr;
    customAddressEditor3 = nullptr;
    customAddressEditor1 = nullptr;
    defaultParametersEditor = nullptr;
    stationLinkButton = nullptr;
    customMinEditor1 = nullptr;
    customMaxEditor1 = nullptr;
    customMinEditor2 = nullptr;
    customMaxEditor2 = nullptr;
    customMinEditor3 = nullptr;
    customMaxEditor3 = nullptr;
    customGroup1 = nullptr;
    customGroup2 = nullptr;
    customGroup3 = nullptr;
    targetGroup = nullptr;
    customAddressEditor5 = nullptr;
    customAddressEditor6 = nullptr;
    customAddressEditor4 = nullptr;
    customMinEditor4 = nullptr;
    customMaxEditor4 = nullptr;
    customMinEditor5 = nullptr;
    customMaxEditor5 = nullptr;
    customMinEditor6 = nullptr;
    customMaxEditor6 = nullptr;
    customGroup4 = nullptr;
    customGroup5 = nullptr;
    customGroup6 = nullptr;
    connectedToGroup = nullptr;
    helpLinkButton = nullptr;
    // Cleared last, after every child that used it has been deleted.
    setLookAndFeel (nullptr);
}

//==============================================================================
void VorkMainGUI::paint (juce::Graphics& g)
{
    // Both atomic flags are read only when the window paints, so the panel follows them only as
    // often as repaints happen.
    defaultParametersEditor->setVisible (audioProcessor.hasTarget.load());
    defaultParametersEditor->getPositionTabs().setVisible (audioProcessor.targetHasPosition.load());

    // An empty address means not connected; it decides the link's visibility and the status drawn
    // below.
    const auto address = audioProcessor.stationIpAddress.toString();

    if (address.isNotEmpty())
    {
        stationLinkButton->setURL (juce::URL ("http://" + address + ":4748"));
        stationLinkButton->setVisible (true);
        stationLinkButton->setButtonText (address);
        stationLinkButton->setJustificationType (juce::Justification::centredLeft);
    }
    else
    {
        stationLinkButton->setVisible (false);
    }

    // The display's physical pixel scale, for example 2 on a double-density screen.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // Rebuilt on the first paint, after lookAndFeelChanged empties the cache, or when the scale
    // moves; at scale 1.5 the image is 600 x 1008.
    if (! staticLayers.isValid() || ! juce::approximatelyEqual (scale, staticLayersScale))
    {
        staticLayersScale = scale;
        // RGB with no alpha, since the layers cover every pixel; the last argument clears the
        // image before drawing.
        staticLayers = juce::Image (juce::Image::RGB, juce::roundToInt (400.0f * scale), juce::roundToInt (672.0f * scale), true);
        juce::Graphics layers (staticLayers);
        // Lets paintStaticLayers draw in the window's 400 x 672 coordinates while filling the
        // larger image.
        layers.addTransform (juce::AffineTransform::scale (scale));
        paintStaticLayers (layers);
    }

    // Copied pixel for pixel at the usual scale; scaled back by the same factor otherwise.
    if (juce::approximatelyEqual (scale, 1.0f))
        g.drawImageAt (staticLayers, 0, 0);
    else
        g.drawImageTransformed (staticLayers, juce::AffineTransform::scale (1.0f / scale));

    // The status changes with the link, so it stays out of the copied layers; none of the layers
    // that used to be drawn over it reaches it, so it may come last.
    g.setColour (address.isNotEmpty() ? juce::Colour (0xff008000) : juce::Colour (0xffff0000));
    // A 10 px dot with a black ring, green when an address is known and red otherwise.
    g.fillEllipse (28.0f, 72.0f, 10.0f, 10.0f);
    g.setColour (juce::Colour (0xff000000));
    g.drawEllipse (28.0f, 72.0f, 10.0f, 10.0f, 1.0f);

    g.setColour (juce::Colour (0xffffffff));
    g.setFont (juce::Font ("Open Sans", 15.0f, juce::Font::plain));
    // Shows text only when there is no address; the link button stands in this place otherwise.
    g.drawText (address.isEmpty() ? juce::translate ("Not Connected") : juce::String(),
                52, 65, 308, 26, juce::Justification::centredLeft, true);
}

// Draws everything that does not depend on live state, and is called only to fill the cached
// image, so anything drawn here changes only when that cache is rebuilt.
void VorkMainGUI::paintStaticLayers (juce::Graphics& g) const
{
    // The background comes from the look-and-feel, which is why lookAndFeelChanged has to empty
    // the cache.
    g.setColour (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.fillRect (0, 0, 400, 672);

    g.setColour (juce::Colour (0x16000000));
    // Drawn at the current colour's opacity, 0x16 out of 0xff, so the icon stays faint; its box
    // reaches past the window's edges and is clipped.
    if (iconImage.isValid())
        g.drawImageWithin (iconImage, 52, -52, 636, 684, juce::RectanglePlacement::centred, false);

    g.setColour (juce::Colour (0xff404040));
    g.fillRect (20, 40, 230, 1);

    // A plain font of the given height in the Regular style, used for the column headings.
    const auto regular = [] (float height)
    {
        return juce::Font (height, juce::Font::plain).withTypefaceStyle ("Regular");
    };

    g.setColour (juce::Colour (0xffffffff));
    g.setFont (regular (15.0f));
    g.drawText (juce::translate ("Min"), 276, 381, 25, 30, juce::Justification::centredLeft, true);
    g.drawText (juce::translate ("Max"), 327, 381, 28, 30, juce::Justification::centredLeft, true);
    g.drawText (juce::translate ("OSC Address"), 28, 381, 84, 30, juce::Justification::centred, true);
    g.setColour (juce::Colour (0xff636363));
    g.setFont (regular (10.5f));
    g.drawText (juce::translate ("(eg. /reverb/send)"), 113, 382, 84, 30, juce::Justification::centred, true);

    g.setColour (juce::Colour (0xff000000));
    if (bannerImage.isValid())
        g.drawImageWithin (bannerImage, 20, 12, 172, 28, juce::RectanglePlacement::centred, false);

    if (headerImage.isValid())
    {
        g.setOpacity (1.0f);
        // The whole source image is stretched over the window's top 400 x 53 strip.
        g.drawImage (headerImage, 0, 0, 400, 53, 0, 0, headerImage.getWidth(), headerImage.getHeight());
    }

    g.setColour (juce::Colour (0xa0f0f8ff));
    g.setFont (juce::Font (10.0f, juce::Font::italic));
    // __DATE__ and __TIME__ are fixed when this file is compiled, so the line shows that build's
    // time after the version.
    g.drawText (juce::String (TESSARUNE_VERSION_STRING) + " - " + formatBuildDate (__DATE__, __TIME__),
                19, 26, 396, 30, juce::Justification::centredLeft, true);
}

// Empty, because every child has fixed bounds set in the constructor and the window size never
// changes.
void VorkMainGUI::resized() {}

void VorkMainGUI::lookAndFeelChanged()
{
    // Emptying the cache makes the next paint rebuild the layers with the new colours.
    staticLayers = {};
}

//==============================================================================
void VorkMainGUI::refreshTargetList()
{
    // The clear notifies asynchronously, so comboBoxChanged runs later. When a matching entry is
    // selected below, that later call sets the same target again.
    JUCE_ASSERT_MESSAGE_THREAD
    targetComboBox->clear (juce::sendNotificationAsync);
    // Emptied first so that only a failed lookup at the end leaves a message.
    targetNotFoundLabel->setText ({}, juce::dontSendNotification);

    const auto list = audioProcessor.targetList.getValue();
    const auto* targets = list.getArray();

    if (targets != nullptr)
        for (int i = 0; i < targets->size(); ++i)
            targetComboBox->addItem ((*targets)[i]["name"].toString() + " - " + (*targets)[i]["oscPrefix"].toString(), i + 1);

    // Matching below uses only the prefix. For example, with prefixes /a and /b and a current
    // prefix of /b, id 2 is selected, whatever the name.
    const auto currentName = audioProcessor.getCurrentTargetName();
    const auto currentPrefix = audioProcessor.getCurrentTargetOscPrefix();

    // An empty name counts as no target even if a prefix is stored, so the list shows nothing
    // selected.
    if (currentName.isEmpty())
    {
        targetComboBox->setSelectedId (0, juce::sendNotificationAsync);
        return;
    }

    if (targets != nullptr)
    {
        for (int i = 0; i < targets->size(); ++i)
        {
            if ((*targets)[i]["oscPrefix"].toString() == currentPrefix)
            {
                targetComboBox->setSelectedId (i + 1, juce::sendNotificationAsync);
                return;
            }
        }
    }

    // Reached when no entry's prefix matches; the list is left with nothing selected.
    targetNotFoundLabel->setText (currentName + " - " + currentPrefix + " not found", juce::dontSendNotification);
}

// Shared by the station address and the target list, so a change to either does both jobs.
void VorkMainGUI::valueChanged (juce::Value&)
{
    refreshTargetList();
    repaint();
}

void VorkMainGUI::comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged)
{
    // Ignores other boxes and the empty selection that clearing and deselecting in
    // refreshTargetList produce.
    JUCE_ASSERT_MESSAGE_THREAD
    if (comboBoxThatHasChanged != targetComboBox.get() || targetComboBox->getSelectedId() == 0)
        return;

    const auto list = audioProcessor.targetList.getValue();
    const auto* targets = list.getArray();

    if (targets == nullptr || targets->isEmpty())
        return;

    // The list may have shrunk since this entry was chosen; the notification arrives later.
    const auto index = targetComboBox->getSelectedId() - 1;
    // Rejects stale ids: id 5 with three entries gives index 4, which fails and changes nothing.
    if (! juce::isPositiveAndBelow (index, targets->size()))
        return;

    const auto& target = targets->getReference (index);
    audioProcessor.setCurrentTarget (target["name"].toString(), target["oscPrefix"].toString());
    // Hides any earlier not-found message, since a listed target is now current.
    targetNotFoundLabel->setText ({}, juce::dontSendNotification);
}

//==============================================================================
void VorkMainGUI::connectCustomEditor (juce::TextEditor& editor, size_t settingsIndex, const juce::Identifier& property)
{
    // The same store runs on focus loss and on Return, so typed text reaches the settings
    // whichever way editing ends.
    const auto store = [this, &editor, settingsIndex, property] { storeCustomText (editor, settingsIndex, property); };
    editor.onFocusLost = store;
    editor.onReturnKey = store;

    juce::String text;
    {
        // The settings are read under the processor's model lock; the text is copied out so
        // setText runs after the lock is released.
        const juce::ScopedLock lock (audioProcessor.modelLock);
        text = audioProcessor.customParameterSettings[settingsIndex].getProperty (property).toString();
    }
    // Sets the text without a change message.
    editor.setText (text, false);
}

// Writes one setting under the model lock, then tells the processor once the lock is released.
void VorkMainGUI::storeCustomText (const juce::TextEditor& editor, size_t settingsIndex, const juce::Identifier& property)
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const juce::ScopedLock lock (audioProcessor.modelLock);
        audioProcessor.customParameterSettings[settingsIndex].setProperty (property, editor.getText());
    }

    // The sending thread reads its own copy of the settings, renewed here.
    audioProcessor.customParameterSettingsChanged();
}

//==============================================================================
juce::String VorkMainGUI::formatBuildDate (const juce::String& dateText, const juce::String& timeText)
{
    juce::StringArray dateTokens, timeTokens;
    // Splits on whitespace. __DATE__ pads a day below 10 with a space, which gives an empty token
    // that the next line drops, so tokens 0 to 2 are month, day and year.
    dateTokens.addTokens (dateText, true);
    dateTokens.removeEmptyStrings (true);
    // __TIME__ is hh:mm:ss, giving three tokens; only hours and minutes are used below.
    timeTokens.addTokens (timeText, ":", juce::StringRef());

    static constexpr std::array<const char*, 12> months { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // Zero-based, as juce::Time expects; a name that matches none leaves 0.
    int month = 0;
    for (size_t i = 0; i < months.size(); ++i)
        if (dateTokens[0].equalsIgnoreCase (months[i]))
            month = (int) i;

    // Seconds are left at zero, so the shown time, on a 12-hour clock, always ends in :00; for
    // example 12:34:56 gives hour 12 and minute 34.
    const juce::Time time (dateTokens[2].getIntValue(), month, dateTokens[1].getIntValue(),
                           timeTokens[0].getIntValue(), timeTokens[1].getIntValue());
    return time.toString (true, true, true, false);
}
