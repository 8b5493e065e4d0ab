#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tessarune::testbench
{
//==============================================================================
/** The transport of a DAW that is playing. JUCE 7.0.5: while the host plays, the VST3 plug-in
    side takes parameter changes only from the process call, so the automation reaches the
    plug-in on the audio thread, as in a DAW. Read on the audio thread only. */
class PlayingTransport : public juce::AudioPlayHead
{
public:
    explicit PlayingTransport (double sampleRateToUse) : sampleRate (sampleRateToUse) {}

    void setPosition (juce::int64 samples) noexcept { position = samples; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        info.setBpm (120.0);
        return info;
    }

private:
    const double sampleRate;
    juce::int64 position = 0;
};
} // namespace tessarune::testbench
