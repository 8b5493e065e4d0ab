/*
 * Splits command-line words into positionals and named options for the host tool, and reads
 * options back as text or as range-checked whole numbers. parse accepts only the names given in
 * valueOptions, in either "--name=value" or "--name value" form. Repeated options collect every
 * value, and the getters use the last one. Errors go into the error field: parse stops at the
 * first, and getIntOption records its own.
 */
#include "CommandLine.h"

namespace tessarune::host
{
CommandLine CommandLine::parse (const juce::StringArray& words, const juce::StringArray& valueOptions)
{
    CommandLine result;

    // The loop stops at the first error, so later words are never looked at.
    for (int i = 0; i < words.size() && result.error.isEmpty(); ++i)
    {
        const auto& word = words[i];

        if (! word.startsWith ("--"))
        {
            result.positionals.add (word);
            continue;
        }

        const auto name = word.substring (2).upToFirstOccurrenceOf ("=", false, false);

        if (! valueOptions.contains (name))
        {
            result.error = "unknown option " + word.upToFirstOccurrenceOf ("=", false, false);
        }
        else if (word.containsChar ('='))
        {
            result.options[name].add (word.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (i + 1 < words.size())
        {
            // Consumes the next word as the value even if it starts with "--".
            result.options[name].add (words[++i]);
        }
        else
        {
            result.error = "option --" + name + " needs a value";
        }
    }

    return result;
}

juce::String CommandLine::getOption (const juce::String& name, const juce::String& fallback) const
{
    const auto found = options.find (name);
    // The last value given wins, e.g. "--n 1 --n 2" reads as "2".
    return found != options.end() ? found->second[found->second.size() - 1] : fallback;
}

juce::StringArray CommandLine::getOptionValues (const juce::String& name) const
{
    const auto found = options.find (name);
    return found != options.end() ? found->second : juce::StringArray();
}

std::optional<int> CommandLine::getIntOption (const juce::String& name, int fallback, int minimum, int maximum)
{
    const auto found = options.find (name);

    if (found == options.end())
        return fallback;

    const auto given = found->second[found->second.size() - 1];
    const auto text = given.trim();
    // Reads as 64-bit, so a huge value such as 3000000000 fails the range check instead of
    // wrapping into it.
    const auto value = text.getLargeIntValue();

    // getLargeIntValue reads "12abc" as 12, so insist the text is the number and nothing else.
    if (text.isEmpty() || juce::String (value) != text || value < minimum || value > maximum)
    {
        error = "option --" + name + " needs a whole number from " + juce::String (minimum) + " to "
              + juce::String (maximum) + ", not \"" + given + "\"";
        return std::nullopt;
    }

    return (int) value;
}
} // namespace tessarune::host
