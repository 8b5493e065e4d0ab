/*
 * Compares PreviousStateReader::readDocument with SavedState::readDocument on every test-data
 * block and corpus file. They must agree except on the listed documents, and each listed document
 * must actually differ. It also checks that both readers restore the golden blocks, and runs
 * crafted blocks through a LinkedInstance's setStateInformation. outcomeOf turns either reader's
 * result into a comparable string. blockFromBytes builds blocks in the form both readers take: a
 * fixed int, a length, the text and a zero byte.
 */
#include "plugin/SavedState.h"
#include "testbench/LinkedInstance.h"
#include "testbench/PreviousStateReader.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

using tessarune::testbench::LinkedInstance;

namespace
{
// The stored length is a separate argument, so a caller can make it disagree with the text. The
// one-argument overload below keeps the two equal.
juce::MemoryBlock blockFromBytes (const std::string& text, int storedLength)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (storedLength);
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

juce::MemoryBlock blockFromBytes (const std::string& text)
{
    return blockFromBytes (text, (int) text.size());
}

// validRoot is what every successful restore here must produce: prefix /track/9, name Nine and
// gain -30.
const std::string declaration { "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " };
const std::string validRoot { "<TessarunePluginParameters oscPrefix=\"/track/9\" targetName=\"Nine\"><PARAM id=\"gain\" value=\"-30.0\"/></TessarunePluginParameters>" };

// Reserves the final size up front. For example, 100000 copies of "<a>" take 300000 characters.
std::string repeated (const std::string& text, int times)
{
    std::string result;
    result.reserve (text.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

//==============================================================================
// What a restore takes from a reader's result: nothing, or the root's name, attributes and
// elements. Text elements are left out; the parameter tree drops them.
void removeTextElements (juce::XmlElement& element)
{
    // Text children are deleted before the recursion, so the loop only descends into real
    // elements.
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        removeTextElements (*child);
}

// A null result and a root with another tag both become "refused", so two readers that refuse in
// different ways still compare equal. Otherwise a copy is stripped of text and written on one line
// without a header. Results with the same name, attributes and elements then give the same string,
// and the reader's own result is not modified.
std::string outcomeOf (const std::unique_ptr<juce::XmlElement>& document)
{
    if (document == nullptr || ! document->hasTagName ("TessarunePluginParameters"))
        return "refused";

    juce::XmlElement copy (*document);
    removeTextElements (copy);
    return copy.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
}

//==============================================================================
// Why the previous reader, JUCE's XmlDocument behind a hand-written pre-scanner, was wrong
// (by XML 1.0) where it reads a document otherwise than the new one.
constexpr const char* malformedDeclaration = "the XML declaration is not well-formed (a misspelt, missing or unquoted pseudo-attribute, "
                                             "or a processing instruction whose name begins with xml); the previous reader skipped it unread";
// These reason strings are only printed. The comparison test quotes them when a listed document
// reads alike or is missing from the corpus.
constexpr const char* attributesNotSeparated = "two attributes with no white space between them; the previous reader read them as two";
constexpr const char* controlCharacter = "a control character that XML does not allow (U+0001 to U+001F other than tab, line feed and "
                                         "carriage return) in a name, value or text; the previous reader took it as part of it";
constexpr const char* zeroByte = "a zero byte before the root element ends; the previous reader stopped there and took the "
                                 "unfinished document as complete";
constexpr const char* endTagNotAName = "an end tag that is not a name followed by '>'; the previous reader took it as the end of the "
                                       "open element";
constexpr const char* mismatchedEndTag = "an end tag that names another element than the open one; the previous reader closed the open one";
constexpr const char* duplicateAttribute = "an attribute written twice on one element; the previous reader kept both";
constexpr const char* undefinedEntity = "a reference to an entity that is not defined (&mp;); the previous reader kept it as text";
constexpr const char* attributeWhitespace = "a tab or line break written as such inside an attribute value, which XML reads as a "
                                            "space; the previous reader kept it";
constexpr const char* unfinishedEndTag = "the root's end tag cut off before its '>'; the previous reader accepted the document";
constexpr const char* invalidUtf8 = "an overlong UTF-8 sequence (C1 AD), which is not UTF-8; the previous reader's check let it through";
constexpr const char* lessThanInAttribute = "a '<' inside an attribute value; the previous reader took it as text";
constexpr const char* refusedForBytesAfterTheRoot = "a well-formed root followed by bytes that the previous reader's pre-scanner "
                                                    "refused (invalid UTF-8, an '&' that starts no entity, a '<?') though its "
                                                    "parser never reads past the root; a host may pad the data it stores";
constexpr const char* nonAsciiLetterInAName = "an attribute name with a letter outside ASCII (U+0532), which XML allows; the previous "
                                              "reader's pre-scanner refused it";

// Groups the documents that differ for one reason. A name listed under two reasons gets the later
// one in expectedDifferencesByName.
struct ExpectedDifference
{
    const char* reason;
    std::vector<std::string> documents;
};

// Every document of the minimised fuzz corpus that the two readers read differently, by file name.
const std::vector<ExpectedDifference> expectedDifferences {
    { attributeWhitespace,
      {
          "05a93f1d51adef78702649eb7ec7617f574eab17",
          "29b44fbec5f61644e2bedcbfb795016875b5b61e",
          "428d0054c63cbe47ddfccda5cf6fd1bb58cfe418",
          "44191c3a4416240625564aa0bf72fac20788bdf8",
          "48aa4b402dc7ec6f22d9b7d6761ef02c07634dcd",
          "5af37e83969a9abc21fdd0c822722c1697387f5a",
          "5ba9830794c7be17f1ca3b7e305c9b0f0a6e78d0",
          "63a9e4d6b00611127c696d9da0edc7bebcf43956",
          "64333c6bdc310651937c959a30c7bc8962e29e86",
          "840d2a51c187eb62b700ad4dbe2b6ba7c2e1da0a",
          "8c9f81adcc1541077fa829ddae27c853da3d5a1b",
          "92eb6516ea0fbfbc106b5a9a56715e23ce6c05ac",
          "ac31cc5b78226f22c845075692ee1bb933be9e31",
          "af5dd18f8f7cc132c59b77a36c483026301fa0bc",
          "b02a4d0c1158b22d5d2ea98ea47f09f9fc098526",
          "b730ef435ce9086144327ca4b295fd284f3a5960",
          "bc1b0b563098357bc2bef8a3a42519c9cb6e3528",
          "bf402949fcde25e86a6168eafcf097d518bcb010",
          "c00c9372bc31fc9b9cf9f6b4c948eaed16ba968d",
          "c9df190aea64b2a1a944ab16a29bbf9c9fd69cdb",
          "d879928f6d1cd221847a8ce20e572b0d50e25906",
          "de9040521aa4ba14d4e20eb5ef2b2b2cde87aa68",
          "f41801b1ee2e5a0f77b30b323977da34eb4499ff",
          "f97c0d6053ac87e646908a8b6f59a07f5e13d9a3",
          "ffd7242b96e6748472fe7a3e84304970f01b461f",
      } },
    { attributesNotSeparated,
      {
          "09a8c271e200279f6f4309cb6eaa866b9bcd8129",
          "17b0edbcad3b81e447e4c0dc4233c712dc4a1327",
          "28013f0f8835ed90b412199bf2d8bcdf29835e75",
          "3d667b0e31705b700c3add07649b3b5438fe5f67",
          "4b71e1bc687b69808bba885deb22fc66a101495b",
          "6022e6671808246fddf48459df2dddcfd5474174",
          "72309bd0f594cd50ad09fbd2dc08aa405a7a8447",
          "897ed60aaa7837d641fe67e302be57eff24e438f",
          "98f9c8fa591b8d66e5463bd574b521c21df3932d",
          "9ad2f6df58e2f80ec116311f2d4e2a85200d4831",
          "b2f8900531a0d51d69b9a3cd6e081f85a68ba5c5",
          "b587097088b93ce355fa7e4e02183e4abf379a20",
          "b9d62e41a20e7cb7c1382320ff4ae58f344fb564",
          "c78935a5d67a6647894d37a943f70ec5b2bb566d",
          "cd30718483d35b8e342805b4434789b76bfec3ea",
          "dee76b295d398e285c1a13eb6ee11cab9399974a",
          "e9f8e4809e536ad0eb4cbea8ea6cf5e03462f689",
      } },
    { controlCharacter,
      {
          "16719de35b5d2fa6caaf85bdb0f346f3cb17c717",
          "1f1f55e3adc98e9ed6e51e93e63e1591e85ffc5b",
          "388c9225a79dc56538d0ad5060af20abcce07e11",
          "65ef384d4e1d87397dd852a950ce572582c59aeb",
          "708b75b4f8307011f8fbbd29b1ef95464a4c37d4",
          "74e5d5039320e62077600d7730d301237f47bd6e",
          "a492d4bba689ca9d9f1885e83d2ff969fdd284bc",
          "a9f4dec90129103fe96bdebb8bc8efa768c27ddd",
          "aaff9838308f7390cfe0190ba930221bb760b442",
          "b432a28331719bc4032fc1d626a5bbfbd5daac7f",
          "bdf14488a6906bde1d8b15fa334cbe4976b8bedc",
          "be121f29bf5801664b06f4fb088edabd7784ec6b",
          "ca0fee886071b1b5878d9f93c64d500881fa11b8",
          "d83914f760530a218f0ab308cb9493b17844e750",
          "dcee80154c4dc56f18a0489bb8c5291df4ee39c2",
          "fd7a98072197a4040990dd232a3486af97d2e9a0",
      } },
    { duplicateAttribute,
      {
          "c669b6ccc359b5dd3d70330cffd1935cb0474162",
          "d96f65677eab556bfc685ee0859e6e02224f9906",
          "f9fe8c1e269f3245b7bd4c83e6e0402f8d76a04b",
      } },
    { endTagNotAName,
      {
          "02c2f1f156e465bcf11557a2a54c5b6ce43afe46",
          "129fb603b67778d9824b1ee7a276e06695a179bc",
          "67f5d23de52d1fccd7e11e3abed2aed2a011eb5a",
          "c0cb14abc280b6aadafb78c62c99a0da4e17a0e5",
          "c73b31abbd74cda9543cd6b3faa9959aee8efa96",
          "d5a94469b0ab049a536b3e768693bbd960019db9",
          "e4f670e3a72678c55fb9d7f9cb8be34a4c0a2754",
          "f68fc3d0c5b3c11e0fc9fa52a3d78b2284895bcd",
      } },
    { invalidUtf8,
      {
          "8ce892424a2421b124b3178468d502ee5d20b98a",
      } },
    { lessThanInAttribute,
      {
          "d0a36551469e55cc30c23a8e5e9c39bbb161243f",
      } },
    { malformedDeclaration,
      {
          "00cd24b2ff78a64d5f3c381b543881b6a682a31e",
          "023ff1831ac605dfab9e4ad68c3ead5b5f2e86f4",
          "07d2ebe51be835782c6dca8d7475c7c4cd58ab28",
          "0a3e552c53e8624165d2086c6baa37999a74ca8e",
          "1007354b9438e830267ec511cfeb314f3dc9dbe2",
          "134cbee6e00c62fa8a64284f987d88c4c30db655",
          "13d3dabcb975e73848cef362b333c6f133cc2b4d",
          "1829869bb73e0a42d82d375b5060cb9679add158",
          "1c0e43f24e1f0f5601753356cf3686aef8767a8c",
          "1d18a0f3f845f6d92082bc26cc1697a9098d4537",
          "1d752b7d3cb82b5769e8bace3e20b782283c2a23",
          "2230a25ca2264b97ea6179e6ec01a3beeefa60ab",
          "29bfd93cefde4c6ef60c42267e5e06906a50c2f2",
          "2cdb80e12cfd3487a169411d45742c7033cfb6f4",
          "3018fecfaf1af13e8b99a6e432245bca13186eb1",
          "33fbfe21f721fc2cb5ea202c79bd6c27b11af05a",
          "348be5b0b00a761a01dea4e26eec752da814f389",
          "3970139803e0b32573a613e570756f112c541875",
          "3a4f08a8a258089ab60179b32628e525b7eec570",
          "3c64c0c3a8f9ae68646866dc98d6f15012bb9e93",
          "3e9215eb6d4e74190e9ef61ba176e15d9bcc59d4",
          "3faffb753734ee6925769c4159b8a3338c66eace",
          "45ed8498947d47e3ce1be35a53c7edf7c1a26461",
          "487fb168d87c3dafd46acd8f7d374a1860aefd31",
          "4a85473841524281cb47643dcfa1cf2cd3646007",
          "4ebfbc72e75a19ffaaabf273c36b51fc3a5be01c",
          "526aa08c9483d1622e83181dc2b90fd526535a34",
          "56b850efbdc413a34099bc36b63c7f0386e42df3",
          "575e0e900416bc39f9ddc1f660d22d0bdf92fbb4",
          "598e0df1d3ef419a810605ccfea6975bc7bd3026",
          "5aec33805208c916fd52beee9339aa89c1506dd0",
          "5b3b9e1d152a37526c53ba9cb1f47add867ce982",
          "647faafbe308e0f4e5d60f24ab87a67f1b34d851",
          "68f247b8d4aa4edc75ab71909650d6359839cee0",
          "696573acdccd663c2d291eff8fc68a5140ce88cd",
          "6ab7fe43cb0e6832e62b3aca2ee2ff54634283c9",
          "6bcbe0d7a40539c63141cc2340332de6e2237ab3",
          "6bea2457c26be01a5ba6edb800491a7b999f59b7",
          "6f23a370d705d48abda233d47209e0a0ce637f84",
          "6f8af6cead1c70986c5a87de6955525fd115eb73",
          "77ace2d0b21c9835a84556d0e19884236cb65e00",
          "785ae3b05f3e3f4f923f8e20949be277e3d19802",
          "7c90c062d64674eb85f0348106e82a607a0ab10a",
          "7cb6a4d92fdbbd36caca5ffae128afc087bdc099",
          "7d7dc4cf06218d755b57ffe030cbb387bb4fee50",
          "845a2685dd273ac601779651f1258f371c21f6d2",
          "853e592b881c6088642fbbebf01577ea4fecd2c6",
          "866f724a736c58f275ec849463320f83b09cdb4f",
          "86e9ae3f0ce1648c778373f6d6a337d82630d4c1",
          "8824e3bfa7025693da48eb64ce610be539d5d622",
          "88da6155e4f05056c8e50c7b5571ccf31f758d52",
          "8d3237600dfa21ed3708b280e9d9291e098fe1b0",
          "939e3c9246ce392cbe33d9a410d81003b7afe485",
          "94d6ed07314e65d05fcc52a55f355c015aa0a730",
          "95c10e9627e14ca7119599c68a8c2a8f4e9643e6",
          "9915e01ea81eefcd60aa66f28f1fc10945ca9ac0",
          "9c94f3c6ad10c1244973b76b095f871d381c934e",
          "9d56f6a0feeb09c52383087112dbbcb56433575c",
          "a703da4c454ff1d3e83dd4b9c43001b1e3051c4f",
          "aa005b34d762f58299439ebd477c925a66d34b32",
          "abfb0d652cdaac1516169ce2269a7d4603f62a1e",
          "b0660731613d7987297c94d4a3bc6a1fcd761500",
          "b5e69afd4b7ebabd1699819240b6ad43e08faf01",
          "b896e3ddc7beca55f349eaff6b45f83bf4aabbc2",
          "bea1dcb1b3eeb301d3453f860af3e1dfd13f58b1",
          "c1e85f4efec2e8adcf1b8ea626389fcc08d5a2c8",
          "c250c08a7a96496230022ffc7d2430aa6740b943",
          "c80e24ea5353ce41c17a192c7f2fbef845e438d2",
          "c8be622ca10f989ec099cf5dc7ac79ac26228906",
          "ce3eed22976c69ab7266892621c01ba5f65076cb",
          "cf47a5f3f48811c894653564497b2e530a104a0d",
          "d82fa80639390e64e133b3e18e7a07aba70b0d2a",
          "da443e45658dd679d78b477ec52346e0cfd3008c",
          "da8142a5f69861958151ebb0a08be3dcd859d8cd",
          "da865d37273ad929fcdeb46c946ff8bb8d0ab4d1",
          "db98366dd8223f6ea6a992078389f7bfc03e8c9b",
          "dbfdccbbbc72f8785dd8b2a34451aa20841a9e4c",
          "dd337f516e4a5662626faa3baf5b2e134f6b0568",
          "de01609a5db4e4f1b60bd0241a7e149bdfc353fb",
          "df7352f79949259d75aca7b570a71462aa5477f2",
          "e000c5217496cbb4158dfa677341469cbb9118b4",
          "e2179c1706edb386b7587b8553ab67f0c4718a47",
          "e69e0117555b917357a493219aa7e25af2ade73f",
          "e7d510219eba4d32ba14f3c222f4c36ff81603bb",
          "e8e852e261e727bdba3ec41db45d3e5236187141",
          "e9401adffc0cc54864a85bb79641461b687df5c5",
          "eeea4eaf20fc2f8eb172ade017498e392f978fdf",
          "f082ad109387f3c16da957e3dc2ee8b64180343d",
          "f10dbb6738c83bb936f1565f73af97bf5848c9c0",
          "f2fd12350306aed74884e6741b26d26914907484",
          "f3a617e090a307bdd264ebd560e6c1b489ab952b",
          "f51ad682e60c9f44d823097fa3e6a9f5ff48f901",
          "f51cada9d9c8dbc238628beff3b8052b7048cdb5",
          "f5715b0256b9e51509d8ff97d8a99a4c2c8b7c6e",
          "f5bfaa272405347111338ee21f841357bbb5bfec",
          "f60f4dc6e1f5f14611cc332346773943858b94f4",
          "fadb2dea0d1f58505ea28ddcbd2fdb785d0c9fbf",
          "ffa71895e1ec18a0eb020fa17dc7df3134aec897",
          "long-exponent",
          "nan-value-in-other-element",
      } },
    { mismatchedEndTag,
      {
          "260e099ba699aa2b13643ceadb1a3e92e9cb415f",
          "3f8d72004c248f3f23f2527172dec36dd602b852",
          "53eddf32edcd64e13ed0dd517a41e97cb34a41db",
          "a22952132a49d9a2bda1480bba42640941f4b79e",
          "ca83cd5d07f2dbdd900ab7da0914b4a42c99fb58",
          "cdb432a83666e0466ac1e43d24aec46cd3014a23",
          "d90167f428167bca33885b191ee6f27e073aa6e5",
          "f173015d462095a44d529b8552336b18b338e5a4",
      } },
    { nonAsciiLetterInAName,
      {
          "2be5d3858981b30a7313c07ef5bc0ad4cfbac0b6",
          "4dfa4e0e5cac9a56bbb0af80517b8c96c8c84789",
      } },
    { refusedForBytesAfterTheRoot,
      {
          "207e92f02795f17df5782ed514ce5c929421a0a1",
          "6637f34983a29a61a8867eae435b119df55d31b2",
          "968a800ae323b00e70d16581b700569a28f9d97f",
          "a0e125ee51b463aae7b206d9887c061a162acf9a",
          "dfd789a0bffc9be53c337935ac3be8fbe36c53ee",
          "f5f8596a6f61ace2e4bccb3649f0d7df78ef1240",
      } },
    { undefinedEntity,
      {
          "239e2b985635bb0ae65103af2f41770ddf8df40b",
          "72d1f8b678782e27335f2bfb99639ae8dd99a956",
          "d1ad95782125be802563a4f81d0526fd0335e3f9",
      } },
    { unfinishedEndTag,
      {
          "0c86018a9670bdd1c4c0e302269ab699beb81d3a",
          "7259f0d3263bb55bb91c9fd5c3fc7598ed3280f8",
          "7c46d31f735f895391569eac9e8564f666757268",
      } },
    { zeroByte,
      {
          "50544204f83f553d0d810490ee772a4ef8aa8236",
          "525c802873aefe095399da81bb44d9b12663898c",
          "55de4ece443a06200c0a734df4d67fe23ebbe07b",
          "6b66d104dcaae7b8fef035bc8ab067a414d2dc5a",
          "b0f73d8e811b57579e0e8953159943f02e47b2bf",
          "c5e7cf2c9e97d3980744321e91b07ad52b116741",
          "f5bca85bfdfc44add6bc32ee69a9cf92268c9b50",
      } },
};

// Flattens the groups into a lookup by file name. Duplicate names keep the last reason written.
std::map<std::string, const char*> expectedDifferencesByName()
{
    std::map<std::string, const char*> result;

    for (const auto& difference : expectedDifferences)
        for (const auto& name : difference.documents)
            result[name] = difference.reason;

    return result;
}

// Takes only *.bin files from the test-data directory but every file in the corpus directory,
// neither search recursive. Files are matched by file name alone, so the same name in both
// directories is checked twice against one entry.
juce::Array<juce::File> documentsToCompare()
{
    auto files = juce::File (TESSARUNE_TEST_DATA_DIR).findChildFiles (juce::File::findFiles, false, "*.bin");
    files.addArray (juce::File (TESSARUNE_SAVED_STATE_CORPUS_DIR).findChildFiles (juce::File::findFiles, false));
    return files;
}

TEST (SavedStateReaders, PreviousAndNewReaderDifferOnlyOnTheListedDocuments)
{
    const auto files = documentsToCompare();
    // Requiring more than 100 files stops a missing or misconfigured directory from letting the
    // test pass with nothing compared.
    ASSERT_GT (files.size(), 100);

    int accepted = 0;
    const auto expected = expectedDifferencesByName();
    // Each file read is erased from unseen, so whatever remains after the loop was listed but
    // never read.
    auto unseen = expected;

    for (const auto& file : files)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));

        // Both readers get the same bytes and length, so any difference comes from the readers
        // alone.
        const auto previous = outcomeOf (PreviousStateReader::readDocument (block.getData(), (int) block.getSize()));
        const auto current = outcomeOf (SavedState::readDocument (block.getData(), (int) block.getSize()));
        const auto name = file.getFileName().toStdString();
        const auto listed = expected.find (name);

        accepted += current != "refused" ? 1 : 0;
        unseen.erase (name);

        // An unlisted document must read alike and a listed one must read differently. A listing
        // that no longer differs therefore also fails, which keeps the list exact in both
        // directions.
        if (listed == expected.end())
            EXPECT_EQ (previous, current) << name << " is read differently and is not listed";
        else
            EXPECT_NE (previous, current) << name << " is listed (" << listed->second << ") but read alike";
    }

