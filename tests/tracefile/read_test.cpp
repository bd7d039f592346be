// What the trace-file layer reads: text in, records out, by the reading rules.

#include <gtest/gtest.h>

#include <fstream>

#include "TraceHelpers.h"

namespace {

// Feeds command-list texts to the reading layer and compares the records that come out, in order
// and in number. One table type drives two parameterized tests, so a text is checked once as
// pasted text through ReadText and once as file bytes through ReadFile, against the same
// expectation. The Content table holds mostly texts that read to their end; the Faults table holds
// mostly texts that break off, where the records completed before the break must survive. Three
// single tests after the tables cover what needs generated input: the full byte range, the borders
// between input blocks and a very long list.
struct ReadCase {
    // Becomes the suffix of the test's name through the lambda at the end of each table. gtest
    // wants such names unique within one instantiation and made of letters, digits and
    // underscores.
    const char* name;
    // A std::string and not a char pointer, because some cases carry NUL bytes in the middle of
    // the text. Those pieces are built with an explicit length, as in std::string("\0", 1); a bare
    // literal would end at its NUL and the case would test nothing.
    std::string text;
    // The complete expected result: a surplus, missing or reordered record fails the case. An
    // empty list stands both for a text without records and for a text refused before its first
    // record was complete.
    std::vector<Rec> records;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ReadCase. Without it a case would be shown by its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Puts the content into a declaration, a line feed and the root element. Cases that need something
// else around the records, such as attributes on the root, a DOCTYPE or a missing end tag, spell
// out the whole text instead.
std::string List(const std::string& content) { return "<?xml version=\"1.0\"?>\n<ListCmd>" + content + "</ListCmd>"; }
// The intact record that most cases place before the interesting spot. In the fault cases it is
// the proof that reading had got that far; it must keep matching kRecOne below, field by field.
const std::string kOne =
    "<DataInfo><CmdId>1</CmdId><DataType>0</DataType><Data>01</Data><Description>one</Description></DataInfo>";
// Usually placed after the interesting spot. If kRecTwo turns up in the result, reading went on
// past that spot; if it is missing, reading stopped there. Its values differ from those of kOne in
// each field, so the two can't be confused.
const std::string kTwo =
    "<DataInfo><CmdId>2</CmdId><DataType>1</DataType><Data>02</Data><Description>two</Description></DataInfo>";
// The fields are given in the order command number, data type, data, description. A Rec written as
// {} therefore expects two zeros and two empty strings, which is what empty or missing elements
// give.
const Rec kRecOne{1, 0, "01", "one"};
const Rec kRecTwo{2, 1, "02", "two"};
// The SOAP 1.1 envelope namespace. Cases bind it to a prefix, make it the default namespace or
// bind the usual prefix to something else, which shows that the binding decides and not the
// spelling of the prefix.
const std::string kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";

// Attributes(2) gives ' a0="" a1=""'. The leading blank lets the result follow an element name
// directly, and the running number keeps the names distinct, since a repeated attribute name is a
// fault of its own (see DuplicateAttribute). For 0 the result is empty.
std::string Attributes(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=\"\"";
    return out;
}

// n namespace declarations (prefixes p0, p1, ...), and n attributes of the
// runtime's names under those prefixes.
std::string Declarations(int n) {
    std::string out;
    // Declarations(2) gives ' xmlns:p0="urn:0" xmlns:p1="urn:1"'. Each prefix gets its own
    // namespace, so p0:type and p1:type are different attributes even to a reader that resolves
    // prefixes.
    for (int i = 0; i < n; ++i) out += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    return out;
}
// PrefixedTypes(2) gives ' p0:type="t" p1:type="t"'. The prefixes are bound only if Declarations
// with at least the same count stands in the same tag or around it;
// SixtyFiveUndeclaredPrefixedRuntimeAttributes uses this text without them and expects the same
// stop as with them.
std::string PrefixedTypes(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += " p" + std::to_string(i) + ":type=\"t\"";
    return out;
}

// Each case is read as Paste reads it (clipboard text) and as Open reads it
// (the same bytes in a file).
class ReadRules : public ::testing::TestWithParam<ReadCase> {};

// The text goes in as it stands, with its NUL bytes, byte order marks and line ends, so the
// expectation covers whatever ReadText does with these as well.
TEST_P(ReadRules, GiveTheExpectedRecordsOnPaste) { EXPECT_EQ(ReadText(GetParam().text), GetParam().records); }

// Takes the same table through a real file. A difference between the two tests for one case name
// points at the way the bytes are brought in, not at the reading rules.
TEST_P(ReadRules, GiveTheExpectedRecordsOnOpen) {
    TempDir dir;
    const auto path = dir.path() / "list.xml";
    {
        // Binary mode keeps the bytes as given; text mode on Windows would turn each line feed
        // into CR LF. The inner block ends the stream's life, which flushes and closes the file
        // before ReadFile opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(GetParam().text.data(), static_cast<std::streamsize>(GetParam().text.size()));
    }
    // The expected value is wrapped in an optional, so a file that could be opened must give a
    // list even when its content is faulty or empty. EmptyText, for instance, expects an empty
    // list and not a missing one.
    EXPECT_EQ(ReadFile(path), std::optional(GetParam().records));
}

// A code point above U+00FF keeps only its low byte: U+0141 becomes 0x41, and &#128578;, which is
// U+1F642, becomes 0x42. Some expected strings are split into several literals because a hex
// escape swallows following hex digits: "\x42b" would be one oversized character. A few cases here
// do stop early, such as an envelope-prefixed Header directly in the list, while the same
// namespace inside a record, or on a DataInfo itself, doesn't stop the reading. Records carrying
// href, id or a true nil attribute are left out without ending the list.
INSTANTIATE_TEST_SUITE_P(
    Content, ReadRules,
    ::testing::Values(
        ReadCase{"Canonical", List(kOne + kTwo), {kRecOne, kRecTwo}},
        ReadCase{"EntitiesAndReferences",
                 List("<DataInfo><Description>a&amp;b&#xA;c&#10;&lt;&gt;&quot;&apos;&#233;</Description></DataInfo>"),
                 {{0, 0, "", "a&b\nc\n<>\"'\xE9"}}},
        ReadCase{"Utf8ToLatin1Bytes",
                 List("<DataInfo><Description>\xC3\xA9\xC2\x80</Description></DataInfo>"),
                 {{0, 0, "", "\xE9\x80"}}},
        ReadCase{"CharactersAboveLatin1KeepTheirLowByte",
                 List("<DataInfo><Description>\xC5\x81\xE2\x82\xAC</Description></DataInfo>"),  // U+0141, U+20AC
                 {{0, 0, "", "\x41\xAC"}}},
        ReadCase{"CdataIsText", List("<DataInfo><Data><![CDATA[3B <8F>]]></Data></DataInfo>"), {{0, 0, "3B <8F>", ""}}},
        ReadCase{
            "CommentsInsideFieldsAreNotText",
            List("<DataInfo><CmdId>1<!--c-->2</CmdId><Data>0<!-- y -->1</Data><Description>a<!---->b<!-- <x> &amp; "
                 "-->c</Description></DataInfo>"),
            {{12, 0, "01", "abc"}}},
        ReadCase{"CommentsPiAndDoctypeSkipped",
                 "<?xml version=\"1.0\"?><!DOCTYPE ListCmd><!-- c --><?pi x?><ListCmd><!-- c -->" + kOne +
                     "<?pi y?></ListCmd>",
                 {kRecOne}},
        ReadCase{"WhitespaceBetweenElements",
                 "<ListCmd>\r\n  " + kOne + "\n\t" + kTwo + "\n</ListCmd>\n",
                 {kRecOne, kRecTwo}},
        ReadCase{"EmptyAndMissingElementsAreDefaults",
                 List("<DataInfo><CmdId></CmdId><DataType/><Data/></DataInfo><DataInfo/><DataInfo></DataInfo>"),
                 {{}, {}, {}}},
        ReadCase{"NumbersWithSurroundingWhitespace",
                 List("<DataInfo><CmdId> 42\n</CmdId><DataType>\t2 </DataType></DataInfo>"),
                 {{42, 2, "", ""}}},
        ReadCase{"LargestNumber",
                 List("<DataInfo><CmdId>4294967295</CmdId><DataType>7</DataType></DataInfo>"),
                 {{4294967295u, 7, "", ""}}},
        ReadCase{"ReorderedElements",
                 List("<DataInfo><Description>d</Description><Data>AA</Data><DataType>2</DataType><CmdId>9</CmdId></"
                      "DataInfo>"),
                 {{9, 2, "AA", "d"}}},
        ReadCase{"RepeatedElementSkipped",
                 List("<DataInfo><CmdId>1</CmdId><CmdId>2</CmdId><Data>01</Data><Data>x</Data></DataInfo>"),
                 {{1, 0, "01", ""}}},
        ReadCase{"NamesAreCaseSensitive",
                 List("<DataInfo><cmdid>5</cmdid><CmdId>6</CmdId></DataInfo><datainfo/>"),
                 {{6, 0, "", ""}}},
        ReadCase{"PrefixesAndNamespacesIgnored",
                 "<a:ListCmd xmlns:a=\"urn:a\"><b:DataInfo xmlns:b=\"urn:b\"><c:CmdId "
                 "xmlns:c=\"urn:c\">3</c:CmdId></b:DataInfo>"
                 "<DataInfo xmlns=\"urn:d\"><CmdId>4</CmdId></DataInfo></a:ListCmd>",
                 {{3, 0, "", ""}, {4, 0, "", ""}}},
        ReadCase{
            "OtherElementsSkippedWithTheirContent",
            List("<Other>" + kTwo + "</Other>" + kOne + "<x:Other xmlns:x=\"urn:x\"><DataInfo/></x:Other>" +
                 "<DataInfo><Extra><CmdId>8</CmdId></Extra><y:More xmlns:y=\"urn:y\"/><CmdId>2</CmdId></DataInfo>"),
            {kRecOne, {2, 0, "", ""}}},
        ReadCase{"NestedMarkupInDescriptionIsText",
                 List("<DataInfo><Description>a<b x=\"1\">c<d/></b>e</Description><CmdId>1</CmdId></DataInfo>"),
                 {{1, 0, "", "a<b x=\"1\">c<d/></b>e"}}},
        ReadCase{"EnvelopeElementInTheListIsAFault",
                 List(kOne + "<s:Header xmlns:s=\"" + kEnvelopeNs + "\"/>" + kTwo),
                 {kRecOne}},
        ReadCase{"SamePrefixBoundElsewhereIsSkipped",
                 List(kOne + "<SOAP-ENV:Header xmlns:SOAP-ENV=\"urn:not-the-envelope\"/>" + kTwo),
                 {kRecOne, kRecTwo}},
        ReadCase{"Soap12EnvelopeIsNotTheEnvelope",
                 List(kOne + "<s:Header xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"/>" + kTwo),
                 {kRecOne, kRecTwo}},
        ReadCase{"EnvelopeDefaultNamespaceHasNoPrefix",
                 List(kOne + "<Header xmlns=\"" + kEnvelopeNs + "\"/>" + kTwo),
                 {kRecOne, kRecTwo}},
        ReadCase{"EnvelopeElementInsideARecordIsSkipped",
                 "<ListCmd xmlns:s=\"" + kEnvelopeNs + "\"><DataInfo><s:X/><CmdId>1</CmdId></DataInfo>" + kTwo +
                     "</ListCmd>",
                 {{1, 0, "", ""}, kRecTwo}},
        ReadCase{"EnvelopePrefixedRecordIsARecord",
                 "<ListCmd xmlns:s=\"" + kEnvelopeNs + "\"><s:DataInfo><s:CmdId>1</s:CmdId></s:DataInfo></ListCmd>",
                 {{1, 0, "", ""}}},
        ReadCase{
            "CharacterReferencesOfAnyLength",
            List("<DataInfo><CmdId>&#x00031;&#0000050;</CmdId><Description>a&#x1F642;b&#128578;c&#x00041;&#0000065;"
                 "&#x00000000E9;&#x10FFFF;&#x20AC;</Description></DataInfo>"),
            {{12, 0, "",
              "a\x42"
              "b\x42"
              "cAA\xE9\xFF\xAC"}}},
        ReadCase{
            "LongReferencesInCdataAndCommentsStayText",
            List("<DataInfo><!-- &#x00041; --><Description><![CDATA[&#x00041;]]>&#x00041;</Description></DataInfo>"),
            {{0, 0, "", "&#x00041;A"}}},
        ReadCase{
            "DeclaredEncodingIsIgnored",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ListCmd><DataInfo><Description>\xC3\xA9</Description>"
            "</DataInfo></ListCmd>",
            {{0, 0, "", "\xE9"}}},
        ReadCase{
            "DeclaredLatin1IsIgnored",
            "\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><ListCmd><DataInfo><Description>\xC3\xA9</Description>"
            "</DataInfo></ListCmd>",
            {{0, 0, "", "\xE9"}}},
        ReadCase{
            "QuestionMarksInAnInstruction",
            "<?x <?a> b?>\n<ListCmd><?y ?? >?><DataInfo><CmdId>1<?z?>2</CmdId><Description>a<?p ?q?>b</Description>"
            "</DataInfo></ListCmd>",
            {{12, 0, "", "ab"}}},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF" + List(kOne), {kRecOne}},
        ReadCase{"InternalSubsetSkipped",
                 "<!DOCTYPE ListCmd [<!ELEMENT ListCmd ANY><!-- a > b --><?pi <?x?>]><ListCmd>" + kOne + "</ListCmd>",
                 {kRecOne}},
        ReadCase{"RawControlBytesInTextAreText",
                 List("<DataInfo><Description>\x01\x08\x0B\x1F\x7F</Description><Data>\x02</Data></DataInfo>"),
                 {{0, 0, "\x02", "\x01\x08\x0B\x1F\x7F"}}},
        ReadCase{"SixtyFourAttributes", List(kOne + "<Other" + Attributes(64) + "/>" + kTwo), {kRecOne, kRecTwo}},
        ReadCase{"SixtyFiveAttributes", List(kOne + "<Other" + Attributes(65) + "/>" + kTwo), {kRecOne, kRecTwo}},
        ReadCase{"ManyAttributesOnTheRootARecordAndItsFields",
                 "<ListCmd" + Attributes(300) + "><DataInfo" + Attributes(300) + "><CmdId" + Attributes(300) +
                     ">5</CmdId><Description" + Attributes(300) + ">d</Description></DataInfo>" + kTwo + "</ListCmd>",
                 {{5, 0, "", "d"}, kRecTwo}},
        ReadCase{"AttributesInsideADescriptionStayText",
                 List("<DataInfo><Description>a<b" + Attributes(3) +
                      " xmlns:q=\"u\" q:type='t'/>c</Description></DataInfo>"),
                 {{0, 0, "", "a<b a0=\"\" a1=\"\" a2=\"\" xmlns:q=\"u\" q:type='t'/>c"}}},
        ReadCase{"ManyDeclarationsThenTheEnvelopeBinding",
                 "<ListCmd" + Declarations(300) + " xmlns:s=\"" + kEnvelopeNs + "\">" + kOne + "<Other" +
                     Declarations(300) + "/><s:Header/>" + kTwo + "</ListCmd>",
                 {kRecOne}},
        ReadCase{"InnerDeclarationRebindsThePrefix",
                 "<ListCmd xmlns:s=\"" + kEnvelopeNs + "\"" + Declarations(100) + ">" + kOne +
                     "<s:Header xmlns:s=\"urn:x\"" + Declarations(100) + "/>" + kTwo + "</ListCmd>",
                 {kRecOne, kRecTwo}},
        ReadCase{"ReferenceAmongManyAttributesIsLeftOut",
                 List("<DataInfo" + Attributes(100) + " href=\"#r\"" + "/>" + kOne),
                 {kRecOne}},
        ReadCase{"SixtyFourPrefixedRuntimeAttributes",
                 List(kOne + "<Other" + Declarations(64) + PrefixedTypes(64) + "/>" + kTwo),
                 {kRecOne, kRecTwo}},
        ReadCase{"UndeclaredPrefixMatchesTheRuntimesAttribute",
                 List(kOne + "<DataInfo p:nil=\"true\"><CmdId>5</CmdId></DataInfo><DataInfo" + Attributes(100) +
                      " q:null=\"1\"/>" + kTwo),
                 {kRecOne, kRecTwo}},
        ReadCase{"SixtyFivePrefixedRuntimeAttributesBelowTheFields",
                 List(kOne + "<Other><x><y" + Declarations(65) + PrefixedTypes(65) + "/></x></Other>" + kTwo),
                 {kRecOne, kRecTwo}},
        ReadCase{
            "SoapReferencesAreLeftOut",
            List("<DataInfo href=\"#r\"/><DataInfo id=\"r\"><CmdId>5</CmdId></DataInfo><DataInfo href=\"#none\"/>" +
                 kOne),
            {kRecOne}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule behind this table: records whose end tag was read are kept, the record in progress and
// what follows are dropped. With 12a in the third record, kOne and kTwo stay and the fourth record
// is lost although it is sound. A wrong root or an entity declared in the DOCTYPE gives nothing at
// all, even where kOne stands before the use of the entity. Neighbouring limits are tested in
// pairs: 4294967295 reads in the table above and 4294967296 fails here, and 64 prefixed type
// attributes pass while 65 on a direct child of the list stop it.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReadRules,
    ::testing::Values(
        ReadCase{"BadNumberInThirdRecordKeepsTwo",
                 List(kOne + kTwo + "<DataInfo><CmdId>12a</CmdId></DataInfo><DataInfo><CmdId>4</CmdId></DataInfo>"),
                 {kRecOne, kRecTwo}},
        ReadCase{"ReferencesAreDroppedAfterAFault",
                 List(kOne + "<DataInfo href=\"#r\"/><DataInfo id=\"r\"><CmdId>5</CmdId></DataInfo>" + kTwo +
                      "<DataInfo id=\"s\"><CmdId>/</CmdId></DataInfo>"),
                 {kRecOne, kRecTwo}},
        ReadCase{"NegativeNumber", List(kOne + "<DataInfo><DataType>-1</DataType></DataInfo>"), {kRecOne}},
        // Only a minus before a value that is not 0 is refused: minus zero reads as 0.
        ReadCase{"MinusZeroIsZeroAndAMinusBeforeOneIsAFault",
                 List(kOne + "<DataInfo><CmdId>-0</CmdId><DataType>-00</DataType></DataInfo>" +
                      "<DataInfo><CmdId>-01</CmdId></DataInfo>" + kTwo),
                 {kRecOne, {0, 0, "", ""}}},
        ReadCase{"NumberTooLarge", List(kOne + "<DataInfo><CmdId>4294967296</CmdId></DataInfo>"), {kRecOne}},
        ReadCase{"TextEndsInsideARecord", "<ListCmd>" + kOne + "<DataInfo><CmdId>2</CmdId><Descr", {kRecOne}},
        ReadCase{
            "TextEndsInsideAnElement", "<ListCmd>" + kOne + kTwo + "<DataInfo><Description>abc", {kRecOne, kRecTwo}},
        ReadCase{"TextEndsAfterTheLastRecord", "<ListCmd>" + kOne + kTwo, {kRecOne, kRecTwo}},
        ReadCase{"SoapEnvelopeAroundTheList",
                 "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kEnvelopeNs + "\"><SOAP-ENV:Body>" + List(kOne) +
                     "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
                 {}},
        ReadCase{"OtherRootElement", "<Commands>" + kOne + "</Commands>", {}},
        ReadCase{"EmptyList", "<?xml version=\"1.0\"?><ListCmd xmlns:a=\"urn:a\"></ListCmd>", {}},
        ReadCase{"SelfClosingList", "<ListCmd/>", {}}, ReadCase{"EmptyText", "", {}},
        ReadCase{"BlanksOnly", " \r\n\t ", {}}, ReadCase{"NotXml", "Select 00 A4 04 00", {}},
        ReadCase{"LongReferenceBindsTheEnvelope",
                 List(kOne + "<s:Header xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope&#x0002F;\"/>" + kTwo),
                 {kRecOne}},
        ReadCase{"UndeclaredEntityNbsp",
                 List(kOne + "<DataInfo><Description>a&nbsp;</Description></DataInfo>" + kTwo),
                 {kRecOne}},
        ReadCase{
            "UndeclaredEntityCopy", List(kOne + "<DataInfo><Description>&copy;</Description></DataInfo>"), {kRecOne}},
        ReadCase{"UndeclaredEntityBogus",
                 List(kOne + kTwo + "<DataInfo><CmdId>3</CmdId>&bogus;</DataInfo>"),
                 {kRecOne, kRecTwo}},
        ReadCase{"UndeclaredEntityInAnAttribute", List(kOne + "<Other a=\"&nbsp;\"/>" + kTwo), {kRecOne}},
        ReadCase{"EntityNotInTheExternalSubset",
                 "<!DOCTYPE ListCmd SYSTEM \"list.dtd\"><ListCmd>" + kOne +
                     "<DataInfo><Description>&nbsp;</Description></DataInfo></ListCmd>",
                 {kRecOne}},
        ReadCase{"DeclaredEntity", "<!DOCTYPE ListCmd [<!ENTITY e \"x\">]><ListCmd>" + kOne + "&e;</ListCmd>", {}},
        ReadCase{"MismatchedEndTag", List(kOne + "<DataInfo><CmdId>2</CmdID></DataInfo>" + kTwo), {kRecOne}},
        ReadCase{"MismatchedEndOfARecord", List(kOne + "<DataInfo><CmdId>2</CmdId></Datainfo>" + kTwo), {kRecOne}},
        ReadCase{"BareLessThanInText", List(kOne + "<DataInfo><Description>a < b</Description></DataInfo>"), {kRecOne}},
        ReadCase{
            "BareAmpersandInText", List(kOne + "<DataInfo><Description>a & b</Description></DataInfo>"), {kRecOne}},
        ReadCase{"DuplicateAttribute", List(kOne + "<DataInfo a=\"1\" a=\"2\"/>" + kTwo), {kRecOne}},
        ReadCase{"ControlByteInATag", List(kOne + "<DataInfo\x01><CmdId>2</CmdId></DataInfo>"), {kRecOne}},
        ReadCase{"ControlCharacterReference",
                 List(kOne + "<DataInfo><Description>&#x1;</Description></DataInfo>"),
                 {kRecOne}},
        ReadCase{"BadUtf8", List(kOne + "<DataInfo><Description>\xE9t\xE9</Description></DataInfo>"), {kRecOne}},
        ReadCase{"Utf16ByteOrderMark", std::string("\xFF\xFE<\0L\0", 6) + List(kOne), {}},
        ReadCase{"SixtyFivePrefixedRuntimeAttributes",
                 List(kOne + "<Other" + Declarations(65) + PrefixedTypes(65) + "/>" + kTwo),
                 {kRecOne}},
        ReadCase{"SixtyFiveUndeclaredPrefixedRuntimeAttributes",
                 List(kOne + "<Other" + PrefixedTypes(65) + "/>" + kTwo),
                 {kRecOne}},
        ReadCase{"NulBetweenRecords", List(kOne + std::string("\0", 1) + kTwo), {kRecOne}},
        ReadCase{"NulInsideAnEndTag",
                 List(kOne + "<DataInfo><CmdId>2</CmdId></Data" + std::string("\0", 1) + "Info>"),
                 {kRecOne}},
        ReadCase{"FaultInsideASelfClosingRecord", "<ListCmd>" + kOne + "<DataInfo/ >" + kTwo + "</ListCmd>", {kRecOne}},
        ReadCase{"FaultInsideTheEndTagOfARecord",
                 "<ListCmd>" + kOne + "<DataInfo><CmdId>2</CmdId></DataInfo x>" + kTwo,
                 {kRecOne}},
        ReadCase{"TextEndsInsideAProcessingInstruction", "<ListCmd>" + kOne + "<?pi " + kTwo, {kRecOne}},
        ReadCase{"TextEndsInsideAComment", "<ListCmd>" + kOne + "<!-- " + kTwo, {kRecOne}},
        ReadCase{"FaultAfterNestedMarkupInARecord",
                 List(kOne + "<DataInfo><CmdId>2</CmdId><Description>a<b>/></b>z</Description></Dat>"),
                 {kRecOne}},
        ReadCase{"StopsAtFirstNul",
                 std::string("<ListCmd>") + kOne + std::string("\0", 1) + kTwo + "</ListCmd>",
                 {kRecOne}}),
    [](const auto& info) { return std::string(info.param.name); });

// Chains the writer and the reader, so an escape that one side writes and the other doesn't undo
// shows up here. This includes bytes that need escaping, such as & and line feeds, raw control
// bytes and the high bytes written as UTF-8.
TEST(ReadList, EveryByteSurvivesARoundTripThroughDescription) {
    std::string all;
    // Starts at 1 because a description ends at its first NUL. The counter is an int: an unsigned
    // char could never exceed 0xFF, and the loop would not end.
    for (int c = 1; c <= 0xFF; ++c) all.push_back(static_cast<char>(c));
    // The string starts with byte 1, so index 0x7F holds byte 0x80 and the second description
    // consists of the 128 high bytes alone.
    std::vector<Rec> recs = {{1, 0, "00", all}, {2, 2, "", all.substr(0x7F)}};
    EXPECT_EQ(ReadText(WriteRecs(recs)), recs);
}

// The input reaches the runtime in blocks of 64 KB: a long reference, a tag
// or the fault may lie across the border of two.
TEST(ReadList, ReferencesTagsAndFaultsAcrossInputBlocks) {
    // One complete record, then a second one left open inside its description, so that the filler
    // can push the next markup to any chosen offset.
    const std::string head = "<ListCmd>" + kOne + "<DataInfo><Description>";
    // The reference is 11 bytes long. At shift 0 it begins exactly on the border, shifts 1 to 10
    // cut it in two, at 11 it ends on the border, and 12 to 15 cut the end tag behind it after one
    // to four characters.
    for (std::size_t shift = 0; shift < 16; ++shift) {
        // Makes head and filler together 65536 - shift bytes long, so exactly shift bytes of the
        // following markup still fall into the first block. If the block size changes, this number
        // has to follow, or the test no longer hits a border.
        const std::string filler(65536 - head.size() - shift, 'a');
        // The stray x in the last end tag is a fault, so record 3 is dropped. That the three
        // records before it survive shows the fault was placed correctly behind the border too.
        const std::string text = head + filler + "&#x00000E9;</Description><CmdId>2</CmdId></DataInfo>" + kTwo +
                                 "<DataInfo><CmdId>3</CmdId></DataInfo x>";
        const std::vector<Rec> want = {kRecOne, {2, 0, "", filler + "\xE9"}, kRecTwo};
        EXPECT_EQ(ReadText(text), want) << "shift " << shift;
        TempDir dir;
        const auto path = dir.path() / "list.xml";
        // The stream is a temporary and is destroyed at the end of this statement, which closes
        // the file before the next line reads it.
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_EQ(ReadFile(path), std::optional(want)) << "shift " << shift;
    }
}

// gSOAP refuses arrays longer than its SOAP_MAXOCCURS setting, 100000 by default. The list here
// goes five past that, so it reads completely only if the limit doesn't apply to command lists.
TEST(ReadList, MoreThanTheRuntimesDefaultRecordLimit) {
    std::string text = "<ListCmd>";
    for (int i = 0; i < 100005; ++i) text += "<DataInfo><CmdId>" + std::to_string(i) + "</CmdId></DataInfo>";
    text += "</ListCmd>";
    std::vector<Rec> recs = ReadText(text);
    // An assertion and not an expectation: calling back() on an empty vector is undefined, so the
    // test must end here if the count is wrong.
    ASSERT_EQ(recs.size(), 100005u);
    // Numbers start at 0, so the last of 100005 records has number 100004. Together with the count
    // this shows that the tail of the list was read and not filled up with defaults.
    EXPECT_EQ(recs.back().cmdId, 100004u);
}

}  // namespace
