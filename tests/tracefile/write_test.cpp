// What the trace-file layer writes: the exact bytes of the command-list text.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "TraceHelpers.h"
#include "tracefile/CSoapFile.h"

namespace {

// Compares written command lists byte by byte with texts assembled from a declaration, a root
// start tag and records. Two forms are covered: the clipboard text, with a line feed after the
// declaration, and the file form, with CR LF there, which is obtained both by converting the first
// and by writing it directly. The last two tests use CSoapFile itself and check how its contexts
// behave when null, fresh or given input twice.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kRootStart =
    "<ListCmd xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:Zelnora1=\"http://www.zelnora.com/2000/DataType\">";

// Binary mode keeps the CR LF of the stored file. A fixture that can't be opened gives an empty
// string and no error, so a wrong path shows up as a failed comparison.
std::string Fixture(const char* name) {
    std::ifstream in(std::string(FIXTURE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Inserts its arguments unescaped. Callers pass the text as it must appear in the output, such as
// "Load &amp; go" for the description "Load & go".
std::string Record(const std::string& id, const std::string& type, const std::string& data, const std::string& desc) {
    return "<DataInfo><CmdId>" + id + "</CmdId><DataType>" + type + "</DataType><Data>" + data +
           "</Data><Description>" + desc + "</Description></DataInfo>";
}

// Tied to saved_two_records.xml: a change here needs the same change in that file.
const std::vector<Rec> kExample = {{1, 0, "00 A4 04 00", "Select"}, {2, 2, "", "Load & go"}};

TEST(WriteList, ExampleIsTheSavedFileByteForByte) {
    std::string text = WriteRecs(kExample);
    EXPECT_EQ(text, kDeclaration + "\n" + kRootStart + Record("1", "0", "00 A4 04 00", "Select") +
                        Record("2", "2", "", "Load &amp; go") + "</ListCmd>");
    std::string saved = zelvsc::ToFileForm(text);
    EXPECT_EQ(saved, Fixture("saved_two_records.xml"));
    EXPECT_EQ(WriteRecs(kExample, zelvsc::WriteListFileForm), saved);
    // The only line break of a saved file is the CR LF after the declaration.
    EXPECT_EQ(saved.find("\r\n"), kDeclaration.size());
    // The search starts two bytes past the declaration, just behind its CR LF, so any further
    // break would be found.
    EXPECT_EQ(saved.find_first_of("\r\n", kDeclaration.size() + 2), std::string::npos);
}

TEST(WriteList, ClipboardTextHasABareLineFeedAndNoOtherBreak) {
    std::string text = WriteRecs({{5, 1, "", "line1\nline2\r\n"}});
    EXPECT_EQ(text.find('\n'), kDeclaration.size());
    EXPECT_EQ(text.find_first_of("\r\n", kDeclaration.size() + 1), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // Breaks in a description are written as references because XML parsers turn a raw CR LF into
    // a single line feed; as references both characters come back unchanged.
    EXPECT_NE(text.find("<Description>line1&#xA;line2&#xD;&#xA;</Description>"), std::string::npos);
}

struct EscapeCase {
    const char* name;
    std::string description;
    std::string written;
};

// The case's name, not its bytes (which hold pointers): ctest names the
// test after what this prints.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class DescriptionEscapes : public ::testing::TestWithParam<EscapeCase> {};

// Compares the complete text and not just the description, so an escape that disturbed the markup
// around it would be noticed.
TEST_P(DescriptionEscapes, AreWrittenAsTheTableSays) {
    std::string text = WriteRecs({{1, 0, "", GetParam().description}});
    EXPECT_EQ(text, kDeclaration + "\n" + kRootStart + Record("1", "0", "", GetParam().written) + "</ListCmd>");
}

// High bytes count as Latin-1 code points: 0xE9 is U+00E9 and is written as C3 A9. The length 9 in
// EndsAtFirstNul covers "kept", the NUL and "lost", so the writer really is handed the part it
// must drop.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptionEscapes,
    ::testing::Values(EscapeCase{"Empty", "", ""}, EscapeCase{"Ampersand", "a&b", "a&amp;b"},
                      EscapeCase{"AngleBrackets", "<x>", "&lt;x&gt;"},
                      EscapeCase{"LineFeedAndCarriageReturn", "a\nb\rc", "a&#xA;b&#xD;c"},
                      EscapeCase{"TabAndQuotesUnchanged", "\t\"'", "\t\"'"},
                      EscapeCase{"LowControlBytesUnchanged", "\x01\x08\x0B\x0C\x1F", "\x01\x08\x0B\x0C\x1F"},
                      EscapeCase{"DeleteUnchanged", "\x7F", "\x7F"},
                      EscapeCase{"HighBytesAsUtf8", "\x80\x9F\xA0\xE9\xFF", "\xC2\x80\xC2\x9F\xC2\xA0\xC3\xA9\xC3\xBF"},
                      EscapeCase{"EndsAtFirstNul", std::string("kept\0lost", 9), "kept"},
                      EscapeCase{"TextThatLooksLikeMarkup", "&#x1;<Data/>", "&amp;#x1;&lt;Data/&gt;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteList, NumbersAndDataAreWrittenAsGiven) {
    std::string text = WriteRecs({{4294967295u, 65535, "3B 8F 80 01", ""}, {0, 7, "", "x"}});
    EXPECT_NE(text.find(Record("4294967295", "65535", "3B 8F 80 01", "")), std::string::npos);
    EXPECT_NE(text.find(Record("0", "7", "", "x")), std::string::npos);
}

TEST(WriteList, AnEmptyListStillGetsAnEndTag) {
    EXPECT_EQ(WriteRecs({}), kDeclaration + "\n" + kRootStart + "</ListCmd>");
}

TEST(WriteList, ManyRecordsAreExactAcrossTheRuntimeBuffer) {
    // Enough text to cross the runtime's send buffer many times, so that
    // references and empty elements fall on every offset of it.
    std::vector<Rec> recs;
    std::string expected = kDeclaration + "\n" + kRootStart;
    // The growing number and the alternating empty data change the record length, which moves the
    // markup relative to the buffer's borders.
    for (std::uint32_t i = 0; i < 5000; ++i) {
        recs.push_back({i, i % 3, i % 2 ? "" : "AA BB", "x\n\x01\x85"});
        // The four description bytes become nine: x, five for the line feed, one control byte and
        // two for 0x85.
        expected += Record(std::to_string(i), std::to_string(i % 3), i % 2 ? "" : "AA BB", "x&#xA;\x01\xC2\x85");
    }
    expected += "</ListCmd>";
    std::string text = WriteRecs(recs);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(WriteRecs(recs, zelvsc::WriteListFileForm), zelvsc::ToFileForm(expected));
    EXPECT_EQ(ReadText(text), recs);
}

TEST(WriteList, TextFarLongerThanItsRecordsIsExact) {
    // Line feeds grow fivefold in the text and high bytes sixfold in the
    // runtime's output: both outgrow any room made for them in advance.
    const std::vector<Rec> recs = {{1, 0, "", std::string(20000, '\n') + std::string(20000, '\xE9')}};
    // The 40000 bytes of the description become 100000 for the line feeds plus 40000 for the high
    // bytes.
    std::string desc;
    for (int i = 0; i < 20000; ++i) desc += "&#xA;";
    for (int i = 0; i < 20000; ++i) desc += "\xC3\xA9";
    const std::string expected = kDeclaration + "\n" + kRootStart + Record("1", "0", "", desc) + "</ListCmd>";
    EXPECT_EQ(WriteRecs(recs), expected);
    EXPECT_EQ(WriteRecs(recs, zelvsc::WriteListFileForm), zelvsc::ToFileForm(expected));
}

// Without a context there is no output, no input to set and nothing to free; a block read reports
// 0 bytes, the same as at the end of input.
TEST(CSoapFileContexts, NullContextsAreHarmless) {
    CSoapFile file;
    EXPECT_EQ(file.GetOutputText(nullptr), "");
    file.SetInputText("<ListCmd/>", nullptr);
    file.FreeStreamContext(nullptr);
    file.FreeFileContext(nullptr);
    char buffer[4];
    EXPECT_EQ(CSoapFile::ReadFileBlock(nullptr, buffer, sizeof buffer), 0u);
}

TEST(CSoapFileContexts, StreamContextStartsEmptyAndReplacesItsInput) {
    CSoapFile file;
    struct soap* ctx = file.CreateStreamContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(file.GetOutputText(ctx), "");
    file.SetInputText("<ListCmd><DataInfo><CmdId>1</CmdId></DataInfo></ListCmd>", ctx);
    // Replaces the first input. Had it been appended or ignored, record 1 would appear in the list
    // below.
    file.SetInputText("<ListCmd><DataInfo><CmdId>2</CmdId></DataInfo></ListCmd>", ctx);
    Zelnora1__DataInfoList list;
    zelvsc::ReadListFromStreamContext(ctx, list);
    EXPECT_EQ(ToRecs(list), (std::vector<Rec>{{2, 0, "", ""}}));
    file.FreeStreamContext(ctx);
}

}  // namespace