    for (const auto& [name, reason] : unseen)
        ADD_FAILURE() << name << " is listed (" << reason << ") but not in the corpus";

    // Prints a summary of how many documents were compared, how many the new reader restored and
    // how many differences are listed.
    std::cout << "compared " << files.size() << " documents, " << accepted << " restored by the new reader, "
              << expected.size() << " listed differences\n";
}

// The golden blocks must be restored, not refused, by SavedState::readDocument, and must read the
// same as with PreviousStateReader.
TEST (SavedStateReaders, GoldenBlocksAreRestoredByBothReaders)
{
    for (const auto* name : { "state-fresh.bin", "state-targeted.bin" })
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock block;
        ASSERT_TRUE (juce::File (TESSARUNE_TEST_DATA_DIR).getChildFile (name).loadFileAsData (block));
        const auto current = outcomeOf (SavedState::readDocument (block.getData(), (int) block.getSize()));
        EXPECT_NE ("refused", current);
        EXPECT_EQ (outcomeOf (PreviousStateReader::readDocument (block.getData(), (int) block.getSize())), current);
    }
}

//==============================================================================
struct HostileCase
{
    // make builds the block only when its test runs, so large blocks such as the 16 MiB one exist
    // only for their own case. restored defaults to false, meaning the block must be refused.
    const char* name;
    std::function<juce::MemoryBlock()> make;
    bool restored = false;
};

