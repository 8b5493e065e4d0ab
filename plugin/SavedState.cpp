#include "SavedState.h"

#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
juce::String customAttribute (int index, const char* suffix)
{
    return juce::String (ParameterIds::custom[(size_t) index]) + suffix;
}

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

// The framework's number reader keeps the decimal exponent in an int, which overflows on a long
// run of exponent digits. Four significant digits already take any double to zero or infinity,
// so longer exponents are cut to 9999 before the framework reads the text.
juce::String withBoundedExponent (const juce::String& text)
{
    const auto marker = text.indexOfAnyOf ("eE");

    if (marker < 0)
        return text;

    auto digitsStart = marker + 1;

    if (text[digitsStart] == '+' || text[digitsStart] == '-')
        ++digitsStart;

    auto significant = digitsStart;

    while (text[significant] == '0')
        ++significant;

    auto end = significant;

    while (juce::CharacterFunctions::isDigit (text[end]))
        ++end;

    if (end - significant <= 4)
        return text;

    return text.substring (0, digitsStart) + "9999" + text.substring (end);
}

void boundExponent (juce::XmlElement& element, const juce::String& attributeName)
{
    if (element.hasAttribute (attributeName))
        element.setAttribute (attributeName, withBoundedExponent (element.getStringAttribute (attributeName)));
}

// The framework gives a parameter that the restored state lacks a new child at its default,
// and writes no value into a child whose parameter it leaves as it was; the one loses the
// parameter's value, the other reaches the next save without one. So every parameter's child
// gets a value first: the default where it has none, the current value where the state lacks
// the child. Added children go last in ascending ID order, as the framework would add them.
void giveEveryParameterAValue (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier idProperty ("id");
    static const juce::Identifier valueProperty ("value");

    std::vector<juce::String> absent (ParameterIds::all.begin(), ParameterIds::all.end());

    // The framework binds a parameter to a child by its id whatever the child's type.
    for (auto child : state)
    {
        const auto id = child.getProperty (idProperty).toString();
        const auto* parameter = parameters.getParameter (id);

        if (parameter == nullptr)
            continue;

        absent.erase (std::remove (absent.begin(), absent.end(), id), absent.end());

        if (! child.hasProperty (valueProperty))
            child.setProperty (valueProperty, (double) parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }

    std::sort (absent.begin(), absent.end());

    for (const auto& id : absent)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, (double) parameters.getRawParameterValue (id)->load(), nullptr);
        state.appendChild (child, nullptr);
    }
}
} // namespace

//==============================================================================
SavedState::SavedState (TessaruneAudioProcessor& processorToUse) : processor (processorToUse) {}

void SavedState::write (juce::MemoryBlock& destData) const
{
    const auto state = processor.parameters.copyState();
    auto xml = state.createXml();

    if (xml == nullptr)
        return;

    {
        const juce::ScopedLock lock (processor.modelLock);

        if (processor.currentTarget.hasProperty ("oscPrefix"))
            xml->setAttribute ("oscPrefix", processor.currentTarget.getProperty ("oscPrefix").toString());

        if (processor.currentTarget.hasProperty ("name"))
            xml->setAttribute ("targetName", processor.currentTarget.getProperty ("name").toString());

        for (int i = 0; i < ParameterIds::numCustom; ++i)
        {
            const auto& settings = processor.customParameterSettings[(size_t) i];
            xml->setAttribute (customAttribute (i, "Address"), settings.getProperty ("address").toString());
            xml->setAttribute (customAttribute (i, "Min"), (double) settings.getProperty ("min"));
            xml->setAttribute (customAttribute (i, "Max"), (double) settings.getProperty ("max"));
        }
    }

    juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> SavedState::readDocument (const void* data, int sizeInBytes)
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

void SavedState::restore (const void* data, int sizeInBytes)
{
    const auto xml = readDocument (data, sizeInBytes);
    auto& parameters = processor.parameters;

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    for (int i = 0; i < ParameterIds::numCustom; ++i)
    {
        boundExponent (*xml, customAttribute (i, "Min"));
        boundExponent (*xml, customAttribute (i, "Max"));
    }

    for (auto* child : xml->getChildIterator())
        boundExponent (*child, "value");

    processor.setCurrentTarget (xml->getStringAttribute ("targetName"), xml->getStringAttribute ("oscPrefix"));

    {
        // A range that is not a finite number would turn every value sent or received into NaN.
        const auto finiteOr = [] (double value, double fallback) { return std::isfinite (value) ? value : fallback; };
        const juce::ScopedLock lock (processor.modelLock);

        for (int i = 0; i < ParameterIds::numCustom; ++i)
        {
            auto& settings = processor.customParameterSettings[(size_t) i];
            settings.setProperty ("address", xml->getStringAttribute (customAttribute (i, "Address")));
            settings.setProperty ("min", finiteOr (xml->getDoubleAttribute (customAttribute (i, "Min"), 0.0), 0.0));
            settings.setProperty ("max", finiteOr (xml->getDoubleAttribute (customAttribute (i, "Max"), 1.0), 1.0));
        }
    }

    processor.customParameterSettingsChanged();

    // A value that is not a finite number would slip past the range clamp; such a child
    // falls back to the parameter's default, as one without a value does. The framework finds
    // a parameter's child by its id whatever the element is called, so every child is checked.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && ! std::isfinite (child->getDoubleAttribute ("value")))
            child->removeAttribute ("value");

    auto state = juce::ValueTree::fromXml (*xml);
    giveEveryParameterAValue (state, parameters);
    parameters.replaceState (state);
}
