/*
 * Builds the AED tab's three sliders, each with a title box at its left, and hands each slider to
 * the panel's follower, which keeps it on its parameter from then on; the listener hook registered
 * here does no work itself.
 */
#include "editor/AEDParametersGUI.h"

#include "editor/ParameterControls.h"
#include "plugin/ParameterIds.h"

AEDParametersGUI::AEDParametersGUI (ParameterFollower& follower)
{
    using ParameterControls::createGroup;
    using ParameterControls::createSlider;

    // The slider rows are 32 pixels apart, at y 8, 40 and 72, each 352 wide.
    azimuthSlider = createSlider (*this, juce::translate ("azimuth"), { 0, 8, 352, 24 });
    azimuthSlider->addListener (this);
    elevationSlider = createSlider (*this, juce::translate ("elevation"), { 0, 40, 352, 24 });
    elevationSlider->addListener (this);
    distanceSlider = createSlider (*this, juce::translate ("distance"), { 0, 72, 352, 24 });
    distanceSlider->addListener (this);

    // The title boxes are 82 pixels wide, stacked at the left edge beside the slider rows.
    azimuthGroup = createGroup (*this, juce::translate ("Azimuth"), { 0, 0, 82, 32 });
    elevationGroup = createGroup (*this, juce::translate ("Elevation"), { 0, 32, 82, 32 });
    distanceGroup = createGroup (*this, juce::translate ("Distance"), { 0, 65, 82, 32 });

    // The three IDs name the position parameters; from here each slider shows and sets its own
    // one.
    follower.follow (*azimuthSlider, ParameterIds::azim);
    follower.follow (*elevationSlider, ParameterIds::elev);
    follower.follow (*distanceSlider, ParameterIds::dist);

    setSize (600, 400);
}

AEDParametersGUI::~AEDParametersGUI()
{
    // The panel's follower lets go of these sliders before the panel deletes this.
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
