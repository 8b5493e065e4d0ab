#include "SavedState.h"

#include "plugin/ParameterIds.h"
#include "plugin/PluginProcessor.h"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

namespace
{
// JUCE 7.0.5: "VC2!", as the framework's copyXmlToBinary writes it.
constexpr juce::uint32 blockMagic = 0x21324356;

juce::String customAttribute (int index, const char* suffix)
{
    return juce::String (ParameterIds::custom[(size_t) index]) + suffix;
}

// Our own documents are two levels deep.
constexpr int maxStateNesting = 16;

// A real state is a few KiB; a larger document is refused before it is read.
constexpr int maxDocumentBytes = 1 << 20;

// Our root has 38 attributes. JUCE 7.0.5: the framework sets each attribute of an element with
// a walk over those already set, here and again at the next save, so their time grows with the
// square of their number: 100,000 of them would take half a minute.
constexpr int maxAttributesPerElement = 1024;

// expat reads the text as UTF-16 where its first two bytes are a UTF-16 byte-order mark or hold
// a zero byte, whatever encoding it is told. The block's text is UTF-8.
bool beginsAsUtf16 (const char* text, int length)
{
    if (length < 2)
        return false;

    const auto first = (unsigned char) text[0];
    const auto second = (unsigned char) text[1];
    return first == 0 || second == 0 || (first == 0xfe && second == 0xff) || (first == 0xff && second == 0xfe);
}

//==============================================================================
// Builds the element tree from expat's events: elements and attributes in document order.
// Character data is checked by expat but not kept: the parameter tree has no place for it.
class ElementTreeBuilder
{
public:
    explicit ElementTreeBuilder (XML_Parser parserToUse) : parser (parserToUse)
    {
        open.reserve (maxStateNesting);
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        // Entities declared in a document type expand into text and elements that the text
        // does not show, and external ones would read files: no state of ours has one.
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
    }

    // The root element once it has closed; nullptr when the document was refused or ended early.
    std::unique_ptr<juce::XmlElement> parse (const char* text, int length)
    {
        XML_Parse (parser, text, length, XML_TRUE);
        return std::move (root);
    }

private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& builder = *static_cast<ElementTreeBuilder*> (userData);

        // The tree is walked recursively later on, on whatever stack the host restores from.
        if (builder.open.size() >= (size_t) maxStateNesting)
            return builder.stop();

        // expat counts names and values.
        if (XML_GetSpecifiedAttributeCount (builder.parser) > 2 * maxAttributesPerElement)
            return builder.stop();

        // expat is C: nothing may unwind through it.
        try
        {
            // JUCE 7.0.5: names go straight to the framework's string pool, which reads them as
            // UTF-8 and makes no string of its own for a name it already holds.
            auto element = std::make_unique<juce::XmlElement> (name);

            for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
                element->setAttribute (juce::Identifier (attribute[0]), juce::String::fromUTF8 (attribute[1]));

            builder.open.push_back ({ std::move (element), {} });
        }
        catch (...)
        {
            builder.stop();
        }
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& builder = *static_cast<ElementTreeBuilder*> (userData);

        try
        {
            auto closed = std::move (builder.open.back());
            builder.open.pop_back();

            // Prepending keeps each child's insertion constant-time; appending walks the list.
            for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
                closed.element->prependChildElement (child->release());

            if (! builder.open.empty())
            {
                builder.open.back().children.push_back (std::move (closed.element));
                return;
            }

            // Whatever follows the root is not read: a host may pad the data it stores.
            builder.root = std::move (closed.element);
        }
        catch (...)
        {
        }

        builder.stop();
    }

    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<ElementTreeBuilder*> (userData)->stop();
    }

    void stop() { XML_StopParser (parser, XML_FALSE); }

    XML_Parser parser;
    std::vector<OpenElement> open;
    std::unique_ptr<juce::XmlElement> root;
};

// Still needed after parsing. JUCE 7.0.5: the number reader, which reads every range and value,
// keeps the decimal exponent in an int, which overflows on a long run of exponent digits. Four
// significant digits already take any double to zero or infinity, so longer exponents are cut to
// 9999 before the framework reads the text.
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

// JUCE 7.0.5: the framework gives a parameter that the restored state lacks a new child at its
// default, and writes no value into a child whose parameter it leaves as it was; the one loses the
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
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != blockMagic)
        return {};

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = juce::jmin (sizeInBytes - 8, storedLength);
    const auto* text = static_cast<const char*> (data) + 8;

    if (length <= 0 || length > maxDocumentBytes || beginsAsUtf16 (text, length))
        return {};

    // The block's text is UTF-8 whatever its declaration says, as the framework has always read it.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), XML_ParserFree);

    if (parser == nullptr)
        return {};

    // expat would otherwise draw a new salt for its name hashing from the system on every parse,
    // a third of a normal state's parsing time; one secret salt per process guards as well.
    static const auto hashSalt = []
    {
        std::random_device device;
        return (((unsigned long) device() << 31) ^ (unsigned long) device()) | 1ul;
    }();

    XML_SetHashSalt (parser.get(), hashSalt);

    return ElementTreeBuilder (parser.get()).parse (text, length);
}

void SavedState::restore (const void* data, int sizeInBytes)
{
    restore (readDocument (data, sizeInBytes));
}

void SavedState::restore (std::unique_ptr<juce::XmlElement> xml)
{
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
    // falls back to the parameter's default, as one without a value does. JUCE 7.0.5: the
    // framework finds a parameter's child by its id whatever the element is called, so every
    // child is checked.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && ! std::isfinite (child->getDoubleAttribute ("value")))
            child->removeAttribute ("value");

    auto state = juce::ValueTree::fromXml (*xml);
    giveEveryParameterAValue (state, parameters);
    parameters.replaceState (state);
}
