#include "editor/XYZParametersGUI.h"

#include "editor/ParameterControls.h"
#include "plugin/ParameterIds.h"

XYZParametersGUI::XYZParametersGUI (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (state)
{
    using ParameterControls::createGroup;
    using ParameterControls::createSlider;

    xSlider = createSlider (*this, juce::translate ("x"), { 0, 8, 352, 24 });
    xSlider->addListener (this);
    ySlider = createSlider (*this, juce::translate ("y"), { 0, 40, 352, 24 });
    ySlider->addListener (this);
    zSlider = createSlider (*this, {}, { 0, 72, 352, 24 });
    zSlider->addListener (this);

    xGroup = createGroup (*this, juce::translate ("X"), { 0, 0, 82, 32 });
    yGroup = createGroup (*this, juce::translate ("Y"), { 0, 32, 82, 32 });
    zGroup = createGroup (*this, juce::translate ("Z"), { 0, 64, 82, 32 });

    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    sliderAttachments.add (new Attachment (valueTreeState, ParameterIds::x, *xSlider));
    sliderAttachments.add (new Attachment (valueTreeState, ParameterIds::y, *ySlider));
    sliderAttachments.add (new Attachment (valueTreeState, ParameterIds::z, *zSlider));

    valueTreeState.addParameterListener (ParameterIds::azim, this);
    valueTreeState.addParameterListener (ParameterIds::elev, this);
    valueTreeState.addParameterListener (ParameterIds::dist, this);

    setSize (600, 400);
}

XYZParametersGUI::~XYZParametersGUI()
{
    valueTreeState.removeParameterListener (ParameterIds::azim, this);
    valueTreeState.removeParameterListener (ParameterIds::elev, this);
    valueTreeState.removeParameterListener (ParameterIds::dist, this);

    // Attachments before the sliders they drive.
    sliderAttachments.clear();

    xSlider = nullptr;
    ySlider = nullptr;
    zSlider = nullptr;
    xGroup = nullptr;
    yGroup = nullptr;
    zGroup = nullptr;
}

void XYZParametersGUI::paint (juce::Graphics&) {}

void XYZParametersGUI::resized() {}

void XYZParametersGUI::sliderValueChanged (juce::Slider*) {}

void XYZParametersGUI::parameterChanged (const juce::String&, float) {}
