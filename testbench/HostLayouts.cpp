/*
 * Keeps a fixed table of named main-bus layouts, built once on first use, with lookup by exact
 * name and a "|"-joined name list for usage texts.
 */
#include "HostLayouts.h"

#include <algorithm>

namespace tessarune::testbench
{
const std::vector<NamedLayout>& getNamedLayouts()
{
    // A function-local static, initialised once even with several threads calling, so each caller
    // shares the same vector.
    static const std::vector<NamedLayout> layouts {
        { "stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
        { "mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
        { "5.1", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1() },
        { "mono-stereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
        { "7.1-quad", juce::AudioChannelSet::create7point1(), juce::AudioChannelSet::quadraphonic() },
    };

    return layouts;
}

const NamedLayout* findNamedLayout (const juce::String& name)
{
    const auto& layouts = getNamedLayouts();
    const auto found = std::find_if (layouts.begin(), layouts.end(), [&name] (const auto& layout) { return layout.name == name; });
    // The pointer points into that static table and stays valid; an unknown name gives nullptr.
    return found != layouts.end() ? &*found : nullptr;
}

juce::String getNamedLayoutChoices()
{
    juce::StringArray names;

    for (const auto& layout : getNamedLayouts())
        names.add (layout.name);

    return names.joinIntoString ("|");
}
} // namespace tessarune::testbench
