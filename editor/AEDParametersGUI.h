#pragma once

#include "editor/ParameterFollower.h"

//==============================================================================
/** The position as azimuth, elevation and distance: three sliders that follow "azim",
    "elev" and "dist" through the panel's follower. Message thread. */
class AEDParametersGUI : public juce::Component,
                         public juce::Slider::Listener
{
public:
    explicit AEDParametersGUI (ParameterFollower& follower);
    ~AEDParametersGUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** The follower keeps slider and parameter in step; nothing else to do here. */
    void sliderValueChanged (juce::Slider* slider) override;

private:
    std::unique_ptr<juce::Slider> azimuthSlider;
    std::unique_ptr<juce::Slider> elevationSlider;
    std::unique_ptr<juce::Slider> distanceSlider;
    std::unique_ptr<juce::GroupComponent> azimuthGroup;
    std::unique_ptr<juce::GroupComponent> elevationGroup;
    std::unique_ptr<juce::GroupComponent> distanceGroup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AEDParametersGUI)
};
