/*
 * Parses the station's script lines and target lists. parseLine trims a line, skips blank and #
 * lines, reads an optional "at" or "after" time, then a verb and its operands through Words, which
 * handles quoted words. ParsedLine's status is set to error before reading and becomes action only
 * after the whole line has been read, so every early return carries a message. Numbers go through
 * strtod, strtof and strtoll with end and errno checks, and message arguments come as type and
 * value pairs. parseTargetList splits name=prefix items on commas, and describeTargetList joins
 * them back.
 */
#include "Script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tessarune::stationsim
{
namespace
{

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only blanks, tabs, CR and LF are trimmed.
std::string trim (const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();

    while (begin < end && isSpace (text[begin]))
        ++begin;

    while (end > begin && isSpace (text[end - 1]))
        --end;

    return text.substr (begin, end - begin);
}

//==============================================================================
/** Walks through one line, word by word; a word in double quotes may hold blanks and \" \\ \n \t. */
class Words
{
public:
    // Words keeps a reference to the line, so the string must outlive it; parseLine passes its
    // local text, which does.
    explicit Words (const std::string& lineToRead) : line (lineToRead) {}

    // Blanks are skipped first, so trailing blanks count as the end.
    bool atEnd()
    {
        skipSpaces();
        return position >= line.size();
    }

    /** Everything not read yet, without surrounding blanks. */
    std::string rest()
    {
        skipSpaces();
        const auto remainder = trim (line.substr (position));
        position = line.size();
        return remainder;
    }

    // An unquoted word ends at a blank; a quoted one ends at its closing quote, and "" yields an
    // empty word.
    bool next (std::string& word, std::string& error)
    {
        skipSpaces();
        word.clear();

        if (position >= line.size())
        {
            error = "a word is missing at the end of the line";
            return false;
        }

        if (line[position] != '"')
        {
            while (position < line.size() && ! isSpace (line[position]))
                word += line[position++];

            return true;
        }

        ++position;

        while (position < line.size())
        {
            const char c = line[position++];

            if (c == '"')
                return true;

            if (c == '\\' && position < line.size())
            {
                const char escaped = line[position++];
                word += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
                continue;
            }

            word += c;
        }

        // The line ended inside the quotes.
        error = "a quoted text has no closing \"";
        return false;
    }

private:
    void skipSpaces()
    {
        while (position < line.size() && isSpace (line[position]))
            ++position;
    }

    const std::string& line;
    std::size_t position = 0;
};

//==============================================================================
bool readSeconds (const std::string& word, double& seconds)
{
    if (word.empty())
        return false;

    char* end = nullptr;
    errno = 0;
    seconds = std::strtod (word.c_str(), &end);
    // Rejects trailing text ("1.5s"), out-of-range values, infinities, NaN and negative numbers;
    // "1.5" passes.
    return errno == 0 && *end == '\0' && std::isfinite (seconds) && seconds >= 0.0;
}

bool readFloat (const std::string& word, float& value)
{
    if (word.empty())
        return false;

    char* end = nullptr;
    errno = 0;
    value = std::strtof (word.c_str(), &end);
    // Any text strtof reads completely is accepted, unless strtof reports a range error.
    return errno == 0 && *end == '\0';
}

bool readInt (const std::string& word, std::int32_t& value)
{
    if (word.empty())
        return false;

    char* end = nullptr;
    errno = 0;
    // Base 0 reads "0x10" as 16 and "010" as 8; the range check then rejects, for example,
    // "2147483648".
    const long long parsed = std::strtoll (word.c_str(), &end, 0);

    if (errno != 0 || *end != '\0'
        || parsed < std::numeric_limits<std::int32_t>::min()
        || parsed > std::numeric_limits<std::int32_t>::max())
        return false;

    value = static_cast<std::int32_t> (parsed);
    return true;
}

bool readArguments (Words& words, std::vector<Argument>& arguments, std::string& error)
{
    // Arguments come as type and value pairs, such as f 0.5 i 3 s "a b"; a line with none yields
    // an empty list.
    while (! words.atEnd())
    {
        std::string typeWord, valueWord;

        if (! words.next (typeWord, error))
            return false;

        // A type word at the end of the line has no value.
        if (words.atEnd())
        {
            error = "the argument of type " + typeWord + " has no value";
            return false;
        }

        if (! words.next (valueWord, error))
            return false;

        Argument argument;

        if (typeWord == "f")
        {
            argument.type = Argument::Type::float32;

            if (! readFloat (valueWord, argument.floatValue))
            {
                error = "\"" + valueWord + "\" is not a float32";
                return false;
            }
        }
        else if (typeWord == "i")
        {
            argument.type = Argument::Type::int32;

            if (! readInt (valueWord, argument.intValue))
            {
                error = "\"" + valueWord + "\" is not an int32";
                return false;
            }
        }
        else if (typeWord == "s")
        {
            argument.type = Argument::Type::string;
            argument.stringValue = valueWord;
        }
        else
        {
            error = "unknown argument type \"" + typeWord + "\" (use f, i or s)";
            return false;
        }

        arguments.push_back (std::move (argument));
    }

    return true;
}

} // namespace

//==============================================================================
bool parseTargetList (const std::string& text, std::vector<Target>& targets, std::string& error)
{
    targets.clear();
    std::size_t begin = 0;

    // Looping while begin is at most the size also handles the item after the last comma. Empty
    // items are skipped, so "a=/x,,b=/y," gives two targets.
    while (begin <= text.size())
    {
        auto end = text.find (',', begin);

        if (end == std::string::npos)
            end = text.size();

        const auto item = trim (text.substr (begin, end - begin));
        begin = end + 1;

        if (item.empty())
            continue;

        const auto equals = item.find ('=');

        if (equals == std::string::npos)
        {
            error = "the target \"" + item + "\" has no =prefix";
            return false;
        }

        // The split is at the first =, so a prefix may itself contain =; the name and the prefix
        // are trimmed separately.
        targets.push_back ({ trim (item.substr (0, equals)), trim (item.substr (equals + 1)) });
    }

    return true;
}

// Joins name=prefix items with commas and no blanks, the form parseTargetList reads.
std::string describeTargetList (const std::vector<Target>& targets)
{
    std::string text;

    for (const auto& target : targets)
    {
        if (! text.empty())
            text += ",";

        text += target.name + "=" + target.oscPrefix;
    }

    return text;
}

ParsedLine parseLine (const std::string& line)
{
    ParsedLine parsed;
    const auto text = trim (line);

    // Blank lines and # lines return before any status or error is set.
    if (text.empty() || text[0] == '#')
        return parsed;

    parsed.status = ParsedLine::Status::error;
    Words words (text);
    std::string verb;

    if (! words.next (verb, parsed.error))
        return parsed;

    auto& timed = parsed.timed;

    if (verb == "at" || verb == "after")
    {
        // "at" counts seconds from the start and "after" from the first link, as in "after 2 value
        // /x f 1".
        timed.base = verb == "at" ? TimedAction::Base::start : TimedAction::Base::firstLink;
        std::string secondsWord;

        if (! words.next (secondsWord, parsed.error) || ! readSeconds (secondsWord, timed.seconds))
        {
            // This replaces whatever message next or readSeconds left, so every bad time gets the
            // same wording.
            parsed.error = "\"" + verb + "\" needs a number of seconds, 0 or more";
            return parsed;
        }

        if (! words.next (verb, parsed.error))
        {
            parsed.error = "an action is missing after the time";
            return parsed;
        }
    }

    auto& action = timed.action;
    // line keeps the whole trimmed line, including any time part.
    action.line = text;

    // Reads an optional @name and then an address that must begin with /, as in "@left /level"; a
    // lone @ is refused.
    const auto readTarget = [&]
    {
        std::string word;

        if (! words.next (word, parsed.error))
            return false;

        if (! word.empty() && word[0] == '@')
        {
            action.pluginName = word.substr (1);

            if (action.pluginName.empty())
            {
                parsed.error = "@ needs the name of a linked plug-in";
                return false;
            }

            if (! words.next (word, parsed.error))
            {
                parsed.error = "an OSC address is missing";
                return false;
            }
        }

        if (word.empty() || word[0] != '/')
        {
            parsed.error = "the OSC address \"" + word + "\" does not begin with /";
            return false;
        }

        action.address = word;
        return true;
    };

    if (verb == "value" || verb == "send")
    {
        // value and send give the same kind, and zero arguments are allowed.
        action.kind = Action::Kind::value;

        if (! readTarget() || ! readArguments (words, action.arguments, parsed.error))
            return parsed;
    }
    else if (verb == "touch")
    {
        action.kind = Action::Kind::touch;
        std::string valueWord;
        Argument argument;

        if (! readTarget())
            return parsed;

        // touch takes exactly one float, as in "touch /fader 1".
        if (! words.next (valueWord, parsed.error) || ! readFloat (valueWord, argument.floatValue))
        {
            parsed.error = "touch needs a float value, such as 1 or 0";
            return parsed;
        }

        action.arguments.push_back (argument);
    }
    else if (verb == "targets")
    {
        action.kind = Action::Kind::targets;

        // The rest of the line, blanks and commas included, is read as the target list.
        if (! parseTargetList (words.rest(), action.targets, parsed.error))
            return parsed;
    }
    else if (verb == "silent" || verb == "resume" || verb == "quit")
    {
        action.kind = verb == "silent" ? Action::Kind::silent
                    : verb == "resume" ? Action::Kind::resume
                                       : Action::Kind::quit;
    }
    else if (verb == "note")
    {
        action.kind = Action::Kind::note;
    }
    else
    {
        parsed.error = "unknown action \"" + verb + "\"";
        return parsed;
    }

    // note and targets have already used up the line; any other verb fails on leftover words, such
    // as "quit now".
    if (action.kind != Action::Kind::note && action.kind != Action::Kind::targets && ! words.atEnd())
    {
        parsed.error = "unexpected text after the action: \"" + words.rest() + "\"";
        return parsed;
    }

    // The note's text is the rest of the line and may be empty.
    if (action.kind == Action::Kind::note)
        action.text = words.rest();

    parsed.status = ParsedLine::Status::action;
    // The error is cleared so that a line that parsed carries no message.
    parsed.error.clear();
    return parsed;
}

} // namespace tessarune::stationsim