// Lets gtest print just the case's name for a failing case.
std::ostream& operator<< (std::ostream& os, const HostileCase& c) { return os << c.name; }

// A file that an external entity could pull in: if it were read, the gain would change.
juce::File localEntityFile()
{
    // The file is created once and lives for the whole program. The value it holds would move the
    // gain from the -6 set in the test to -30, so reading it would show up in the saved state.
    static const juce::TemporaryFile file ("xml");
    file.getFile().replaceWithText ("<PARAM id=\"gain\" value=\"-30.0\"/>");
    return file.getFile();
}

// Writes the byte-order mark FF FE, then each byte followed by a zero byte. This gives UTF-16LE
// only for ASCII text; for example "<" becomes 3C 00.
std::string utf16LittleEndianWithBom (const std::string& text)
{
    std::string result ("\xff\xfe", 2);

    for (const auto c : text)
    {
        result += c;
        result += '\0';
    }

    return result;
}

class HostileDocuments : public ::testing::TestWithParam<HostileCase>
{
};

// What the restore sent: the keep-alive pings run on their own clock, and a large case may
// take long enough to meet one.
std::vector<tessarune::testbench::ReceivedMessage> withoutPings (const std::vector<tessarune::testbench::ReceivedMessage>& messages)
{
    // Keeps every message whose address does not end in "/ping", in its original order.
    std::vector<tessarune::testbench::ReceivedMessage> result;

    for (const auto& message : messages)
        if (! message.address().endsWith ("/ping"))
            result.push_back (message);

    return result;
}

