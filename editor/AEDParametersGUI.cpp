#include "editor/AEDParametersGUI.h"

#include "editor/ParameterControls.h"
#include "plugin/ParameterIds.h"

AEDParametersGUI::AEDParametersGUI (juce::AudioProcessorValueTreeState& valueTreeState)
{
    using ParameterControls::createGroup;
    using ParameterControls::createSlider;

    azimuthSlider = createSlider (*this, juce::translate ("azimuth"), { 0, 8, 352, 24 });
    azimuthSlider->addListener (this);
    elevationSlider = createSlider (*this, juce::translate ("elevation"), { 0, 40, 352, 24 });
    elevationSlider->addListener (this);
    distanceSlider = createSlider (*this, juce::translate ("distance"), { 0, 72, 352, 24 });
    distanceSlider->addListener (this);

    azimuthGroup = createGroup (*this, juce::translate ("Azimuth"), { 0, 0, 82, 32 });
    elevationGroup = createGroup (*this, juce::translate ("Elevation"), { 0, 32, 82, 32 });
    distanceGroup = createGroup (*this, juce::translate ("Distance"), { 0, 65, 82, 32 });

    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    sliderAttachments.add (new Attachment (valueTreeState, ParameterIds::azim, *azimuthSlider));
    sliderAttachments.add (new Attachment (valueTreeState, ParameterIds::elev, *elevationSlider));
    sliderAttachments.add (new Attachment (valueTreeState, ParameterIds::dist, *distanceSlider));

    setSize (600, 400);
}

AEDParametersGUI::~AEDParametersGUI()
{
    // Attachments first: none may outlive the slider it drives.
    sliderAttachments.clear();

    azimuthSlider = nullptr;
    elevationSlider = nullptr;
    distanceSlider = nullptr;
    azimuthGroup = nullptr;
    elevationGroup = nullptr;
    distanceGroup = nullptr;
}

void AEDParametersGUI::paint (juce::Graphics&) {}

void AEDParametersGUI::resized() {}

void AEDParametersGUI::sliderValueChanged (juce::Slider*) {}
