#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** The position as x, y and z: three sliders bound to "x", "y" and "z". Message thread. */
class XYZParametersGUI : public juce::Component,
                         private juce::AudioProcessorValueTreeState::Listener,
                         public juce::Slider::Listener
{
public:
    explicit XYZParametersGUI (juce::AudioProcessorValueTreeState& valueTreeState);
    ~XYZParametersGUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** The attachments keep slider and parameter in step; nothing else to do here. */
    void sliderValueChanged (juce::Slider* slider) override;

private:
    /** Any thread that changes "azim", "elev" or "dist"; the attachments move the sliders. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::AudioProcessorValueTreeState& valueTreeState;

    std::unique_ptr<juce::Slider> xSlider;
    std::unique_ptr<juce::Slider> ySlider;
    std::unique_ptr<juce::Slider> zSlider;
    std::unique_ptr<juce::GroupComponent> xGroup;
    std::unique_ptr<juce::GroupComponent> yGroup;
    std::unique_ptr<juce::GroupComponent> zGroup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYZParametersGUI)
};
