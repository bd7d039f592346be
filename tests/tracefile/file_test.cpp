// Reading files: the saved form, fixtures written by other tools, bad input.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "TraceHelpers.h"
#include "tracefile/CSoapFile.h"

namespace {

std::filesystem::path Fixture(const char* name) { return std::filesystem::path(FIXTURE_DIR) / name; }

// Binary mode keeps line ends and odd bytes exactly as given. An existing file is replaced, and
// the stream is closed on return, so the bytes are there for the reader that follows.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct FileCase {
    const char* fixture;
    std::vector<Rec> records;
};

// The fixture's name, not the case's bytes (which hold pointers): ctest
// names the test after what this prints.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.fixture; }

class FixtureFiles : public ::testing::TestWithParam<FileCase> {};

// ReadFile gives an optional, so a fixture that cannot be opened fails the test even where the
// expected list is empty.
TEST_P(FixtureFiles, ReadAsExpected) { EXPECT_EQ(ReadFile(Fixture(GetParam().fixture)), GetParam().records); }

// Bad content costs only what follows it: the two records before the bad number are kept. Markup
// inside a description comes back as text, tags included, and the record after it is still read.
// An envelope or a file that is not XML opens but yields no records.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureFiles,
    ::testing::Values(FileCase{"saved_two_records.xml", {{1, 0, "00 A4 04 00", "Select"}, {2, 2, "", "Load & go"}}},
                      FileCase{"reordered_prefixed_mixed.xml", {{7, 2, "3B 8F", "Reset"}, {8, 0, "00 B0", ""}}},
                      FileCase{"third_record_bad_number.xml", {{10, 0, "01", "first"}, {11, 1, "02", "second"}}},
                      FileCase{"soap_envelope.xml", {}}, FileCase{"not_xml.bin", {}},
                      FileCase{"nested_markup_description.xml",
                               {{1, 0, "00",
                                 "a<l1><l2><l3><l4><l5><l6><l7><l8><l9><l10 k=\"v\">deep</l10></l9></l8></l7></l6>"
                                 "</l5></l4></l3></l2></l1>z"},
                                {2, 1, "", "after"}}}),
    [](const auto& info) {
        std::string name = info.param.fixture;
        // Googletest allows only letters, digits and underscores in such a name, so the part from
        // the first dot is cut off: saved_two_records.xml gives saved_two_records.
        return name.substr(0, name.find('.'));
    });

TEST(ReadFile, AFileThatCannotBeOpenedGivesNoContext) {
    TempDir dir;
    CSoapFile file;
    EXPECT_EQ(file.OpenFileContext((dir.path() / "missing.xml").string()), nullptr);
    EXPECT_EQ(ReadFile(dir.path() / "missing.xml"), std::nullopt);
    WriteBytes(dir.path() / "locked.xml", "<ListCmd/>");
    chmod((dir.path() / "locked.xml").c_str(), 0);
    // Root may open a file whatever its mode, so the check would fail there.
    if (geteuid() != 0) {
        EXPECT_EQ(ReadFile(dir.path() / "locked.xml"), std::nullopt);
    }
}

TEST(ReadFile, ADirectoryOrAnEmptyFileReadsNoRecords) {
    TempDir dir;
    WriteBytes(dir.path() / "empty.xml", "");
    EXPECT_EQ(ReadFile(dir.path() / "empty.xml"), std::vector<Rec>{});
    auto fromDir = ReadFile(dir.path());
    // Opening a folder may fail or succeed; if it succeeds, no records may come from it.
    if (fromDir) {
        EXPECT_EQ(*fromDir, std::vector<Rec>{});
    }
}

