// The reader's contract on any bytes: it returns one element or throws juce::OSCFormatError.
// Any other exception escapes and aborts the run; AddressSanitizer and
// UndefinedBehaviorSanitizer report everything else.

#include "station/OSCReceiverWithRemoteIP.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
// Reads every decoded value, so that the sanitizers check each of them.
std::size_t visit (const juce::OSCBundle::Element& element);

std::size_t visit (const juce::OSCMessage& message)
{
    auto sum = static_cast<std::size_t> (message.getAddressPattern().toString().length());

    for (const auto& argument : message)
    {
        if (argument.isInt32())
            sum += static_cast<std::size_t> (argument.getInt32());
        else if (argument.isFloat32())
            sum += argument.getFloat32() > 0.0f ? 1u : 0u;
        else if (argument.isString())
            sum += argument.getString().hash();
        else if (argument.isBlob())
            sum += static_cast<std::size_t> (argument.getBlob().toBase64Encoding().length());
        else if (argument.isColour())
            sum += argument.getColour().toInt32();
    }

    return sum;
}

std::size_t visit (const juce::OSCBundle::Element& element)
{
    if (element.isMessage())
        return visit (element.getMessage());

    const auto& bundle = element.getBundle();
    auto sum = static_cast<std::size_t> (bundle.getTimeTag().getRawTimeTag());

    for (const auto& nested : bundle)
        sum += visit (nested);

    return sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    OSCInputStream reader (data, size);

    try
    {
        const auto element = reader.readElementWithKnownSize (size);

        // A message-loop listener may keep a copy of what it gets.
        const juce::OSCBundle::Element copy (element);
        volatile const auto checksum = visit (element) + visit (copy);
        juce::ignoreUnused (checksum);
    }
    catch (const juce::OSCFormatError&)
    {
    }

    return 0;
}