TEST_P (HostileDocuments, AreRefusedAndChangeNothingButTrailingBytesAreIgnored)
{
    const auto block = GetParam().make();

    // Gives the instance a known target, a custom slot and a gain, then saves its state. Flushing
    // and clearing the station afterwards means only messages caused by the restore are counted.
    LinkedInstance instance;
    instance.link ("a1");
    instance.processor.setCurrentTarget ("Kick", "/track/1");
    instance.setCustom (1, "/reverb/send", 10.0, 20.0);
    instance.setParameter ("gain", -6.0f);
    juce::MemoryBlock before;
    instance.processor.getStateInformation (before);
    instance.flush();
    instance.station.clear();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The restore is timed and the result is both printed and recorded as a test property, so slow
    // cases show up in the report.
    instance.processor.setStateInformation (block.getData(), (int) block.getSize());
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    std::cout << "[ time     ] " << GetParam().name << ": " << juce::String (elapsed, 3) << " ms for " << block.getSize() << " bytes\n";
    RecordProperty ("milliseconds", juce::String (elapsed, 3).toStdString());

    juce::MemoryBlock after;
    instance.processor.getStateInformation (after);
    const auto sent = withoutPings (instance.flush());

    // A refused block must leave the saved state byte-for-byte unchanged and send nothing.
    if (! GetParam().restored)
    {
        EXPECT_EQ (before, after);
        EXPECT_EQ (0u, sent.size());
        return;
    }

    // A restored block must take the target and gain from validRoot, and the first message sent
    // must announce the new target under the instance's id.
    EXPECT_EQ (juce::String ("/track/9"), instance.processor.getCurrentTargetOscPrefix());
    EXPECT_EQ (juce::String ("Nine"), instance.processor.getCurrentTargetName());
    EXPECT_FLOAT_EQ (-30.0f, instance.valueOf ("gain"));
    ASSERT_FALSE (sent.empty());
    EXPECT_EQ (juce::String ("/plugin/a1/target"), sent[0].address());
}

