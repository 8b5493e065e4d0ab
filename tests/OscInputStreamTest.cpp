/*
 * Drives OSCInputStream over hand-written datagrams and checks that each one either decodes to an
 * expected text or fails with one exact juce::OSCFormatError description. parseBytes turns a
 * readable hex-and-quote pattern into bytes, decode wraps a single readElementWithKnownSize call,
 * and the describe overloads flatten the resulting element into a comparable string, recursing
 * through nested bundles. A parameterized table covers messages, bundles, element framing and the
 * error texts, and a coverage test checks that every reachable text appears in that table. Further
 * tests sweep every type tag byte, check that decoded content survives overwriting of its input,
 * and build nested bundles to probe the nesting limit on a thread with a 128 KiB stack.
 */
#include "station/OSCReceiverWithRemoteIP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace
{
//==============================================================================
// Datagrams are written as hex bytes, with 'quoted' runs of ASCII for readability.
std::vector<char> parseBytes (const std::string& pattern)
{
    // Each loop pass consumes one whitespace character, one quoted run or one two-digit hex pair,
    // so i only grows and the loop always ends.
    std::vector<char> bytes;

    for (size_t i = 0; i < pattern.size();)
    {
        const auto c = pattern[i];

        // The unsigned char cast keeps bytes above 0x7F from reaching isspace as negative values,
        // which would be undefined behaviour.
        if (std::isspace (static_cast<unsigned char> (c)) != 0)
        {
            ++i;
        }
        else if (c == '\'')
        {
            // The closing quote is searched from the character after the opening one. Quotes
            // cannot be escaped, so a run can never contain a quote character.
            const auto end = pattern.find ('\'', i + 1);

            if (end == std::string::npos)
                throw std::invalid_argument ("unterminated quote in " + pattern);

            // Copies the characters between the quotes, excluding both. For 'hi' at i = 0 the
            // range is [1, 3), which gives the two bytes h and i; an empty '' run adds nothing.
            bytes.insert (bytes.end(), pattern.begin() + (std::ptrdiff_t) i + 1, pattern.begin() + (std::ptrdiff_t) end);
            // Resumes just past the closing quote.
            i = end + 1;
        }
        else
        {
            // A byte must be two adjacent hex digits. A lone trailing digit or a non-hex character
            // is rejected instead of being read as a partial byte.
            if (i + 1 >= pattern.size() || std::isxdigit (static_cast<unsigned char> (c)) == 0
                || std::isxdigit (static_cast<unsigned char> (pattern[i + 1])) == 0)
                throw std::invalid_argument ("bad hex byte in " + pattern);

            // stoi with base 16 yields 0..255, for example FF gives 255. The char cast stores it
            // unchanged in bits, though it may read back as negative where char is signed.
            bytes.push_back (static_cast<char> (std::stoi (pattern.substr (i, 2), nullptr, 16)));
            i += 2;
        }
    }

    return bytes;
}

std::string hexOf (const void* data, size_t size)
{
    // Group size 0 puts no separators between bytes, so the bytes 01 02 03 become "010203", the
    // lowercase form that the table expects.
    return juce::String::toHexString (data, (int) size, 0).toStdString();
}

// Declared ahead because the message, bundle and element descriptions call each other for nested
// bundles.
std::string describe (const juce::OSCBundle::Element& element);

std::string describe (const juce::OSCMessage& message)
{
    // The address comes first, then one token per argument, prefixed by its type letter, for
    // example "/x i:-2 f:1.5".
    auto text = message.getAddressPattern().toString().toStdString();

    for (const auto& argument : message)
    {
        // Argument kinds other than these five add no token, so such an argument would not appear
        // in the text at all.
        if (argument.isInt32())
            text += " i:" + std::to_string (argument.getInt32());
        else if (argument.isFloat32())
            text += " f:" + juce::String (argument.getFloat32()).toStdString();
        else if (argument.isString())
            text += " s:'" + argument.getString().toStdString() + "'";
        else if (argument.isBlob())
            text += " b:" + hexOf (argument.getBlob().getData(), argument.getBlob().getSize());
        else if (argument.isColour())
        {
            const auto colour = argument.getColour();
            // Packs the channels in red, green, blue, alpha order so that the hex matches the four
            // bytes on the wire: 11 22 33 44 gives r:11223344.
            const juce::uint8 rgba[] { colour.red, colour.green, colour.blue, colour.alpha };
            text += " r:" + hexOf (rgba, sizeof (rgba));
        }
    }

    return text;
}

std::string describe (const juce::OSCBundle& bundle)
{
    const auto rawTimeTag = bundle.getTimeTag().getRawTimeTag();
    // The raw 64-bit time tag is printed as 16 zero-padded hex digits, so a tag of 1 becomes
    // 0000000000000001.
    auto text = "#bundle " + juce::String::toHexString ((juce::int64) rawTimeTag).paddedLeft ('0', 16).toStdString() + " [";

    for (int i = 0; i < bundle.size(); ++i)
        text += (i > 0 ? ", " : "") + describe (bundle[i]);

    return text + "]";
}

std::string describe (const juce::OSCBundle::Element& element)
{
    // Dispatches on the element kind. This is where nested bundles recurse back into the bundle
    // overload.
    return element.isMessage() ? describe (element.getMessage()) : describe (element.getBundle());
}

/** What the reader made of a datagram: its description, or the text of the format error. */
struct Outcome
{
    bool decoded;
    std::string text;
};

// Anything but a decoded element or a juce::OSCFormatError escapes and fails the test.
Outcome decode (const std::vector<char>& bytes)
{
    // The whole vector is passed as both the buffer and the known element size. The datagram must
    // therefore form exactly one element, and any trailing bytes count as an error.
    OSCInputStream reader (bytes.data(), bytes.size());

    try
    {
        const auto element = reader.readElementWithKnownSize (bytes.size());
        return { true, describe (element) };
    }
    catch (const juce::OSCFormatError& error)
    {
        // Only the description is kept; the test compares it against one of the constants below.
        return { false, error.description.toStdString() };
    }
}

//==============================================================================
struct DatagramCase
{
    // Also used as the gtest case name, so it must be a valid identifier and unique across the
    // table.
    const char* name;
    // A pattern in the parseBytes notation.
    const char* bytes;
    const char* decoded; // the decoded element, or nullptr when the datagram is rejected
    const char* error;   // the exact error text, or nullptr when the datagram decodes
};

// Lets gtest print a failing case as its name and byte pattern instead of as raw struct bytes.
std::ostream& operator<< (std::ostream& stream, const DatagramCase& datagramCase)
{
    return stream << datagramCase.name << ": " << datagramCase.bytes;
}

// The expected texts must match the reader's descriptions character for character, including final
// punctuation such as the full stop in addressCharacters.
constexpr const char* contentExhausted = "OSC input stream exhausted while reading bundle element content";
constexpr const char* invalidContent = "OSC input stream: invalid bundle element content";
constexpr const char* wrongContentSize = "OSC input stream format error: wrong element content size encountered while reading";
constexpr const char* addressCharacters = "OSC format error: encountered characters not allowed in address string.";
constexpr const char* tagsExhausted = "OSC input stream exhausted while reading type tag string";
constexpr const char* expectedTags = "OSC input stream format error: expected type tag string";
constexpr const char* unsupportedTag = "OSC input stream format error: encountered unsupported type tag";
constexpr const char* missingPadding = "OSC input stream format error: missing padding zeros";
constexpr const char* int32Exhausted = "OSC input stream exhausted while reading int32";
constexpr const char* floatExhausted = "OSC input stream exhausted while reading float";
constexpr const char* stringExhausted = "OSC input stream exhausted while reading string";
constexpr const char* noTerminator = "OSC input stream exhausted before finding null terminator of string";
constexpr const char* blobExhausted = "OSC input stream exhausted while reading blob";
constexpr const char* blobEndMissing = "OSC input stream exhausted before reaching end of blob";
constexpr const char* negativeBlob = "OSC input stream format error: negative blob length";
constexpr const char* colourExhausted = "OSC input stream exhausted while reading colour";
constexpr const char* bundleExhausted = "OSC input stream exhausted while reading bundle";
constexpr const char* notBundle = "OSC input stream format error: bundle does not start with string '#bundle'";
constexpr const char* elementSizeExhausted = "OSC input stream exhausted while reading bundle element size";
constexpr const char* invalidElementSize = "OSC input stream format error: invalid bundle element size";
constexpr const char* invalidUtf8 = "OSC input stream format error: string is not valid UTF-8";
constexpr const char* nestedTooDeeply = "OSC input stream format error: bundles nested too deeply";

// Every text that a datagram can provoke, apart from the nesting limit, which has tests of
// its own. The others cannot be reached: a message is only read from a "/", so the address
// is never empty and always starts with a slash; the "#bundle" text takes exactly 8 of the
// 16 bytes checked first, so the time tag always has its 8; and only the five known tags get
// past the tag scan, so the argument reader's internal error stays unreachable.
const std::vector<std::string> reachableErrorTexts {
    contentExhausted, invalidContent, wrongContentSize, addressCharacters, tagsExhausted, expectedTags,
    unsupportedTag,   missingPadding, int32Exhausted,   floatExhausted,    stringExhausted, noTerminator,
    blobExhausted,    blobEndMissing, negativeBlob,     colourExhausted,   bundleExhausted, notBundle,
    elementSizeExhausted, invalidElementSize, invalidUtf8
};

// Each row sets exactly one of decoded and error, and the parameterized test picks its branch by
// whether error is null.
const DatagramCase datagramCases[] {
    // Messages that decode.
    { "Int32", "'/a' 00 00  ',i' 00 00  00 00 00 05", "/a i:5", nullptr },
    { "EmptyTypeTagList", "'/a' 00 00  ',' 00 00 00", "/a", nullptr },
    { "AddressFillingItsWordNeedsNoPadding", "'/ab' 00  ',' 00 00 00", "/ab", nullptr },
    { "AddressNeedingThreePaddingZeros", "'/abc' 00 00 00 00  ',' 00 00 00", "/abc", nullptr },
    { "NegativeInt32AndFloat32", "'/x' 00 00  ',if' 00  FF FF FF FE  3F C0 00 00", "/x i:-2 f:1.5", nullptr },
    { "TrackAzimuth", "'/track/3/azim' 00 00 00  ',f' 00 00  42 34 00 00", "/track/3/azim f:45", nullptr },
    { "StringsEmptyAndPadded", "'/s' 00 00  ',ss' 00  'hello' 00 00 00  00 00 00 00", "/s s:'hello' s:''", nullptr },
    { "StringKeepsUtf8", "'/s' 00 00  ',s' 00 00  'caf' C3 A9 00 00 00", "/s s:'caf\xc3\xa9'", nullptr },
    { "StringWithLargestCodePoints",
      "'/s' 00 00  ',ss' 00  F0 9F 8E B5 00 00 00 00  F4 8F BF BF EF BF BD 00",
      "/s s:'\xf0\x9f\x8e\xb5' s:'\xf4\x8f\xbf\xbf\xef\xbf\xbd'", nullptr },
    { "BlobWithPadding", "'/b' 00 00  ',b' 00 00  00 00 00 03  01 02 03 00", "/b b:010203", nullptr },
    { "EmptyBlob", "'/b' 00 00  ',b' 00 00  00 00 00 00", "/b b:", nullptr },
    { "BlobFillingItsWords", "'/b' 00 00  ',b' 00 00  00 00 00 04  DE AD BE EF", "/b b:deadbeef", nullptr },
    { "Colour", "'/c' 00 00  ',r' 00 00  11 22 33 44", "/c r:11223344", nullptr },
    { "AllFiveTypesInOrder",
      "'/all' 00 00 00 00  ',ifsbr' 00 00  00 00 00 07  BF 80 00 00  'x' 00 00 00  00 00 00 01 AA 00 00 00  01 02 03 04",
      "/all i:7 f:-1 s:'x' b:aa r:01020304", nullptr },
    { "AddressPatternWithWildcards", "'/track/*/azim' 00 00 00  ',' 00 00 00", "/track/*/azim", nullptr },

    // Bundles that decode.
    { "EmptyBundleKeepsTimeTag", "'#bundle' 00  01 23 45 67 89 AB CD EF", "#bundle 0123456789abcdef []", nullptr },
    { "BundleOfTwoMessages",
      "'#bundle' 00  00 00 00 00 00 00 00 01"
      "  00 00 00 0C  '/a' 00 00  ',i' 00 00  00 00 00 05"
      "  00 00 00 08  '/b' 00 00  ',' 00 00 00",
      "#bundle 0000000000000001 [/a i:5, /b]", nullptr },
    { "NestedBundleFollowedByMessage",
      "'#bundle' 00  00 00 00 00 00 00 00 AA"
      "  00 00 00 20  '#bundle' 00  00 00 00 00 00 00 00 BB  00 00 00 0C  '/a' 00 00  ',i' 00 00  00 00 00 05"
      "  00 00 00 08  '/b' 00 00  ',' 00 00 00",
      "#bundle 00000000000000aa [#bundle 00000000000000bb [/a i:5], /b]", nullptr },

    // Element framing.
    { "ElementLongerThanTheRest", "'#bundle' 00  00 00 00 00 00 00 00 01  00 00 00 10  '/a' 00 00  ',' 00 00 00",
      nullptr, contentExhausted },
    { "DatagramStartingWithOtherByte", "'xyz' 00", nullptr, invalidContent },
    { "BundleElementStartingWithZero", "'#bundle' 00  00 00 00 00 00 00 00 01  00 00 00 04  00 00 00 00",
      nullptr, invalidContent },
    { "ZeroBytesAfterMessage", "'/a' 00 00  ',i' 00 00  00 00 00 05  00 00 00 00", nullptr, wrongContentSize },
    { "BytesAfterBundleHeader", "'#bundle' 00  00 00 00 00 00 00 00 01  00 00 00 00", nullptr, wrongContentSize },
    { "ElementSizeBeyondItsMessage",
      "'#bundle' 00  00 00 00 00 00 00 00 01  00 00 00 0C  '/b' 00 00  ',' 00 00 00  00 00 00 00",
      nullptr, wrongContentSize },
    { "NegativeElementSize", "'#bundle' 00  00 00 00 00 00 00 00 01  FF FF FF FF  '/b' 00 00  ',' 00 00 00",
      nullptr, wrongContentSize },
    { "ElementSizeTwo", "'#bundle' 00  00 00 00 00 00 00 00 01  00 00 00 02  00 00 00 00", nullptr, invalidElementSize },
    { "ElementSizeZero", "'#bundle' 00  00 00 00 00 00 00 00 01  00 00 00 00  00 00 00 00", nullptr, invalidElementSize },
    { "ElementSizeThree", "'#bundle' 00  00 00 00 00 00 00 00 01  00 00 00 03  '/a' 00 00", nullptr, invalidElementSize },
    { "SizeFieldCutShortInsideNegativelySizedBundle",
      "'#bundle' 00  00 00 00 00 00 00 00 01  FF FF FF F0  '#bundle' 00  00 00 00 00 00 00 00 02  00 00",
      nullptr, elementSizeExhausted },

    // Bundle header.
    { "BundleHeaderWithoutTimeTag", "'#bundle' 00", nullptr, bundleExhausted },
    { "BundleTextCutShort", "'#bun'", nullptr, bundleExhausted },
    { "MisspeltBundleText", "'#bundlx' 00  00 00 00 00 00 00 00 01", nullptr, notBundle },
    { "LongerBundleText", "'#bundles' 00 00 00 00  00 00 00 00 00 00 00 01", nullptr, notBundle },
    { "HashAlone", "'#' 00 00 00  00 00 00 00  00 00 00 00  00 00 00 01", nullptr, notBundle },

    // Address.
    { "BlankInAddress", "'/a b' 00 00 00 00  ',' 00 00 00", nullptr, addressCharacters },
    { "HashInAddress", "'/a#b' 00 00 00 00  ',' 00 00 00", nullptr, addressCharacters },
    { "ControlCharacterInAddress", "'/' 01 00 00  ',' 00 00 00", nullptr, addressCharacters },
    { "NonAsciiInAddress", "'/' C3 A9 00  ',' 00 00 00", nullptr, addressCharacters },

    // Strings and padding.
    { "DatagramOfThreeBytes", "'/a' 00", nullptr, stringExhausted },
    { "StringArgumentCutShort", "'/a' 00 00  ',s' 00 00  'ab'", nullptr, stringExhausted },
    { "AddressWithoutTerminator", "'/abc'", nullptr, noTerminator },
    { "StringArgumentWithoutTerminator", "'/a' 00 00  ',s' 00 00  'abcd'", nullptr, noTerminator },
    { "NonZeroAddressPadding", "'/a' 00 01  ',' 00 00 00", nullptr, missingPadding },
    { "NonZeroTypeTagPadding", "'/a' 00 00  ',' 00 00 07", nullptr, missingPadding },
    { "NonZeroStringPadding", "'/a' 00 00  ',s' 00 00  'hi' 00 20", nullptr, missingPadding },
    { "NonZeroBlobPadding", "'/b' 00 00  ',b' 00 00  00 00 00 03  01 02 03 FF", nullptr, missingPadding },
    { "DatagramEndingInsidePadding", "'/abc' 00", nullptr, missingPadding },

    // Text that is not UTF-8; JUCE's text functions would read past its end.
    { "MalformedUtf8InAddress", "'/' CB '/a' 00 00 00 00  ',' 00 00 00", nullptr, invalidUtf8 },
    { "LoneContinuationByte", "'/s' 00 00  ',s' 00 00  80 00 00 00", nullptr, invalidUtf8 },
    { "ByteFF", "'/s' 00 00  ',s' 00 00  FF 00 00 00", nullptr, invalidUtf8 },
    { "OverlongSlash", "'/s' 00 00  ',s' 00 00  C0 AF 00 00", nullptr, invalidUtf8 },
    { "OverlongThreeByteForm", "'/s' 00 00  ',s' 00 00  E0 80 AF 00", nullptr, invalidUtf8 },
    { "Surrogate", "'/s' 00 00  ',s' 00 00  ED A0 80 00", nullptr, invalidUtf8 },
    { "CodePointAboveUnicode", "'/s' 00 00  ',s' 00 00  F4 90 80 80 00 00 00 00", nullptr, invalidUtf8 },
    { "SequenceCutShortByTerminator", "'/s' 00 00  ',s' 00 00  'a' E2 82 00", nullptr, invalidUtf8 },
    { "ContinuationReplacedByAscii", "'/s' 00 00  ',s' 00 00  E2 'a' 82 00", nullptr, invalidUtf8 },

    // Type tags.
    { "NoTypeTagString", "'/a' 00 00  00 00 00 05", nullptr, expectedTags },
    { "TypeTagStringCutShort", "'/a' 00 00  ',i' 00", nullptr, tagsExhausted },
    { "TypeTagsWithoutTerminator", "'/a' 00 00  ',iii'", nullptr, tagsExhausted },
    { "DoubleTag", "'/a' 00 00  ',d' 00 00  00 00 00 00 00 00 00 00", nullptr, unsupportedTag },
    { "TrueTag", "'/a' 00 00  ',T' 00 00", nullptr, unsupportedTag },
    { "UnsupportedTagAfterSupportedOnes", "'/a' 00 00  ',ifh' 00  00 00 00 01  00 00 00 00", nullptr, unsupportedTag },

    // Arguments cut short.
    { "Int32CutShort", "'/a' 00 00  ',i' 00 00  00 05", nullptr, int32Exhausted },
    { "Float32CutShort", "'/a' 00 00  ',f' 00 00  3F 80 00", nullptr, floatExhausted },
    { "BlobLengthCutShort", "'/a' 00 00  ',b' 00 00  00 00", nullptr, blobExhausted },
    { "BlobLongerThanTheRest", "'/a' 00 00  ',b' 00 00  00 00 00 08  01 02 03 04", nullptr, blobEndMissing },
    { "BlobLengthMinusOne", "'/a' 00 00  ',b' 00 00  FF FF FF FF", nullptr, negativeBlob },
    { "BlobLengthMostNegative", "'/a' 00 00  ',b' 00 00  80 00 00 00  00 00 00 00", nullptr, negativeBlob },
    { "ColourCutShort", "'/a' 00 00  ',r' 00 00  11 22 33", nullptr, colourExhausted },
};

// An empty fixture, which gtest needs in order to bind TEST_P to the DatagramCase parameter.
class OSCInputStreamDatagrams : public ::testing::TestWithParam<DatagramCase>
{
};

TEST_P (OSCInputStreamDatagrams, DecodesOrRejectsWithItsExactText)
{
    const auto& datagramCase = GetParam();
    // Each case is parsed afresh, so a malformed pattern throws std::invalid_argument and fails
    // only that case.
    const auto outcome = decode (parseBytes (datagramCase.bytes));

    // The text streamed after each expectation shows what happened instead, whether that was a
    // rejection or an unexpected decode.
    if (datagramCase.error == nullptr)
    {
        EXPECT_TRUE (outcome.decoded) << "rejected with: " << outcome.text;
        EXPECT_EQ (outcome.text, datagramCase.decoded);
    }
    else
    {
        EXPECT_FALSE (outcome.decoded) << "decoded to: " << outcome.text;
        EXPECT_EQ (outcome.text, datagramCase.error);
    }
}

// Case names come from DatagramCase::name, so each row is reported under its own name in the Table
// instantiation.
INSTANTIATE_TEST_SUITE_P (Table,
                          OSCInputStreamDatagrams,
                          ::testing::ValuesIn (datagramCases),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// Guards the table's coverage: removing the only row for some error text makes this test fail. The
// comparison converts to std::string, so it matches by content rather than by pointer.
TEST (OSCInputStream, TableReachesEveryReachableErrorText)
{
    for (const auto& text : reachableErrorTexts)
    {
        SCOPED_TRACE (text);
        const auto reached = std::any_of (std::begin (datagramCases), std::end (datagramCases), [&] (const auto& c) {
            return c.error != nullptr && text == c.error;
        });
        EXPECT_TRUE (reached);
    }
}

TEST (OSCInputStream, RejectsEveryTypeTagButTheFiveKnownOnes)
{
    // Tag 0 is skipped because a zero byte ends the type tag string instead of acting as a tag.
    for (int tag = 1; tag < 256; ++tag)
    {
        // Skips i, f, s, b and r, the five tags that the table shows decoding.
        if (juce::String ("ifsbr").containsChar ((juce::juce_wchar) tag))
            continue;

        SCOPED_TRACE ("tag " + std::to_string (tag));
        // A message "/a" with one tag slot. Bytes 0 to 3 are the address with its padding, byte 4
        // is the comma, and byte 5 receives the tag. The eight zero bytes after it give any tag
        // that passes the scan something to read.
        auto bytes = parseBytes ("'/a' 00 00  ',' 00 00 00  00 00 00 00  00 00 00 00");
        bytes[5] = static_cast<char> (tag);

        const auto outcome = decode (bytes);
        EXPECT_FALSE (outcome.decoded);
        // Every other non-zero tag, including ASCII letters and bytes above 0x7F, must produce the
        // unsupported-tag text rather than some other error.
        EXPECT_EQ (outcome.text, unsupportedTag);
    }
}

TEST (OSCInputStream, DecodedContentOwnsItsBytes)
{
    auto bytes = parseBytes ("'/s' 00 00  ',sb' 00  'hello' 00 00 00  00 00 00 02  AB CD 00 00");
    OSCInputStream reader (bytes.data(), bytes.size());
    const auto element = reader.readElementWithKnownSize (bytes.size());

    // Overwriting the source after decoding shows whether the string and blob were copied out. If
    // the element still pointed into bytes, the description would contain Z characters.
    std::fill (bytes.begin(), bytes.end(), 'Z');

    EXPECT_EQ (describe (element), "/s s:'hello' b:abcd");
}

//==============================================================================
// The outermost bundle counts as the first level.
std::vector<char> nestedBundles (int depth)
{
    // The size of a bundle holding the given number of nested levels. Each level adds a 16-byte
    // header and each inner level a 4-byte size field, so 1 level takes 16 bytes, 2 take 36 and 3
    // take 56.
    const auto bundleSize = [] (int levels) { return 16 + 20 * (levels - 1); };
    std::vector<char> bytes;

    // Writes the headers outermost first. Each level except the innermost follows its header with
    // the size of the bundle it contains.
    for (int level = 0; level < depth; ++level)
    {
        const auto header = parseBytes ("'#bundle' 00  00 00 00 00 00 00 00 01");
        bytes.insert (bytes.end(), header.begin(), header.end());

        // The innermost bundle has no element, so no size field follows it.
        if (level < depth - 1)
        {
            // The field holds the size of the bundle below this level, which spans depth - level -
            // 1 levels. OSC sizes are big-endian, hence the swap on little-endian hosts. For depth
            // 3 at level 0 the field holds 36.
            const auto size = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) bundleSize (depth - level - 1));
            // Copies the four bytes of the swapped integer in their memory order.
            const auto* sizeBytes = reinterpret_cast<const char*> (&size);
            bytes.insert (bytes.end(), sizeBytes, sizeBytes + 4);
        }
    }

    return bytes;
}

