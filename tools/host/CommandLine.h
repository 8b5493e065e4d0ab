#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace tessarune::host
{
//==============================================================================
/** The words that follow a subcommand's name, split into positional arguments and
    "--name value" or "--name=value" options. */
class CommandLine
{
public:
    /** Parses the words; only the named options are accepted, each needs a value. Any thread. */
    static CommandLine parse (const juce::StringArray& words, const juce::StringArray& valueOptions);

    /** Empty unless parsing or a later conversion found a fault. Any thread. */
    const juce::String& getError() const noexcept { return error; }

    /** The words that are not options, in their order. Any thread. */
    const juce::StringArray& getPositionals() const noexcept { return positionals; }

    /** The value of an option given without its leading "--", or the fallback; the last one
        when it was given more than once. Any thread. */
    juce::String getOption (const juce::String& name, const juce::String& fallback = {}) const;

    /** Every value of an option that may be repeated, in the order given. Any thread. */
    juce::StringArray getOptionValues (const juce::String& name) const;

    /** The option as a whole number within [minimum, maximum], the fallback if absent, or nothing
        (with the reason in getError()) if it is not such a number. Any thread. */
    std::optional<int> getIntOption (const juce::String& name, int fallback, int minimum, int maximum);

private:
    juce::StringArray positionals;
    std::map<juce::String, juce::StringArray> options;
    juce::String error;
};
} // namespace tessarune::host
