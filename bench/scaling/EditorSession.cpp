#include "EditorSession.h"

#include <cmath>

namespace tessarune::bench
{
double stationValueOf (juce::AudioProcessorParameter& parameter, float normalised)
{
    const auto text = parameter.getText (normalised, 1024);
    return text.containsAnyOf ("0123456789") ? text.getDoubleValue() : (double) std::round (normalised);
}

double loggedValueOf (const testbench::StationLog::Line& line)
{
    if (line.words.size() > 6)
        return line.words[6].unquoted().getDoubleValue();

    return line.words[5] == ",T" ? 1.0 : 0.0;
}
} // namespace tessarune::bench
