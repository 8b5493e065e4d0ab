/*
 * Builds the built-in parameter panel: a gain slider, a mute toggle and two position tabs, all
 * linked through the one follower and drawn with the shared look. Teardown runs in the reverse
 * order: the links first, then the controls, then the look.
 */
#include "editor/DefaultParametersEditor.h"

#include "editor/AEDParametersGUI.h"
#include "editor/ParameterControls.h"
#include "editor/XYZParametersGUI.h"
#include "plugin/ParameterIds.h"

DefaultParametersEditor::DefaultParametersEditor (juce::AudioProcessorValueTreeState& valueTreeState)
    : follower (valueTreeState, *this)
{
    // The look member is declared before the follower and the controls, so it already exists here
    // and outlives them.
    setLookAndFeel (&look->lookAndFeel);

    gainSlider = ParameterControls::createSlider (*this, juce::translate ("gain"), { 0, 8, 352, 24 });

    tabs = std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtTop);
    addAndMakeVisible (tabs.get());
    tabs->setTabBarDepth (25);
    // Zero alpha: the tab buttons add their own, and the content area shows the editor behind.
    const juce::Colour tabColour (0x00535252);
    // The tabbed component owns and deletes these panels (the true argument), and their sliders
    // follow through this same follower.
    tabs->addTab (juce::translate ("AED"), tabColour, new AEDParametersGUI (follower), true);
    tabs->addTab (juce::translate ("XYZ"), tabColour, new XYZParametersGUI (follower), true);
    tabs->setCurrentTabIndex (0);
    tabs->setBounds (0, 68, 352, 124);

    gainGroup = ParameterControls::createGroup (*this, juce::translate ("Gain"), { 0, 0, 80, 32 });

    muteButton = std::make_unique<juce::TextButton> ("_muteButton");
    addAndMakeVisible (muteButton.get());
    muteButton->setButtonText (juce::translate ("M"));
    muteButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff5b3a3b));
    muteButton->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffff0000));
    muteButton->setBounds (2, 36, 76, 24);
    // Clicking toggles the state, so the button holds an on or off state for the mute parameter to
    // follow.
    muteButton->setClickingTogglesState (true);

    follower.follow (*gainSlider, ParameterIds::gain);
    follower.follow (*muteButton, ParameterIds::mute);

    tabs->setOutline (0);

    setSize (330, 224);
}

DefaultParametersEditor::~DefaultParametersEditor()
{
    // The links before the controls they drive.
    follower.clear();

    gainSlider = nullptr;
    tabs = nullptr;
    gainGroup = nullptr;
    muteButton = nullptr;
    // The look is dropped here because the shared look member, declared first, is destroyed last.
    setLookAndFeel (nullptr);
}

void DefaultParametersEditor::paint (juce::Graphics&) {}

void DefaultParametersEditor::resized() {}
