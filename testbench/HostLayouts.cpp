#include "HostLayouts.h"

namespace tessarune::testbench
{
const std::vector<NamedLayout>& getNamedLayouts()
{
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
    for (const auto& layout : getNamedLayouts())
        if (layout.name == name)
            return &layout;

    return nullptr;
}

juce::String getNamedLayoutChoices()
{
    juce::StringArray names;

    for (const auto& layout : getNamedLayouts())
        names.add (layout.name);

    return names.joinIntoString ("|");
}
} // namespace tessarune::testbench
