#pragma once

#include "editor/ParameterFollower.h"

//==============================================================================
/** The position as x, y and z: three sliders that follow "x", "y" and "z" through the
    panel's follower. Message thread. */
class XYZParametersGUI : public juce::Component,
                         public juce::Slider::Listener
{
public:
    explicit XYZParametersGUI (ParameterFollower& follower);
    ~XYZParametersGUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** The follower keeps slider and parameter in step; nothing else to do here. */
    void sliderValueChanged (juce::Slider* slider) override;

private:
    std::unique_ptr<juce::Slider> xSlider;
    std::unique_ptr<juce::Slider> ySlider;
    std::unique_ptr<juce::Slider> zSlider;
    std::unique_ptr<juce::GroupComponent> xGroup;
    std::unique_ptr<juce::GroupComponent> yGroup;
    std::unique_ptr<juce::GroupComponent> zGroup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYZParametersGUI)
};
