/*
 * Reads and rewrites the plug-in's XML document inside the host's VST3 state: the host block
 * parses as XML, its IComponent child decodes from base64 into the component's bytes, and those
 * start with the document in binary XML form. Writing swaps only the document, keeps the bytes
 * after it and re-encodes everything; read and write fetch the current state through
 * getStateInformation first.
 */
#include "PluginState.h"

#include <limits>

namespace tessarune::testbench::PluginState
{
namespace
{
constexpr const char* hostStateTag = "VST3PluginState";
constexpr const char* componentTag = "IComponent";

std::unique_ptr<juce::XmlElement> parseHostState (const juce::MemoryBlock& hostState)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    // A block that parses but has another root tag counts as holding no state.
    return head != nullptr && head->hasTagName (hostStateTag) ? std::move (head) : nullptr;
}

bool readComponentBytes (const juce::XmlElement& head, juce::MemoryBlock& bytes)
{
    const auto* component = head.getChildByName (componentTag);
    return component != nullptr && bytes.fromBase64Encoding (component->getAllSubText());
}

// JUCE 7.0.5: its block is 4 bytes magic, 4 bytes length L, L bytes of text, one zero byte.
// Whatever follows belongs to the plug-in wrapper (its bypass) and is kept.
juce::MemoryBlock bytesAfterDocument (const juce::MemoryBlock& componentBytes)
{
    // Under 9 bytes there is no room for the header and the zero byte.
    if (componentBytes.getSize() < 9)
        return {};

    // Example: L = 100 puts the end at 8 + 100 + 1 = 109, where the wrapper's bytes begin.
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (componentBytes.getData(), 4));
    const auto end = 8 + length + 1;

    // At or past the block's end nothing follows the document, so the result is empty.
    if (end >= componentBytes.getSize())
        return {};

    return { juce::addBytesToPointer (componentBytes.getData(), end), componentBytes.getSize() - end };
}

juce::MemoryBlock currentHostState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    return hostState;
}
} // namespace

std::unique_ptr<juce::XmlElement> fromHostState (const juce::MemoryBlock& hostState)
{
    const auto head = parseHostState (hostState);
    juce::MemoryBlock componentBytes;

    if (head == nullptr || ! readComponentBytes (*head, componentBytes))
        return nullptr;

    return juce::AudioProcessor::getXmlFromBinary (componentBytes.getData(), (int) componentBytes.getSize());
}

juce::MemoryBlock replaceInHostState (const juce::MemoryBlock& hostState, const juce::XmlElement& document)
{
    const auto head = parseHostState (hostState);
    juce::MemoryBlock componentBytes;

    if (head == nullptr || ! readComponentBytes (*head, componentBytes))
        return {};

    const auto newComponentBytes = withDocument (componentBytes, document);
    // Text is removed first so the child holds only the new base64.
    head->getChildByName (componentTag)->deleteAllTextElements();
    head->getChildByName (componentTag)->addTextElement (newComponentBytes.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return result;
}

std::unique_ptr<juce::XmlElement> read (juce::AudioPluginInstance& instance)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return fromHostState (currentHostState (instance));
}

juce::MemoryBlock withDocument (const juce::MemoryBlock& componentBytes, const juce::XmlElement& document)
{
    juce::MemoryBlock result;
    // copyXmlToBinary writes the same header, text and zero-byte layout, so the next read finds
    // the appended wrapper bytes right after it.
    juce::AudioProcessor::copyXmlToBinary (document, result);
    const auto wrapperBytes = bytesAfterDocument (componentBytes);
    result.append (wrapperBytes.getData(), wrapperBytes.getSize());
    return result;
}

bool write (juce::AudioPluginInstance& instance, const juce::XmlElement& document)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto hostState = replaceInHostState (currentHostState (instance), document);

    // An empty block means no component bytes were found; the plug-in's state is then left
    // untouched.
    if (hostState.isEmpty())
        return false;

    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    return true;
}

bool chooseTarget (juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& oscPrefix)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto document = read (instance);

    if (document == nullptr)
        return false;

    // Only these two root attributes change; the rest of the document goes back as read.
    document->setAttribute ("oscPrefix", oscPrefix);
    document->setAttribute ("targetName", name);
    return write (instance, *document);
}

double parameterValue (const juce::XmlElement& document, const juce::String& id)
{
    for (auto* child : document.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child->getDoubleAttribute ("value", std::numeric_limits<double>::quiet_NaN());

    return std::numeric_limits<double>::quiet_NaN();
}
} // namespace tessarune::testbench::PluginState