int nestingOf (const juce::OSCBundle::Element& element)
{
    // Counts bundle levels by following only the first element of each bundle, which is the only
    // element nestedBundles puts there. A message or an empty bundle ends the walk.
    int depth = 0;

    for (const auto* current = &element; current != nullptr && current->isBundle();)
    {
        ++depth;
        const auto& bundle = current->getBundle();
        current = bundle.isEmpty() ? nullptr : &bundle[0];
    }

    return depth;
}

// musl gives new threads 128 KiB, the smallest default stack among the platforms in use.
constexpr size_t smallestDefaultStack = 128 * 1024;

// Runs one job on a thread with the smallest stack, so decoding or copying whose stack use grows
// with nesting depth overflows here before it would on a larger stack.
class SmallStackThread : public juce::Thread
{
public:
    explicit SmallStackThread (std::function<void()> work)
        : juce::Thread ("small stack", smallestDefaultStack), job (std::move (work))
    {
    }

    // A timeout of -1 waits without limit, so the job, which captures the test's locals by
    // reference, has finished before those locals go out of scope.
    ~SmallStackThread() override { stopThread (-1); }

    // The job runs once, and the thread ends when it returns.
    void run() override { job(); }

private:
    std::function<void()> job;
};

struct NestingCase
{
    int depth;
    // Whether this depth must decode, or must be rejected with the nesting text.
    bool decodes;
};

