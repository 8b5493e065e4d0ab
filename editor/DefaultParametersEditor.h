#pragma once

#include "editor/CustomLNF.h"
#include "editor/ParameterFollower.h"

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** The target's built-in parameters: gain with its mute switch, and the position in two tabs,
    "AED" (azimuth, elevation, distance) and "XYZ". Every control follows its parameter through
    the panel's one follower, at the frame rate. Message thread. */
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
    /** What keeps the controls on their parameters. */
    ParameterFollower& getFollower() noexcept { return follower; }

private:
    juce::SharedResourcePointer<SharedEditorLook> look;
    ParameterFollower follower;
    std::unique_ptr<juce::Slider> gainSlider;
    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<juce::GroupComponent> gainGroup;
    std::unique_ptr<juce::TextButton> muteButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DefaultParametersEditor)
};
