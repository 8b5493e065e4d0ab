/*
 * Takes apart the block that JUCE's VST3 host saves: the host XML carries the component block as
 * base64 text in its IComponent child, and that block holds the plug-in's XML followed by the
 * wrapper's trailer. The constructor splits them, wrap joins them again, and parameterValue reads
 * a PARAM value.
 */
#include "PluginState.h"

#include <limits>

namespace tessarune::soak
{
namespace
{
constexpr const char* componentTag = "IComponent";
constexpr size_t headerSize = 8; // magic and length before the XML text
} // namespace

PluginState::PluginState (const juce::MemoryBlock& hostBlock)
{
    host = juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize());

    if (host == nullptr)
        return;

    auto* component = host->getChildByName (componentTag);
    juce::MemoryBlock block;

    // Any early return leaves xml null, which isValid reports.
    if (component == nullptr || ! block.fromBase64Encoding (component->getAllSubText()) || block.getSize() <= headerSize)
        return;

    // JUCE 7.0.5: the plug-in's block ends with the XML's zero byte; what follows is the wrapper's
    // own data.
    const auto xmlLength = (size_t) juce::ByteOrder::littleEndianInt (block.begin() + 4);
    // The block is magic and length, then the XML, then its zero byte. A length of 100 gives a
    // 109-byte plug-in block, and the bytes after it form the trailer.
    const auto pluginBlockSize = headerSize + xmlLength + 1;

    if (pluginBlockSize > block.getSize())
        return;

    xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) pluginBlockSize);
    trailer = juce::MemoryBlock (block.begin() + pluginBlockSize, block.getSize() - pluginBlockSize);
}

juce::MemoryBlock PluginState::wrap() const
{
    jassert (isValid());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    block.append (trailer.getData(), trailer.getSize());

    // This edits a copy, so host stays as it was read and wrap can be called again.
    juce::XmlElement copyOfHost (*host);

    if (auto* component = copyOfHost.getChildByName (componentTag))
    {
        component->deleteAllTextElements();
        component->addTextElement (block.toBase64Encoding());
    }

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (copyOfHost, result);
    return result;
}

double PluginState::parameterValue (const juce::String& id) const
{
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child->getDoubleAttribute ("value", std::numeric_limits<double>::quiet_NaN());

    return std::numeric_limits<double>::quiet_NaN();
}
} // namespace tessarune::soak
