#pragma once

#include "editor/VorkMainGUI.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The main editor's children by their place in the stacking order, which is the layout's order. */
namespace EditorChild
{
static constexpr int defaultParametersGroup = 0;
static constexpr int customParametersGroup = 1;
static constexpr int targetComboBox = 2;
static constexpr int targetNotFoundLabel = 3;
static constexpr int defaultParametersEditor = 7;
static constexpr int stationLinkButton = 8;
static constexpr int helpLinkButton = 32;

/** Address, minimum and maximum editor of rows 1 to 6. */
static constexpr int addressEditor[] = { 6, 4, 5, 21, 19, 20 };
static constexpr int minEditor[] = { 9, 11, 13, 22, 24, 26 };
static constexpr int maxEditor[] = { 10, 12, 14, 23, 25, 27 };
} // namespace EditorChild

/** A processor with its editor open, as a host would have it. Message thread. */
struct OpenEditor
{
    OpenEditor() = default;

    explicit OpenEditor (TessaruneAudioProcessor& p) { open (p); }

    void open (TessaruneAudioProcessor& p)
    {
        editor.reset (p.createEditor());
    }

    template <typename ComponentType>
    ComponentType& child (int index) const
    {
        auto* c = dynamic_cast<ComponentType*> (editor->getChildComponent (index));
        jassert (c != nullptr);
        return *c;
    }

    juce::ComboBox& comboBox() const { return child<juce::ComboBox> (EditorChild::targetComboBox); }
    juce::Label& notFoundLabel() const { return child<juce::Label> (EditorChild::targetNotFoundLabel); }
    DefaultParametersEditor& panel() const { return child<DefaultParametersEditor> (EditorChild::defaultParametersEditor); }
    juce::HyperlinkButton& stationLink() const { return child<juce::HyperlinkButton> (EditorChild::stationLinkButton); }

    /** Paints the whole editor, children included, as the screen would show it. */
    juce::Image render() const { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** Writes a rendered image as PNG when TESSARUNE_EDITOR_SNAPSHOT_DIR names a folder, for a person to look at. */
inline void keepSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TESSARUNE_EDITOR_SNAPSHOT_DIR", {});
    if (folder.isEmpty())
        return;

    const auto file = juce::File (folder).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
