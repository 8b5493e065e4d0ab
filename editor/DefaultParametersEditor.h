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
    /** Installs this panel's look and feel as the process-wide default. */
    explicit DefaultParametersEditor (juce::AudioProcessorValueTreeState& valueTreeState);
    /** Leaves the default look and feel alone: the owner resets it before this dies. */
    ~DefaultParametersEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The tabbed position panels; the main editor shows them only for a target with a position. */
    juce::TabbedComponent& getPositionTabs() noexcept { return *tabs; }
    juce::Slider& getGainSlider() noexcept { return *gainSlider; }
    juce::TextButton& getMuteButton() noexcept { return *muteButton; }

private:
    CustomLNF lookAndFeel;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;
    std::unique_ptr<juce::Slider> gainSlider;
    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<juce::GroupComponent> gainGroup;
    std::unique_ptr<juce::TextButton> muteButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DefaultParametersEditor)
};
