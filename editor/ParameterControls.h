#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Settings shared by the controls of the default parameters panel. Message thread. */
namespace ParameterControls
{
/** A horizontal slider with its editable 80 x 20 value box on the left. */
inline std::unique_ptr<juce::Slider> createSlider (juce::Component& parent, const juce::String& tooltip,
                                                   juce::Rectangle<int> bounds)
{
    auto slider = std::make_unique<juce::Slider> ("new slider");
    parent.addAndMakeVisible (slider.get());
    slider->setTooltip (tooltip);
    slider->setSliderStyle (juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
    slider->setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x008e989b));
    slider->setBounds (bounds);
    return slider;
}

/** A frame with a light title around a slider's value box. */
inline std::unique_ptr<juce::GroupComponent> createGroup (juce::Component& parent, const juce::String& title,
                                                          juce::Rectangle<int> bounds)
{
    auto group = std::make_unique<juce::GroupComponent> ("new group", title);
    parent.addAndMakeVisible (group.get());
    group->setColour (juce::GroupComponent::textColourId, juce::Colour (0xa4ffffff));
    group->setBounds (bounds);
    // Its slider's value box lies inside it, so it is drawn again with every new value.
    group->setBufferedToImage (true);
    return group;
}
} // namespace ParameterControls