INSTANTIATE_TEST_SUITE_P (
    Table, HostileDocuments,
    ::testing::Values (
        HostileCase { "nesting100000Deep", []
                      {
                          // Nests 100000 <a> elements inside the root and closes every one, so the
                          // only unusual thing about the document is its depth.
                          return blockFromBytes (declaration + "<TessarunePluginParameters oscPrefix=\"/track/9\" targetName=\"Nine\">"
                                                 + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</TessarunePluginParameters>");
                      } },
        HostileCase { "billionLaughs", []
                      {
                          // Each entity lolN holds 10 references to lol(N-1). lol9 therefore
                          // expands to 10^9 copies of "lol", 3×10^9 characters, placed in
                          // targetName.
                          std::string doctype = "<!DOCTYPE TessarunePluginParameters [<!ENTITY lol0 \"lol\">";

                          for (int i = 1; i < 10; ++i)
                              doctype += "<!ENTITY lol" + std::to_string (i) + " \"" + repeated ("&lol" + std::to_string (i - 1) + ";", 10) + "\">";

                          return blockFromBytes (declaration + doctype + "]><TessarunePluginParameters oscPrefix=\"/track/9\" targetName=\"&lol9;\">"
                                                 + "<PARAM id=\"gain\" value=\"-30.0\"/></TessarunePluginParameters>");
                      } },
        HostileCase { "externalEntityToALocalFile", []
                      {
                          // Declares an external entity naming the local file above and uses it as
                          // the root's content, where a reader that fetched it would add a gain
                          // PARAM.
                          return blockFromBytes (declaration + "<!DOCTYPE TessarunePluginParameters [<!ENTITY params SYSTEM \""
                                                 + localEntityFile().getFullPathName().toStdString() + "\">]>"
                                                 + "<TessarunePluginParameters oscPrefix=\"/track/9\" targetName=\"Nine\">&params;</TessarunePluginParameters>");
                      } },
        HostileCase { "utf16WithByteOrderMark", [] { return blockFromBytes (utf16LittleEndianWithBom ("<?xml version=\"1.0\" encoding=\"UTF-16\"?> " + validRoot)); } },
        HostileCase { "invalidUtf8InAnAttribute", []
                      {
                          // The targetName value contains a byte sequence that is not valid UTF-8.
                          // Everything else in the document matches validRoot.
                          return blockFromBytes (declaration + "<TessarunePluginParameters oscPrefix=\"/track/9\" targetName=\"Ni\xc3\x28ne\">"
                                                 + "<PARAM id=\"gain\" value=\"-30.0\"/></TessarunePluginParameters>");
                      } },
        HostileCase { "attributeOf16MiB", []
                      {
                          // 16 << 20 makes a targetName of 16,777,216 'n' characters.
                          return blockFromBytes (declaration + "<TessarunePluginParameters oscPrefix=\"/track/9\" targetName=\"" + std::string (16 << 20, 'n')
                                                 + "\"><PARAM id=\"gain\" value=\"-30.0\"/></TessarunePluginParameters>");
                      } },
        HostileCase { "nulBytesInTheText", []
                      {
                          // The std::string is built with an explicit length of 4, so both zero
                          // bytes reach the document; a plain char* constructor would stop at the
                          // first one.
                          return blockFromBytes (declaration + "<TessarunePluginParameters oscPrefix=\"/track/9\" targetName=\"Nine\">"
                                                 + std::string ("a\0\0b", 4) + "<PARAM id=\"gain\" value=\"-30.0\"/></TessarunePluginParameters>");
                      } },
        HostileCase { "fiveThousandAttributesOnTheRoot", []
                      {
                          // Adds 5000 attributes with distinct names, a0 to a4999, each with an
                          // empty value.
                          std::string attributes;

                          for (int i = 0; i < 5000; ++i)
                              attributes += " a" + std::to_string (i) + "=\"\"";

                          return blockFromBytes (declaration + "<TessarunePluginParameters oscPrefix=\"/track/9\" targetName=\"Nine\"" + attributes
                                                 + "><PARAM id=\"gain\" value=\"-30.0\"/></TessarunePluginParameters>");
                      } },
        HostileCase { "validStateFollowedByTrailingBytes", []
                      {
                          // The explicit length 31 covers the whole literal, leading zero bytes
                          // included. The stored length counts these trailing bytes too, so the
                          // block must be restored by stopping at the root's end tag.
                          return blockFromBytes (declaration + validRoot + std::string ("\0\0\0\xff\xfe junk <a> &x; <!DOCTYPE d>", 31));
                      },
                      true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
} // namespace
