#include "StationLog.h"

namespace tessarune::testbench
{
namespace
{
// "2026-12-11T15:40:01.123", local time, as the station writes it.
std::optional<juce::int64> parseLocalTime (const juce::String& text)
{
    if (text.length() != 23 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != '.' || ! text.removeCharacters ("-T:.").containsOnly ("0123456789"))
        return std::nullopt;

    // Converting local time asks the C library about the time zone; a log read whole can hold
    // millions of lines, but their seconds change only once a second.
    thread_local juce::String lastSecond;
    thread_local juce::int64 lastSecondMs = 0;
    const auto second = text.substring (0, 19);

    if (second != lastSecond)
    {
        const auto field = [&text] (int start, int length) { return text.substring (start, start + length).getIntValue(); };
        const juce::Time time (field (0, 4), field (5, 2) - 1, field (8, 2), field (11, 2), field (14, 2), field (17, 2), 0, true);
        lastSecond = second;
        lastSecondMs = time.toMilliseconds();
    }

    return lastSecondMs + text.substring (20).getIntValue();
}
} // namespace

std::optional<StationLog::Line> StationLog::parseLine (const juce::String& text)
{
    Line line;
    line.words.addTokens (text, " ", "\"");
    line.words.removeEmptyStrings();
    const auto& words = line.words;

    if (words.size() < 3 || ! words[1].startsWith ("+"))
        return std::nullopt;

    const auto time = parseLocalTime (words[0]);

    if (! time.has_value())
        return std::nullopt;

    line.timeMs = *time;
    line.seconds = words[1].trimCharactersAtEnd ("s").getDoubleValue();
    line.marker = words[2];
    line.rest = text.fromFirstOccurrenceOf (" " + line.marker + " ", false, false);

    if (line.isMessage())
    {
        line.peer = words[3];
        line.address = words[4];
        line.tags = words[5];
    }

    return line;
}

StationLog StationLog::read (const juce::File& file)
{
    StationLog log;
    juce::StringArray texts;
    texts.addLines (file.loadFileAsString());

    for (const auto& text : texts)
        if (auto line = parseLine (text))
            log.lines.push_back (std::move (*line));

    return log;
}

//==============================================================================
std::vector<StationLog::Line> StationLogFollower::readNewLines (juce::int64 maxBytes)
{
    std::vector<StationLog::Line> lines;
    juce::FileInputStream input (file);

    if (! input.openedOk())
        return lines;

    input.setPosition (position);
    const auto size = (size_t) juce::jmin (maxBytes, input.getTotalLength() - position);

    if (size == 0)
        return lines;

    juce::MemoryBlock block;
    input.readIntoMemoryBlock (block, (juce::pointer_sized_int) size);

    // Split in one pass over the bytes: taking each line off the front of a string copies
    // the rest, and a log read at once can hold millions of lines.
    pending.append (static_cast<const char*> (block.getData()), block.getSize());
    position += (juce::int64) size;
    size_t start = 0;

    for (auto end = pending.find ('\n'); end != std::string::npos; start = end + 1, end = pending.find ('\n', start))
        if (auto line = StationLog::parseLine (juce::String::fromUTF8 (pending.data() + start, (int) (end - start))))
            lines.push_back (std::move (*line));

    pending.erase (0, start);
    return lines;
}
} // namespace tessarune::testbench
