#include "PreviousStateReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

// Unchanged from the plug-in's previous source, apart from the function that ties it together.
namespace
{
// Follows the XML parser's reading of a document as far as nesting goes: whitespace, comments
// and processing instructions wherever the parser skips them (between attributes too), quoted
// attribute values, self-closing tags, CDATA, and close tags, which end a level whatever their
// name. It reads through juce::String's own character pointer, as the parser does, so both agree
// on every character. Entities are passed over as text: hasMalformedEntity lets through only ones
// that hold no markup and no quote.
class NestingScan
{
public:
    explicit NestingScan (const juce::String& textToScan) : source (textToScan) {}

    // The parser recurses once per nested element, on whatever stack the host restores from.
    // Refuses a document that nests deeper than the bound, and one the scan cannot follow: one
    // with a tag that the parser reads past with an error, going on at text it reads in its own
    // way (it would refuse the document, but only after reading all of it), or with a document
    // type declaration, which reads as a tag without a name; its entities expand into elements,
    // and into themselves, where the text shows none.
    bool nestsDeeperThan (int maxDepth)
    {
        if (! skipIgnored() || *text != '<')
            return false;

        for (int depth = 1;; ++depth)
        {
            // At the '<' of a start tag, `depth` levels down.
            if (depth > maxDepth)
                return true;

            const auto tag = readStartTag();

            if (tag == Tag::unreadable)
                return true;

            if (tag == Tag::endOfText)
                return false;

            if (tag == Tag::closesItself)
                --depth;

            // Reads on to the next start tag, ending levels on the way; the parser reads nothing
            // after the root element.
            for (;;)
            {
                if (depth == 0 || ! skipIgnored())
                    return false;

                if (*text != '<')
                {
                    if (! skipTo ('<'))
                        return false;
                }
                else if (text[1] == '/')
                {
                    if (! skipPast (">"))
                        return false;

                    --depth;
                }
                else if (startsWith ("<![CDATA["))
                {
                    text += 9;

                    if (! skipPast ("]]>"))
                        return false;
                }
                else
                {
                    break;
                }
            }
        }
    }

private:
    enum class Tag
    {
        opens,
        closesItself,
        endOfText,
        unreadable
    };

    // Past the start tag at `text`. The parser stops reading for good where the text ends.
    Tag readStartTag()
    {
        ++text;

        // The parser allows a gap between '<' and the name.
        if (! skipName() && ! (skipIgnored() && skipName()))
            return text.isEmpty() ? Tag::endOfText : Tag::unreadable;

        for (;;)
        {
            if (! skipIgnored())
                return Tag::endOfText;

            if (*text == '/' && text[1] == '>')
            {
                text += 2;
                return Tag::closesItself;
            }

            if (*text == '>')
            {
                ++text;
                return Tag::opens;
            }

            if (! skipName())
                return Tag::unreadable;

            if (! skipIgnored())
                return Tag::endOfText;

            if (*text != '=')
                return Tag::unreadable;

            ++text;

            if (! skipIgnored())
                return Tag::endOfText;

            const auto quote = *text;

            if (quote != '"' && quote != '\'')
                return Tag::unreadable;

            ++text;

            if (! skipTo (quote))
                return Tag::endOfText;

            ++text;
        }
    }

    // Whitespace, comments and processing instructions, as the parser skips them together; false
    // where the text ends or one of them is left open, after which the parser reads nothing more.
    bool skipIgnored()
    {
        for (;;)
        {
            text.incrementToEndOfWhitespace();

            if (startsWith ("<!--"))
            {
                text += 4;

                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                text += 2;

                if (! skipPast ("?>"))
                    return false;
            }
            else
            {
                return ! text.isEmpty();
            }
        }
    }

    // The parser's name characters, from its own table and test.
    static bool isNameCharacter (juce::juce_wchar c)
    {
        if (c == '_' || c == '-' || c == ':' || c == '.')
            return true;

        if (c < 128)
            return juce::CharacterFunctions::isLetterOrDigit ((char) c);

        return c >= 160 && juce::CharacterFunctions::isLetterOrDigit (c);
    }

    bool skipName()
    {
        const auto start = text;

        while (isNameCharacter (*text))
            ++text;

        return text != start;
    }

    bool startsWith (const char* prefix) const
    {
        return text.compareUpTo (juce::CharPointer_ASCII (prefix), (int) std::strlen (prefix)) == 0;
    }

    // Both stay put, returning false, where what they look for does not follow.
    bool skipPast (const char* marker)
    {
        const auto index = text.indexOf (juce::CharPointer_ASCII (marker));

        if (index < 0)
            return false;

        text += index + (int) std::strlen (marker);
        return true;
    }

    bool skipTo (juce::juce_wchar character)
    {
        const auto index = text.indexOf (character);

        if (index < 0)
            return false;

        text += index;
        return true;
    }

    const juce::String source;
    juce::String::CharPointerType text { source.getCharPointer() };
};

// Our own documents are two levels deep.
constexpr int maxStateNesting = 16;

// The XML parser never moves past an '&' that starts no entity it knows and has no ';' after
// it, and loops for ever. We only ever write "&name;" and "&#number;" (decimal or hex), so
// anything else is not ours.
bool hasMalformedEntity (const char* text, size_t length)
{
    const auto isIn = [] (char c, const char* set) { return c != 0 && std::strchr (set, c) != nullptr; };

    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '&')
            continue;

        auto j = i + 1;
        const char* allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

        if (j < length && text[j] == '#')
        {
            ++j;
            allowed = "0123456789";

            if (j < length && (text[j] == 'x' || text[j] == 'X'))
            {
                ++j;
                allowed = "0123456789abcdefABCDEF";
            }
        }

        const auto start = j;

        while (j < length && j - start < 12 && isIn (text[j], allowed))
            ++j;

        if (j == start || j >= length || text[j] != ';')
            return true;
    }

    return false;
}

// Inside an element, a processing instruction followed by text sends the XML parser back and
// forth between the two for ever. We write one, the declaration at the very start, and no other.
bool hasProcessingInstructionAfterStart (const char* text, size_t length)
{
    size_t first = 0;

    while (first < length && juce::CharacterFunctions::isWhitespace (text[first]))
        ++first;

    for (size_t i = first + 1; i + 1 < length; ++i)
        if (text[i] == '<' && text[i + 1] == '?')
            return true;

    return false;
}

} // namespace

std::unique_ptr<juce::XmlElement> PreviousStateReader::readDocument (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (storedLength > 0)
    {
        const auto* text = static_cast<const char*> (data) + 8;
        const auto length = juce::jmin (sizeInBytes - 8, storedLength);

        // The framework's string and XML code trusts UTF-8 lead bytes and can read past the
        // end of malformed text; our own blocks are always valid UTF-8.
        if (! juce::CharPointer_UTF8::isValidString (text, length)
            || NestingScan (juce::String::fromUTF8 (text, length)).nestsDeeperThan (maxStateNesting)
            || hasMalformedEntity (text, (size_t) length)
            || hasProcessingInstructionAfterStart (text, (size_t) length))
            return {};
    }

    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}
