#pragma once

#include "editor/CustomLNF.h"
#include "editor/DefaultParametersEditor.h"
#include "host/EditorRunLoopKeeper.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TessaruneAudioProcessor;

//==============================================================================
/** The plug-in's window, 400 x 672 and fixed: connection status, target chooser, the default
    parameters panel and the six custom parameter rows. It keeps no state of its own; it reads
    the processor when built or when the station address or target list changes, and writes
    back only the chosen target and the custom settings. Message thread. */
class VorkMainGUI : public juce::AudioProcessorEditor,
                    public juce::ComboBox::Listener,
                    private juce::Value::Listener
{
public:
    VorkMainGUI (TessaruneAudioProcessor& owner, juce::AudioProcessorValueTreeState& state);
    ~VorkMainGUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** The static layers take the look's colours, so a new look draws them again. */
    void lookAndFeelChanged() override;
    /** A new selection in the target chooser makes that entry the processor's target. */
    void comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged) override;

    /** Rebuilds the target chooser from the station's list and selects the current target
        by its OSC prefix, or says in red that it is missing. */
    void refreshTargetList();

    /** "day month year h:mm:ss" on the 12-hour clock for a build made at the compiler's date
        text ("Jun 30 2023") and time text ("10:41:43"); the seconds always read 00. Any thread. */
    static juce::String formatBuildDate (const juce::String& dateText, const juce::String& timeText);

    /** The address the help link opens. */
    static constexpr const char* helpUrl = "https://vorkalinde.example/tessarune/help";

    static const char* const resource_VorkMainGUI_icon_png;
    static const int resource_VorkMainGUI_icon_pngSize;
    static const char* const resource_VorkMainGUI_tessarune_20220905_png;
    static const int resource_VorkMainGUI_tessarune_20220905_pngSize;
    static const char* const resource_VorkMainGUI_header_tessarune_png;
    static const int resource_VorkMainGUI_header_tessarune_pngSize;

private:
    /** The station address or the target list changed: rebuild the chooser and repaint. */
    void valueChanged (juce::Value& value) override;

    /** Everything paint draws that changes only with the scale: background, watermark,
        header, banner, version and the custom rows' headings. */
    void paintStaticLayers (juce::Graphics& g) const;

    void connectCustomEditor (juce::TextEditor& editor, size_t settingsIndex, const juce::Identifier& property);
    void storeCustomText (const juce::TextEditor& editor, size_t settingsIndex, const juce::Identifier& property);

    // First, so that it goes last, after every child that draws with it.
    juce::SharedResourcePointer<SharedEditorLook> look;
    juce::SharedResourcePointer<EditorRunLoopKeeper> runLoopKeeper;
    TessaruneAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    std::unique_ptr<juce::GroupComponent> defaultParametersGroup;
    std::unique_ptr<juce::GroupComponent> customParametersGroup;
    std::unique_ptr<juce::ComboBox> targetComboBox;
    std::unique_ptr<juce::Label> targetNotFoundLabel;
    std::unique_ptr<juce::TextEditor> customAddressEditor2;
    std::unique_ptr<juce::TextEditor> customAddressEditor3;
    std::unique_ptr<juce::TextEditor> customAddressEditor1;
    std::unique_ptr<DefaultParametersEditor> defaultParametersEditor;
    std::unique_ptr<juce::HyperlinkButton> stationLinkButton;
    std::unique_ptr<juce::TextEditor> customMinEditor1;
    std::unique_ptr<juce::TextEditor> customMaxEditor1;
    std::unique_ptr<juce::TextEditor> customMinEditor2;
    std::unique_ptr<juce::TextEditor> customMaxEditor2;
    std::unique_ptr<juce::TextEditor> customMinEditor3;
    std::unique_ptr<juce::TextEditor> customMaxEditor3;
    std::unique_ptr<juce::GroupComponent> customGroup1;
    std::unique_ptr<juce::GroupComponent> customGroup2;
    std::unique_ptr<juce::GroupComponent> customGroup3;
    std::unique_ptr<juce::GroupComponent> targetGroup;
    std::unique_ptr<juce::TextEditor> customAddressEditor5;
    std::unique_ptr<juce::TextEditor> customAddressEditor6;
    std::unique_ptr<juce::TextEditor> customAddressEditor4;
    std::unique_ptr<juce::TextEditor> customMinEditor4;
    std::unique_ptr<juce::TextEditor> customMaxEditor4;
    std::unique_ptr<juce::TextEditor> customMinEditor5;
    std::unique_ptr<juce::TextEditor> customMaxEditor5;
    std::unique_ptr<juce::TextEditor> customMinEditor6;
    std::unique_ptr<juce::TextEditor> customMaxEditor6;
    std::unique_ptr<juce::GroupComponent> customGroup4;
    std::unique_ptr<juce::GroupComponent> customGroup5;
    std::unique_ptr<juce::GroupComponent> customGroup6;
    std::unique_ptr<juce::GroupComponent> connectedToGroup;
    std::unique_ptr<juce::HyperlinkButton> helpLinkButton;

    juce::Image iconImage;
    juce::Image bannerImage;
    juce::Image headerImage;
    // paintStaticLayers' result at the scale it was drawn for, made on the first paint.
    juce::Image staticLayers;
    float staticLayersScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorkMainGUI)
};
