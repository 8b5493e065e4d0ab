/*
 * Tests the processor's saved state: each test saves with getStateInformation, restores with
 * setStateInformation, or both. It then compares the bytes, the XML text inside them, the restored
 * parameters and custom settings, or the messages a linked instance sends. The helpers at the top
 * build and take apart the block layout the tests rely on: a four-byte magic, a four-byte
 * little-endian text length, the UTF-8 XML text and one zero byte. Golden files pin the exact
 * bytes of two saves, one table lists blocks that must be refused with no change, and another
 * checks where the nesting bound of sixteen levels falls.
 */
#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

using tessarune::testbench::LinkedInstance;

namespace
{
// Returns the bytes a host would store for the processor's current state.
juce::MemoryBlock saveState (TessaruneAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Hands the whole block to the processor, its size cast to the int that setStateInformation takes.
void restoreState (TessaruneAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Takes the text out of a block laid out as 8 header bytes, the text and one trailing zero byte; a
// 20-byte block gives 11 bytes of text from offset 8. The stored length field is not consulted,
// and a block under 9 bytes has no room for text plus terminator, so it gives an empty string.
juce::String xmlTextOf (const juce::MemoryBlock& block)
{
    if (block.getSize() < 9)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Builds a block in the layout the processor writes, so tests can restore hand-written XML. The
// length is the text's UTF-8 byte count, not its character count, which differs once the text
// holds non-ASCII characters.
juce::MemoryBlock blockFromXml (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // The magic that the fresh-instance test expects to read back as the bytes "VC2!".
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    // Writes the text's UTF-8 bytes with no terminator; the zero byte comes from the next line.
    out << xml;
    out.writeByte (0);
    return block;
}

// Golden files sit in the directory that the TESSARUNE_TEST_DATA_DIR macro names at build time.
juce::File goldenFile (const char* name)
{
    return juce::File (TESSARUNE_TEST_DATA_DIR).getChildFile (name);
}

// The exact bytes that projects already hold; a change of format must show up here.
void expectGolden (const juce::MemoryBlock& actual, const char* name)
{
    juce::MemoryBlock golden;
    // The result of loadFileAsData isn't checked; a file that can't be read leaves the block
    // empty, so the comparison fails and the actual bytes are still written out.
    goldenFile (name).loadFileAsData (golden);

    if (golden != actual)
    {
        // On a mismatch the actual bytes go to "actual-<name>" in the temp directory, and the
        // failure message prints both XML texts, so the difference can be inspected.
        const auto written = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (juce::String ("actual-") + name);
        written.replaceWithData (actual.getData(), actual.getSize());
        FAIL() << "state block differs from " << name << "; actual bytes written to " << written.getFullPathName()
               << "\nexpected: " << xmlTextOf (golden) << "\nactual:   " << xmlTextOf (actual);
    }
}

void editCustoms (TessaruneAudioProcessor& processor)
{
    processor.customParameterSettings[1].setProperty ("address", "/reverb/send");
    processor.customParameterSettings[1].setProperty ("min", 10.0);
    processor.customParameterSettings[1].setProperty ("max", 20.0);
    processor.customParameterSettings[4].setProperty ("address", "/eq/lo & \"hi\"");
    processor.customParameterSettings[4].setProperty ("min", "-3.25");
    processor.customParameterSettings[4].setProperty ("max", "not a number");
    processor.customParameterSettingsChanged();
}

// Takes a value in the parameter's own units and converts it to the 0..1 range before setting it
// as a host would, so -6.5 for gain passes through convertTo0to1 first.
void setValue (TessaruneAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The inverse of setValue; the value is held normalised as a float, so a value read back can
// differ slightly from the one set, hence EXPECT_FLOAT_EQ or EXPECT_NEAR where it is compared.
float valueOf (TessaruneAudioProcessor& processor, const char* id)
{
    auto* parameter = processor.parameters.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

//==============================================================================
TEST (SavedState, FreshInstanceWritesTheGoldenBlock)
{
    TessaruneAudioProcessor processor;
    const auto block = saveState (processor);

    // More than 9 bytes means the XML text between header and terminator is not empty.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (0, std::memcmp (block.getData(), "VC2!", 4));
    // The length field counts exactly the text bytes: the block size less 8 header bytes and 1
    // terminator.
    EXPECT_EQ (block.getSize() - 9, (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4)));
    EXPECT_EQ (0, static_cast<const char*> (block.getData())[block.getSize() - 1]);
    EXPECT_TRUE (xmlTextOf (block).startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TessarunePluginParameters custom1Address=\"\" custom1Min=\"0.0\" custom1Max=\"1.0\""));
    // The whole document is one line, with only a space between the declaration and the root.
    EXPECT_FALSE (xmlTextOf (block).containsChar ('\n'));

    expectGolden (block, "state-fresh.bin");
}

TEST (SavedState, TargetedInstanceWithEditedCustomsWritesTheGoldenBlock)
{
    TessaruneAudioProcessor processor;
    // The name holds angle brackets, which the check after the save expects as entities. When a
    // target is set before the save, oscPrefix and targetName are written ahead of the custom
    // attributes.
    processor.setCurrentTarget ("Lead <vox>", "/track/3");
    editCustoms (processor);
    setValue (processor, "gain", -6.5f);
    setValue (processor, "azim", 45.0f);
    setValue (processor, "mute", 1.0f);
    setValue (processor, "custom2", 0.25f);

    const auto block = saveState (processor);
    EXPECT_TRUE (xmlTextOf (block).contains ("<TessarunePluginParameters oscPrefix=\"/track/3\" targetName=\"Lead &lt;vox&gt;\" custom1Address"));
    expectGolden (block, "state-targeted.bin");
}

// Restoring a save into a fresh instance and saving again must give identical bytes. The checks
// after that show which parts came back, including that restoring a target prefix sets
// targetHasPosition.
TEST (SavedState, RoundTripAfterATargetWasChosenGivesTheSameBytes)
{
    TessaruneAudioProcessor first;
    first.setCurrentTarget ("Kick", "/track/1");
    editCustoms (first);
    setValue (first, "dist", 12.0f);
    const auto saved = saveState (first);

    TessaruneAudioProcessor second;
    restoreState (second, saved);
    EXPECT_EQ (saved, saveState (second));

    EXPECT_EQ (juce::String ("Kick"), second.getCurrentTargetName());
    EXPECT_EQ (juce::String ("/track/1"), second.getCurrentTargetOscPrefix());
    EXPECT_TRUE (second.targetHasPosition.load());
    EXPECT_EQ (juce::String ("/reverb/send"), second.customParameterSettings[1].getProperty ("address").toString());
    EXPECT_EQ (-3.25, (double) second.customParameterSettings[4].getProperty ("min"));
    // The max that read as "not a number" comes back as 0.0, not the default of 1.0 that an absent
    // attribute gets.
    EXPECT_EQ (0.0, (double) second.customParameterSettings[4].getProperty ("max"));
    EXPECT_FLOAT_EQ (12.0f, valueOf (second, "dist"));
}

TEST (SavedState, NamesAndAddressesWithMarkupCharactersSurviveTheRoundTrip)
{
    TessaruneAudioProcessor first;
    // Ampersand, quotes and angle brackets in the target name and in a custom address must be
    // escaped on save and read back unchanged. The final byte comparison shows the escaping stays
    // the same through a second save.
    first.setCurrentTarget ("Drums & \"Bass\" <live>", "/track/1");
    first.customParameterSettings[0].setProperty ("address", "/fx/a&b<c>");
    first.customParameterSettingsChanged();
    const auto saved = saveState (first);

    TessaruneAudioProcessor second;
    restoreState (second, saved);
    EXPECT_EQ (juce::String ("Drums & \"Bass\" <live>"), second.getCurrentTargetName());
    EXPECT_EQ (juce::String ("/fx/a&b<c>"), second.customParameterSettings[0].getProperty ("address").toString());
    EXPECT_EQ (saved, saveState (second));
}

// A fresh save has no target attributes. Once restored, the processor writes oscPrefix and
// targetName, both empty, so the two texts differ only there and the first round trip is not
// byte-identical.
TEST (SavedState, StateSavedBeforeAnyTargetGainsTheTwoEmptyTargetAttributesAtTheEnd)
{
    TessaruneAudioProcessor first;
    const auto saved = saveState (first);

    TessaruneAudioProcessor second;
    restoreState (second, saved);
    const auto again = xmlTextOf (saveState (second));

    // custom6Max="1.0" closes the root's opening tag in the fresh save, so this replacement
    // inserts the two attributes exactly at the end of it.
    EXPECT_EQ (xmlTextOf (saved).replace ("custom6Max=\"1.0\">", "custom6Max=\"1.0\" oscPrefix=\"\" targetName=\"\">"), again);
    EXPECT_FALSE (second.hasTarget.load());
}

// The root's name is matched without regard to case. The attribute future, which nothing reads, is
// written again in its place before the target attributes, and the custom attributes follow.
TEST (SavedState, LowerCaseRootIsAcceptedAndUnknownAttributesSurvive)
{
    TessaruneAudioProcessor processor;
    restoreState (processor, blockFromXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <tessarunepluginparameters future=\"kept\" "
                                           "oscPrefix=\"/bus/2\" targetName=\"Bus\"><PARAM id=\"gain\" value=\"-12.0\"/></tessarunepluginparameters>"));

    EXPECT_EQ (juce::String ("/bus/2"), processor.getCurrentTargetOscPrefix());
    EXPECT_FLOAT_EQ (-12.0f, valueOf (processor, "gain"));

    const auto text = xmlTextOf (saveState (processor));
    EXPECT_TRUE (text.contains ("future=\"kept\" oscPrefix=\"/bus/2\" targetName=\"Bus\" custom1Address=\"\"")) << text;
}

// A root with no attributes is still accepted. It clears any target and returns every custom slot
// to an empty address and range 0..1, and the next save writes empty oscPrefix and targetName
// first.
TEST (SavedState, MissingAttributesClearTheTargetAndResetTheCustoms)
{
    TessaruneAudioProcessor processor;
    processor.setCurrentTarget ("Kick", "/track/1");
    editCustoms (processor);

    restoreState (processor, blockFromXml ("<TessarunePluginParameters/>"));

    EXPECT_FALSE (processor.hasTarget.load());
    EXPECT_FALSE (processor.targetHasPosition.load());
    EXPECT_EQ (juce::String(), processor.getCurrentTargetOscPrefix());

    for (const auto& settings : processor.customParameterSettings)
    {
        EXPECT_EQ (juce::String(), settings.getProperty ("address").toString());
        EXPECT_EQ (0.0, (double) settings.getProperty ("min"));
        EXPECT_EQ (1.0, (double) settings.getProperty ("max"));
    }

    EXPECT_TRUE (xmlTextOf (saveState (processor)).contains ("<TessarunePluginParameters oscPrefix=\"\" targetName=\"\" custom1Address"));
}

// Unusable numbers in attributes and PARAM values must fall back to usable ones. nan and inf
// bounds give the defaults 0 and 1, "abc" reads as 0 and "7x" as 7. nan and -inf values give 0,
// "oops" for dist gives 0.1, and a tiny exponent gives 0. A PARAM with an unknown id is kept and
// written again.
TEST (SavedState, HostileValuesNeverLeaveAParameterOrRangeUnusable)
{
    TessaruneAudioProcessor processor;
    restoreState (processor, blockFromXml ("<TessarunePluginParameters custom1Min=\"nan\" custom1Max=\"inf\" custom2Min=\"abc\" custom2Max=\"7x\""
                                           " custom3Min=\"1e4444444444\" custom3Max=\"25e-00000000000001\">"
                                           "<PARAM id=\"gain\" value=\"nan\"/><PARAM id=\"azim\" value=\"1e39\"/>"
                                           "<PARAM id=\"x\" value=\"-inf\"/><PARAM id=\"dist\" value=\"oops\"/><PARAM id=\"nothing\" value=\"3\"/>"
                                           "<OTHER id=\"elev\" value=\"nan\"/><PARAM id=\"y\" value=\"3e-44444444444\"/>"
                                           "</TessarunePluginParameters>"));

    EXPECT_EQ (0.0, (double) processor.customParameterSettings[0].getProperty ("min"));
    EXPECT_EQ (1.0, (double) processor.customParameterSettings[0].getProperty ("max"));
    EXPECT_EQ (0.0, (double) processor.customParameterSettings[1].getProperty ("min"));
    EXPECT_EQ (7.0, (double) processor.customParameterSettings[1].getProperty ("max"));
    // Exponents too long for the number reader still read as infinity (so the default) and zero.
    EXPECT_EQ (0.0, (double) processor.customParameterSettings[2].getProperty ("min"));
    EXPECT_EQ (2.5, (double) processor.customParameterSettings[2].getProperty ("max"));

    // Both comparisons are false for NaN, so this check also fails for a parameter whose
    // normalised value became NaN.
    for (auto* parameter : processor.getParameters())
    {
        SCOPED_TRACE (parameter->getName (20));
        EXPECT_TRUE (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f);
    }

    EXPECT_FLOAT_EQ (0.0f, valueOf (processor, "gain"));
    EXPECT_FLOAT_EQ (0.0f, valueOf (processor, "x"));
    EXPECT_FLOAT_EQ (0.1f, valueOf (processor, "dist"));
    EXPECT_FLOAT_EQ (0.0f, valueOf (processor, "y"));
    EXPECT_TRUE (xmlTextOf (saveState (processor)).contains ("<PARAM id=\"nothing\" value=\"3\"/>"));
}

// The PARAM children of the block's document in order, as "id=value" ("id" alone for a child
// without a value), separated by spaces.
juce::String paramChildrenOf (const juce::MemoryBlock& block)
{
    juce::StringArray children;

    // A document that fails to parse gives an empty string rather than an error.
    if (const auto xml = juce::parseXML (xmlTextOf (block)))
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            children.add (child->getStringAttribute ("id")
                          + (child->hasAttribute ("value") ? "=" + child->getStringAttribute ("value") : juce::String()));

    return children.joinIntoString (" ");
}

// The save before the restore leaves no value pending, so nothing later fills in a child
// that was restored or added without one.
TEST (SavedState, PartialDocumentKeepsTheAbsentParametersAndTheNextSaveWritesEveryValue)
{
    TessaruneAudioProcessor processor;
    setValue (processor, "elev", 45.0f);
    // The result is discarded; only the save itself matters here.
    saveState (processor);

    restoreState (processor, blockFromXml ("<TessarunePluginParameters><PARAM id=\"azim\" value=\"45.0\"/>"
                                           "<NOTE id=\"a\"/><NOTE id=\"b\" text=\"kept\"/></TessarunePluginParameters>"));

    EXPECT_FLOAT_EQ (45.0f, valueOf (processor, "elev"));
    EXPECT_FLOAT_EQ (45.0f, valueOf (processor, "azim"));
    EXPECT_FLOAT_EQ (1.0f, valueOf (processor, "dist"));

    const auto saved = saveState (processor);
    // Children already in the restored document keep their place and order: azim, then the two
    // NOTE elements. Each parameter the document lacked is appended after them in id order with
    // its current value. elev keeps 45 from before the restore, and dist's float value prints as
    // 0.9999999403953552.
    EXPECT_EQ (juce::String ("azim=45.0 custom1=0.0 custom2=0.0 custom3=0.0 custom4=0.0 custom5=0.0 custom6=0.0 "
                             "dist=0.9999999403953552 elev=45.0 gain=0.0 mute=0.0 x=0.0 y=0.0 z=0.0"),
               paramChildrenOf (saved));
    EXPECT_TRUE (xmlTextOf (saved).contains ("<PARAM id=\"azim\" value=\"45.0\"/><NOTE id=\"a\"/><NOTE id=\"b\" text=\"kept\"/>"
                                             "<PARAM id=\"custom1\""))
        << xmlTextOf (saved);
}

TEST (SavedState, ChildWithoutAUsableValueRestoresTheDefaultAndIsWrittenWithIt)
{
    TessaruneAudioProcessor processor;
    setValue (processor, "gain", -6.0f);
    // gain is moved off its default and saved, so the restore below must overwrite -6.0 rather
    // than find the default already in place.
    saveState (processor);

    restoreState (processor, blockFromXml ("<TessarunePluginParameters><PARAM id=\"gain\"/><PARAM id=\"azim\" value=\"nan\"/>"
                                           "<PARAM id=\"x\"/></TessarunePluginParameters>"));

    EXPECT_FLOAT_EQ (0.0f, valueOf (processor, "gain"));
    EXPECT_FLOAT_EQ (0.0f, valueOf (processor, "azim"));

    // The three existing children keep their order, and the one without a value is written with
    // 0.0. The absent parameters follow in id order.
    EXPECT_EQ (juce::String ("gain=0.0 azim=0.0 x=0.0 custom1=0.0 custom2=0.0 custom3=0.0 custom4=0.0 custom5=0.0 "
                             "custom6=0.0 dist=0.9999999403953552 elev=0.0 mute=0.0 y=0.0 z=0.0"),
               paramChildrenOf (saveState (processor)));
}

//==============================================================================
struct RejectedBlock
{
    // Printed by gtest and used as the test case's name.
    const char* name;
    // Builds the block only when the case runs.
    std::function<juce::MemoryBlock()> make;
};

// Lets gtest print a case by its name instead of its bytes.
std::ostream& operator<< (std::ostream& os, const RejectedBlock& c) { return os << c.name; }

// Writes any magic and any length, then the text with no zero byte, for blocks the processor must
// refuse or read only in part.
juce::MemoryBlock withHeader (juce::uint32 magic, juce::int32 length, const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) magic);
    out.writeInt (length);
    out << text;
    return block;
}

// A document the processor accepts, used behind broken headers so that only the header decides the
// outcome.
const juce::String validXml { "<TessarunePluginParameters oscPrefix=\"/track/9\" targetName=\"Nine\"><PARAM id=\"gain\" value=\"-30.0\"/></TessarunePluginParameters>" };

class RejectedBlocks : public ::testing::TestWithParam<RejectedBlock>
{
};

TEST_P (RejectedBlocks, ChangeNothingAndSendNothing)
{
    // Sets up a linked instance with a target, edited customs and a changed gain, records its
    // state, then flushes and clears the station. Anything sent after that can only come from the
    // refused block.
    LinkedInstance instance;
    instance.link ("a1");
    instance.processor.setCurrentTarget ("Kick", "/track/1");
    editCustoms (instance.processor);
    instance.setParameter ("gain", -6.0f);
    const auto before = saveState (instance.processor);
    instance.flush();
    instance.station.clear();

    const auto block = GetParam().make();
    instance.processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (before, saveState (instance.processor));
    // A refused block must not lead to any message at all.
    EXPECT_EQ (0u, instance.flush().size());
}

INSTANTIATE_TEST_SUITE_P (
    Table, RejectedBlocks,
    ::testing::Values (
        RejectedBlock { "eightBytes", [] { return juce::MemoryBlock ("VC2!\x10\0\0\0", 8); } },
        RejectedBlock { "empty", [] { return juce::MemoryBlock(); } },
        RejectedBlock { "otherMagic", [] { return withHeader (0x21324357, validXml.length(), validXml); } },
        RejectedBlock { "zeroLength", [] { return withHeader (0x21324356, 0, validXml); } },
        RejectedBlock { "negativeLength", [] { return withHeader (0x21324356, -5, validXml); } },
        RejectedBlock { "notXml", [] { return withHeader (0x21324356, 11, "hello world"); } },
        RejectedBlock { "truncatedXml", [] { return withHeader (0x21324356, 40, validXml.substring (0, 40)); } },
        RejectedBlock { "invalidUtf8", []
                        {
                            // Lead bytes that promise more bytes than the text holds.
                            auto block = withHeader (0x21324356, 40, "<?xml version=\"1");
                            // Follows the short text inside the declared length, so the block's
                            // text ends in bytes that are not valid UTF-8.
                            const char bad[] = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfc";
                            // sizeof - 1 leaves out the zero byte the literal carries.
                            block.append (bad, sizeof (bad) - 1);
                            return block;
                        } },
        RejectedBlock { "ampersandStartingNoEntity", [] { return blockFromXml ("<TessarunePluginParameters oscPrefix=\"/track/9\"><PARAM id=\"gain\" value=\"-30.0\"/>&am</TessarunePluginParameters>"); } },
        RejectedBlock { "otherRoot", [] { return blockFromXml ("<OtherPlugin oscPrefix=\"/track/9\"/>"); } },
        RejectedBlock { "deeplyNested", []
                        {
                            // Two hundred thousand elements that are never closed: far past the
                            // depth bound, and not well formed either.
                            return blockFromXml ("<TessarunePluginParameters>" + juce::String::repeatedString ("<a>", 200000));
                        } },
        RejectedBlock { "randomBytes", []
                        {
                            juce::MemoryBlock block (4096);
                            // A fixed seed gives the same bytes on every run, so a failure can be
                            // reproduced.
                            juce::Random random (7);
                            random.fillBitsRandomly (block.getData(), block.getSize());
                            return block;
                        } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// Documents whose root, with oscPrefix "/track/9", holds the given children.
struct NestingCase
{
    const char* name;
    std::function<juce::String()> children;
    // When false, the test expects the bytes saved before the restore to be unchanged. Where
    // writtenAgain stays empty, contains matches any text, so only the restored prefix is checked.
    bool restored;
    // Text the next save must hold again, where the case restores.
    const char* writtenAgain = "";
};

std::ostream& operator<< (std::ostream& os, const NestingCase& c) { return os << c.name; }

// Elements nested `levels` deep, the innermost one as given.
juce::String chain (int levels, const juce::String& innermost = "<a/>", const juce::String& open = "<a>")
{
    // chain (3) gives "<a><a><a/></a></a>": levels - 1 opened elements around the innermost one.
    // open lets each outer level carry extra markup inside its tag.
    return juce::String::repeatedString (open, levels - 1) + innermost + juce::String::repeatedString ("</a>", levels - 1);
}

juce::String everyParameter()
{
    juce::String children;

    // One PARAM child per id in ParameterIds::all, each with the value 0.0.
    for (const auto* id : ParameterIds::all)
        children << "<PARAM id=\"" << id << "\" value=\"0.0\"/>";

    return children;
}

// Far more levels than the host's stack holds, were they parsed.
const juce::String bottomless { juce::String::repeatedString ("<a>", 200000) };

class RestoredNesting : public ::testing::TestWithParam<NestingCase>
{
};

TEST_P (RestoredNesting, IsMeasuredByRealDepth)
{
    // The state before the restore has a target and a changed gain. A refused document therefore
    // shows up as unchanged bytes, and an accepted one as the new prefix /track/9.
    TessaruneAudioProcessor processor;
    processor.setCurrentTarget ("Kick", "/track/1");
    setValue (processor, "gain", -6.0f);
    const auto before = saveState (processor);

    restoreState (processor, blockFromXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TessarunePluginParameters oscPrefix=\"/track/9\">"
                                           + GetParam().children() + "</TessarunePluginParameters>"));

    if (! GetParam().restored)
    {
        EXPECT_EQ (before, saveState (processor));
        return;
    }

    EXPECT_EQ (juce::String ("/track/9"), processor.getCurrentTargetOscPrefix());
    const auto text = xmlTextOf (saveState (processor));
    EXPECT_TRUE (text.contains (GetParam().writtenAgain)) << text;
}

// The root is the first level; the bound is sixteen.
INSTANTIATE_TEST_SUITE_P (
    Table, RestoredNesting,
    ::testing::Values (
        NestingCase { "everyParameterAndTwoNotes", [] { return everyParameter() + "<NOTE id=\"a\"/><NOTE id=\"b\"/>"; }, true, "<PARAM id=\"custom6\" value=\"0.0\"/><NOTE id=\"a\"/><NOTE id=\"b\"/></TessarunePluginParameters>" },
        NestingCase { "manySelfClosingSiblings", [] { return juce::String::repeatedString ("<NOTE id=\"n\"/>", 300); }, true, "<NOTE id=\"n\"/><NOTE id=\"n\"/><PARAM" },
        NestingCase { "manyClosedSiblings", [] { return juce::String::repeatedString ("<NOTE id=\"n\"></NOTE> ", 300); }, true, "<NOTE id=\"n\"/><NOTE id=\"n\"/><PARAM" },
        NestingCase { "atTheBoundSelfClosing", [] { return chain (15); }, true, "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a/></a>" },
        NestingCase { "atTheBoundClosed", [] { return chain (15, "<a></a>"); }, true, "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a/></a>" },
        NestingCase { "markupInComments", [] { return "<!-- " + juce::String::repeatedString ("<a>", 40) + " --><NOTE id=\"c\"/>"; }, true, "<NOTE id=\"c\"/>" },
        NestingCase { "markupInCdata", [] { return "<NOTE id=\"d\"><![CDATA[" + juce::String::repeatedString ("<a>", 40) + "]]></NOTE>"; }, true },
        NestingCase { "markupInQuotedValues", [] { return "<NOTE a=\"x/>\" b='" + juce::String::repeatedString ("&lt;a>", 40) + "'/><NOTE id=\"e\"/>"; }, true, "<NOTE id=\"e\"/>" },
        NestingCase { "processingInstructionBeforeText", [] { return juce::String ("<?pi x?> ]<NOTE id=\"g\"/>"); }, true, "<NOTE id=\"g\"/>" },
        // Not XML, though the previous reader read both: '<' inside an attribute value, and a
        // comment between attributes.
        NestingCase { "lessThanInAQuotedValue", [] { return "<NOTE a=\"x/>\" b='" + juce::String::repeatedString ("<a>", 40) + "'/><NOTE id=\"e\"/>"; }, false },
        NestingCase { "commentBetweenAttributes", [] { return juce::String ("<NOTE <!-- /> --> id=\"f\"/>"); }, false },
        NestingCase { "oneOverTheBoundSelfClosing", [] { return chain (16); }, false },
        NestingCase { "oneOverTheBoundClosed", [] { return chain (16, "<a></a>"); }, false },
        NestingCase { "slashesInQuotedValues", [] { return chain (16, "<a v=\"/>\"></a>", "<a v=\"/>\">"); }, false },
        NestingCase { "commentsBetweenAttributesOverTheBound", [] { return chain (16, "<a <!-- /> -->></a>", "<a <!-- /> -->>"); }, false },
        // Not XML, and followed by text that nests without bound.
        NestingCase { "tagNameMissing", [] { return "<NOTE>< =" + bottomless; }, false },
        NestingCase { "attributeWithoutValue", [] { return "<NOTE a>" + bottomless; }, false },
        NestingCase { "unquotedAttributeValue", [] { return "<NOTE a=" + bottomless; }, false },
        NestingCase { "quoteOutsideAnAttributeValue", [] { return "<NOTE \"" + bottomless + "\">"; }, false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// The parser expands an entity of a document type declaration into elements where the text
// shows only "&e;": here one level over the bound, and here into itself for ever.
TEST (SavedState, DocumentTypeDeclarationIsRefused)
{
    // Each entity gets a fresh processor, so the second case doesn't start from the first case's
    // state.
    for (const auto& entity : { chain (16), juce::String ("&xe;") })
    {
        SCOPED_TRACE (entity);
        TessaruneAudioProcessor processor;
        const auto before = saveState (processor);

        restoreState (processor, blockFromXml ("<!DOCTYPE r [<!ENTITY e \"" + entity + "\">]><TessarunePluginParameters oscPrefix=\"/track/9\">&e;</TessarunePluginParameters>"));

        EXPECT_EQ (before, saveState (processor));
    }
}

TEST (SavedState, StoredLengthBeyondTheDataReadsOnlyTheBytesPresent)
{
    TessaruneAudioProcessor processor;
    // The length field claims 0x7fffffff bytes, but only validXml follows, with no terminator. The
    // restore must accept those bytes as the document rather than refuse the block.
    restoreState (processor, withHeader (0x21324356, 0x7fffffff, validXml));
    EXPECT_EQ (juce::String ("/track/9"), processor.getCurrentTargetOscPrefix());
    EXPECT_FLOAT_EQ (-30.0f, valueOf (processor, "gain"));
}

TEST (SavedState, RestoreWhileLinkedAnnouncesTheTargetThenSendsTheValuesWithTheRestoredRanges)
{
    TessaruneAudioProcessor source;
    source.setCurrentTarget ("Pad", "/stereo/2");
    source.customParameterSettings[0].setProperty ("address", "/fx/wet");
    source.customParameterSettings[0].setProperty ("min", 0.0);
    source.customParameterSettings[0].setProperty ("max", 100.0);
    source.customParameterSettingsChanged();
    // custom1 is set to the middle of its normalised range, and with the restored range 0..100 it
    // is expected to be sent as 50 on the custom address.
    setValue (source, "custom1", 0.5f);
    setValue (source, "elev", 30.0f);
    const auto saved = saveState (source);

    LinkedInstance instance;
    instance.link ("a1");
    // Linking sends messages of its own, so they are drained and the count below covers only the
    // restore.
    instance.flush();
    instance.station.clear();

    restoreState (instance.processor, saved);
    const auto received = instance.flush();

    // Exactly three messages: the target announcement first, then one value each for custom1 and
    // elev, and nothing for any other parameter.
    ASSERT_EQ (3u, received.size());
    EXPECT_EQ (juce::String ("/plugin/a1/target"), received[0].address());
    EXPECT_EQ (juce::String ("/stereo/2"), received[0].message[0].getString());

    std::map<juce::String, float> values;

    // The two value messages are looked up by address, so their order doesn't matter. Each address
    // joins the instance id, the restored prefix and the parameter's address.
    for (size_t i = 1; i < received.size(); ++i)
        values[received[i].address()] = received[i].message[0].getFloat32();

    EXPECT_FLOAT_EQ (50.0f, values["/plugin/a1/stereo/2/fx/wet"]);
    // elev passes through a normalised float, hence the tolerance.
    EXPECT_NEAR (30.0f, values["/plugin/a1/stereo/2/elev"], 1.0e-4f);
}
} // namespace