TEST(ReadFile, ReadFileBlockServesTheMeasuredSizeOnly) {
    TempDir dir;
    WriteBytes(dir.path() / "f.xml", "0123456789");
    CSoapFile file;
    // The size is measured here, at 10 bytes, before the append below makes the file 18 bytes
    // long.
    struct soap* ctx = file.OpenFileContext((dir.path() / "f.xml").string());
    ASSERT_NE(ctx, nullptr);
    // Bytes appended after the file was opened are not part of its text.
    { std::ofstream(dir.path() / "f.xml", std::ios::app) << "appended"; }
    char buffer[16] = {};
    // Asking for no bytes gives none and does not move the position, as the next read starts at
    // "0".
    EXPECT_EQ(CSoapFile::ReadFileBlock(ctx, buffer, 0), 0u);
    EXPECT_EQ(CSoapFile::ReadFileBlock(ctx, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // The buffer has room for 16 bytes, but only 6 of the measured 10 are left after the first 4.
    EXPECT_EQ(CSoapFile::ReadFileBlock(ctx, buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(CSoapFile::ReadFileBlock(ctx, buffer, sizeof buffer), 0u);
    file.FreeFileContext(ctx);
}

TEST(ReadFile, SavedFileReadsBackWhatWasWritten) {
    TempDir dir;
    // Each text here needs care on the way: XML readers turn a bare carriage return into a line
    // feed, byte E9 has to pass through UTF-8, and &<> would be taken for markup.
    std::vector<Rec> recs = {{1, 0, "00 A4 04 00", "line\nbreak\r\xE9"}, {2, 65535, "", ""}, {3, 1, "FF", "&<>"}};
    WriteBytes(dir.path() / "saved.xml", zelvsc::ToFileForm(WriteRecs(recs)));
    EXPECT_EQ(ReadFile(dir.path() / "saved.xml"), recs);
}

// About 100 MB of records, more than the runtime's default limit of 100,000
// entries, with long descriptions: every record arrives, in order.
TEST(BadInput, HundredMegabyteFileIsReadWhole) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "big.xml";
    const std::size_t kRecords = 200000;
    // Each record takes 543 bytes besides the digits of its number, so 200000 of them come to
    // about 109.7 million bytes, above the minimum asserted below.
    const std::string description(440, 'd');
    {
        std::ofstream out(path, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ListCmd>";
        for (std::size_t i = 0; i < kRecords; ++i)
            out << "<DataInfo><CmdId>" << i << "</CmdId><DataType>0</DataType><Data>00 A4</Data><Description>"
                << description << "</Description></DataInfo>";
        out << "</ListCmd>";
    }
    ASSERT_GE(std::filesystem::file_size(path), 100u * 1000 * 1000);
    std::size_t count = 0;
    bool allRight = true;
    // The records are compared in place inside the callback, without a second copy of the whole
    // list. count stays 0 if the callback is not run, and the check after the read then fails.
    ASSERT_TRUE(zelvsc::ReadListFile(path.string(), [&](const Zelnora1__DataInfoList& list) {
        count = list.DataInfo.size();
        for (std::size_t i = 0; i < count && allRight; ++i)
            allRight = list.DataInfo[i]->CmdId == i && list.DataInfo[i]->Description == description;
    }));
    EXPECT_EQ(count, kRecords);
    EXPECT_TRUE(allRight);
}

TEST(BadInput, OneHugeDescriptionIsKept) {
    TempDir dir;
    const std::string description(20 * 1000 * 1000, 'x');
    WriteBytes(dir.path() / "huge.xml", zelvsc::ToFileForm(WriteRecs({{1, 0, "", description}, {2, 0, "", "next"}})));
    auto recs = ReadFile(dir.path() / "huge.xml");
    ASSERT_TRUE(recs);
    ASSERT_EQ(recs->size(), 2u);
    // Only the sizes are compared, so a failure prints two numbers and not 20 million characters.
    EXPECT_EQ((*recs)[0].description.size(), description.size());
    EXPECT_EQ((*recs)[1].description, "next");
}

// Where a file stops being well-formed, as a user's editor counts: lines
// and columns from 1, a column in characters; the records before the fault
// are still read.
struct FaultCase {
    const char* name;
    std::string bytes;
    // No value stands for a well-formed file.
    std::optional<zelvsc::TextPosition> fault;
    std::size_t records;
};

TEST(ReadFile, TheFaultIsPlacedByLineAndColumn) {
    const std::string record = "<DataInfo><CmdId>1</CmdId></DataInfo>";
    const std::vector<FaultCase> cases = {
        {"saved form", zelvsc::ToFileForm(WriteRecs({{1, 0, "90 00", "a"}, {2, 0, "", "b"}})), std::nullopt, 2},
        {"mismatched end tag", "<?xml version=\"1.0\"?>\n<ListCmd>\n  <DataInfo><CmdId>1</CmdId></Data>\n</ListCmd>\n",
         zelvsc::TextPosition{3, 31}, 0},
        {"characters of two bytes before",
         "<ListCmd>" + record + "<DataInfo><Description>\xC3\xA9\xC3\xA9</Description>&bogus;",
         zelvsc::TextPosition{1, 86}, 1},
        {"carriage return and line feed", "<?xml version=\"1.0\"?>\r\n<ListCmd>\r\n" + record + "\r\n<a b>",
         zelvsc::TextPosition{4, 5}, 1},
        {"an open comment at the end", "<ListCmd>" + record + "\n<!-- open", zelvsc::TextPosition{2, 1}, 1},
        {"elements left open", "<ListCmd>\n<DataInfo>\n", zelvsc::TextPosition{3, 1}, 0},
        {"empty", "", zelvsc::TextPosition{1, 1}, 0},
        {"a byte that is no UTF-8", "<ListCmd>" + record + "<DataInfo><Description>\xFF", zelvsc::TextPosition{1, 70},
         1},
    };
    TempDir dir;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.path() / "list.xml", c.bytes);
        // Starts with a position no case expects, so a well-formed file passes only if the reader
        // clears it. The 99 records below likewise show whether the callback ran.
        std::optional<zelvsc::TextPosition> fault = zelvsc::TextPosition{99, 99};
        std::size_t records = 99;
        // The result is true for ill-formed text as well; the fault is reported through the last
        // argument.
        ASSERT_TRUE(zelvsc::ReadListFile((dir.path() / "list.xml").string(),
                                         [&](const Zelnora1__DataInfoList& list) { records = list.DataInfo.size(); },
                                         &fault));
        EXPECT_EQ(records, c.records);
        // This has to stop the case on a mismatch, as c.fault is read below whenever fault is set.
        ASSERT_EQ(fault.has_value(), c.fault.has_value());
        if (fault) {
            EXPECT_EQ(fault->line, c.fault->line);
            EXPECT_EQ(fault->column, c.fault->column);
        }
    }
}

// A file of many blocks is checked on a thread of its own while the runtime
// reads what the check has passed: the records are those of the same bytes
// read as clipboard text, and the fault is placed as in a short file,
// wherever it lies.
TEST(ReadFile, ALongFileReadsAsTheSameTextWhereverItsFaultLies) {
    const std::string record =
        "<DataInfo><CmdId>7</CmdId><Description>" + std::string(200, 'x') + "</Description></DataInfo>\n";
    std::string head = "<?xml version=\"1.0\"?>\n<ListCmd>\n";
    for (int i = 0; i < 2000; ++i) head += record;  // about 500 KB: lines 3 to 2002
    const std::string along(200000, 'c');
    // The column inside the record follows from its length: <DataInfo> takes 10 characters,
    // <Description> 13 and the filler 200000, so "&bogus;" starts at 200024. The unfinished record
    // does not count, which leaves 2000. In the last case the fault comes after one record, and
    // the 2000 in the rest of the file must not be read.
    const std::vector<FaultCase> cases = {
        {"well-formed", head + "</ListCmd>\n", std::nullopt, 2000},
        {"mismatched end tag", head + "<DataInfo></Data>", zelvsc::TextPosition{2003, 13}, 2000},
        {"an open comment at the end", head + "<!-- " + along, zelvsc::TextPosition{2003, 1}, 2000},
        {"a fault after a comment of many blocks", head + "<!-- " + along + " -->\n<a b>",
         zelvsc::TextPosition{2004, 5}, 2000},
        {"a fault inside a record", head + "<DataInfo><Description>" + along + "&bogus;",
         zelvsc::TextPosition{2003, 200024}, 2000},
        {"elements left open", head + "<DataInfo>\n", zelvsc::TextPosition{2004, 1}, 2000},
        {"a fault in the first block", "<ListCmd>" + record + "</Other>" + head, zelvsc::TextPosition{2, 3}, 1},
    };
    TempDir dir;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.path() / "list.xml", c.bytes);
        std::optional<zelvsc::TextPosition> fault;
        std::vector<Rec> records;
        ASSERT_TRUE(zelvsc::ReadListFile((dir.path() / "list.xml").string(),
                                         [&](const Zelnora1__DataInfoList& list) { records = ToRecs(list); }, &fault));
        EXPECT_EQ(records.size(), c.records);
        // Comparing whole records, not just their number, shows any that were lost, doubled or
        // mixed up between blocks. ReadText takes the same bytes from memory.
        EXPECT_EQ(records, ReadText(c.bytes));
        ASSERT_EQ(fault.has_value(), c.fault.has_value());
        if (fault) {
            EXPECT_EQ(fault->line, c.fault->line);
            EXPECT_EQ(fault->column, c.fault->column);
        }
    }
}

TEST(BadInput, DeepNestingEndsWithTheRecordsBeforeIt) {
    // Far deeper than any list: the runtime's depth limit ends the reading,
    // in bounded time, keeping the complete records.
    std::string text = "<ListCmd><DataInfo><CmdId>1</CmdId></DataInfo><Other>";
    // None of these elements is closed, so the nesting only grows until the limit is met.
    for (int i = 0; i < 20000; ++i) text += "<a>";
    EXPECT_EQ(ReadText(text), (std::vector<Rec>{{1, 0, "", ""}}));
    // Here the nesting lies inside the second record, which is never completed and so is dropped,
    // while the first is kept.
    std::string inDescription = "<ListCmd><DataInfo><CmdId>1</CmdId></DataInfo><DataInfo><Description>";
    for (int i = 0; i < 20000; ++i) inDescription += "<a>";
    EXPECT_EQ(ReadText(inDescription), (std::vector<Rec>{{1, 0, "", ""}}));
}

}  // namespace
