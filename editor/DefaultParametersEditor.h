#pragma once

#include "editor/CustomLNF.h"

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** The target's built-in parameters: gain with its mute switch, and the position in two tabs,
    "AED" (azimuth, elevation, distance) and "XYZ". Every control is bound to its parameter
    through an attachment. Message thread. */
class DefaultParametersEditor : public juce::Component
{
public:
    /** Draws with the look every open editor shares. */
    explicit DefaultParametersEditor (juce::AudioProcessorValueTreeState& valueTreeState);
    ~DefaultParametersEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The tabbed position panels; the main editor shows them only for a target with a position. */
    juce::TabbedComponent& getPositionTabs() noexcept { return *tabs; }
    juce::Slider& getGainSlider() noexcept { return *gainSlider; }
    juce::TextButton& getMuteButton() noexcept { return *muteButton; }

private:
    juce::SharedResourcePointer<SharedEditorLook> look;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;
    std::unique_ptr<juce::Slider> gainSlider;
    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<juce::GroupComponent> gainGroup;
    std::unique_ptr<juce::TextButton> muteButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DefaultParametersEditor)
};
