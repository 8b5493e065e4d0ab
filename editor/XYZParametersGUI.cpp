/*
 * Makes three sliders, each sitting in a group box for its axis, and hands each to the follower,
 * which keeps it in step with the x, y or z parameter; this component's own paint, layout and
 * slider handler do nothing.
 */
#include "editor/XYZParametersGUI.h"

#include "editor/ParameterControls.h"
#include "plugin/ParameterIds.h"

XYZParametersGUI::XYZParametersGUI (ParameterFollower& follower)
{
    using ParameterControls::createGroup;
    using ParameterControls::createSlider;

    // Rows are 32 pixels apart; each slider sits 8 pixels into its axis's group box.
    xSlider = createSlider (*this, juce::translate ("x"), { 0, 8, 352, 24 });
    xSlider->addListener (this);
    ySlider = createSlider (*this, juce::translate ("y"), { 0, 40, 352, 24 });
    ySlider->addListener (this);
    zSlider = createSlider (*this, {}, { 0, 72, 352, 24 });
    zSlider->addListener (this);

    xGroup = createGroup (*this, juce::translate ("X"), { 0, 0, 82, 32 });
    yGroup = createGroup (*this, juce::translate ("Y"), { 0, 32, 82, 32 });
    zGroup = createGroup (*this, juce::translate ("Z"), { 0, 64, 82, 32 });

    // The follower takes references, so the sliders must exist first.
    follower.follow (*xSlider, ParameterIds::x);
    follower.follow (*ySlider, ParameterIds::y);
    follower.follow (*zSlider, ParameterIds::z);

    setSize (600, 400);
}

XYZParametersGUI::~XYZParametersGUI()
{
    // The panel's follower lets go of these sliders before the panel deletes this.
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
