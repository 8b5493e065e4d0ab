/*
 * Parses the station's log into Line records: each text line is split into words and kept only if
 * it has a fixed-width local timestamp, a "+" seconds word and a marker. read keeps the parsed
 * lines in file order, which is the order findFirst searches.
 */
#include "StationLog.h"

namespace tessarune::host
{
namespace
{
// "2026-12-11T15:40:01.123", local time, as the station writes it.
std::optional<juce::int64> parseLocalTime (const juce::String& text)
{
    // The separators are checked at fixed positions and everything else must be a digit, so all 23
    // characters are checked before any field is read.
    if (text.length() != 23 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != '.' || ! text.removeCharacters ("-T:.").containsOnly ("0123456789"))
        return std::nullopt;

    const auto field = [&text] (int start, int length) { return text.substring (start, start + length).getIntValue(); };
    // juce::Time counts months from 0, hence the minus one; the final true reads the fields as
    // local time.
    const juce::Time time (field (0, 4), field (5, 2) - 1, field (8, 2), field (11, 2), field (14, 2), field (17, 2),
                           field (20, 3), true);
    return time.toMilliseconds();
}
} // namespace

std::optional<StationLog::Line> StationLog::parseLine (const juce::String& text)
{
    // Quoted text containing spaces stays one word.
    const auto words = juce::StringArray::fromTokens (text, " ", "\"");

    if (words.size() < 3 || ! words[1].startsWith ("+"))
        return std::nullopt;

    const auto time = parseLocalTime (words[0]);

    if (! time.has_value())
        return std::nullopt;

    Line line;
    line.timeMs = *time;
    line.marker = words[2];
    line.rest = text.fromFirstOccurrenceOf (" " + line.marker + " ", false, false);

    if (line.marker == "<-" || line.marker == "->")
    {
        // A short line leaves these empty, as StringArray returns an empty string for an index out
        // of range.
        line.peer = words[3];
        line.address = words[4];
    }

    return line;
}

StationLog StationLog::read (const juce::File& file)
{
    StationLog log;
    juce::StringArray texts;
    texts.addLines (file.loadFileAsString());

    for (const auto& text : texts)
        if (const auto line = parseLine (text))
            log.lines.push_back (*line);

    return log;
}
} // namespace tessarune::host
