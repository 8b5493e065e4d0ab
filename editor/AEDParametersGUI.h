#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** The position as azimuth, elevation and distance: three sliders bound to "azim", "elev"
    and "dist". Message thread. */
class AEDParametersGUI : public juce::Component,
                         public juce::Slider::Listener
{
public:
    explicit AEDParametersGUI (juce::AudioProcessorValueTreeState& valueTreeState);
    ~AEDParametersGUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** The attachments keep slider and parameter in step; nothing else to do here. */
    void sliderValueChanged (juce::Slider* slider) override;

private:
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;

    std::unique_ptr<juce::Slider> azimuthSlider;
    std::unique_ptr<juce::Slider> elevationSlider;
    std::unique_ptr<juce::Slider> distanceSlider;
    std::unique_ptr<juce::GroupComponent> azimuthGroup;
    std::unique_ptr<juce::GroupComponent> elevationGroup;
    std::unique_ptr<juce::GroupComponent> distanceGroup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AEDParametersGUI)
};