class OSCInputStreamNesting : public ::testing::TestWithParam<NestingCase>
{
};

TEST_P (OSCInputStreamNesting, AcceptsNestingUpToTheLimitOnASmallStack)
{
    const auto [depth, decodes] = GetParam();
    const auto bytes = nestedBundles (depth);
    // A datagram cannot exceed 65535 bytes, so a depth that needs more could never arrive over the
    // network.
    ASSERT_LE (bytes.size(), 65535u);

    // Written by the worker thread and read only after waitForThreadToExit returns.
    bool decoded = false;
    int decodedDepth = 0;
    std::string error;

    SmallStackThread thread ([&] {
        try
        {
            OSCInputStream reader (bytes.data(), bytes.size());
            // Decoding happens entirely on the small stack.
            const auto element = reader.readElementWithKnownSize (bytes.size());
            decodedDepth = nestingOf (element);

            // The receiver's listeners may copy what they get; that must fit the stack too.
            const juce::OSCBundle::Element copy (element);
            // decoded is set only when the copy has the same depth, so a copy that loses levels
            // also fails the test.
            decoded = nestingOf (copy) == decodedDepth;
        }
        catch (const juce::OSCFormatError& e)
        {
            // Only format errors are caught here, and their text is compared with nestedTooDeeply
            // below.
            error = e.description.toStdString();
        }
    });

    thread.startThread();
    // The ten-second bound turns a hung decoder into a failure. If the wait times out, the
    // destructor still waits for the thread before the locals go away.
    ASSERT_TRUE (thread.waitForThreadToExit (10000));

    if (decodes)
    {
        EXPECT_TRUE (decoded) << error;
        // Every level must survive decoding, and nestingOf counts them back.
        EXPECT_EQ (decodedDepth, depth);
    }
    else
    {
        EXPECT_FALSE (decoded);
        // Beyond the limit, the reader must reject the datagram with the nesting text rather than
        // exhaust the stack.
        EXPECT_EQ (error, nestedTooDeeply);
    }
}

// 3276 levels are the most that a datagram of 65535 bytes can hold.
INSTANTIATE_TEST_SUITE_P (Depths,
                          OSCInputStreamNesting,
                          ::testing::Values (NestingCase { 2, true },
                                             NestingCase { OSCInputStream::maxBundleNesting, true },
                                             NestingCase { OSCInputStream::maxBundleNesting + 1, false },
                                             NestingCase { 3276, false }),
                          [] (const auto& paramInfo) { return "Depth" + std::to_string (paramInfo.param.depth); });
} // namespace
