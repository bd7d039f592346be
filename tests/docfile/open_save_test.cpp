// File > Open, Save and Save As in the started manager, on real files.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>

#include "DocFileFixture.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "res/resource.h"
#include "tracefile/ListText.h"

namespace zelvsc::test::docfile {
namespace {

const char16_t kFilter[] = u"Xml (*.xml)|*.xml|All Files (*.*)|*.*||";

void ExpectFileDialog(const FileDialogScript::Seen& seen, bool open) {
    EXPECT_EQ(seen.open, open);
    EXPECT_EQ(seen.defExt, u"xml");
    EXPECT_EQ(seen.filter, kFilter);
    EXPECT_EQ(seen.flags, 6u);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(DocFileTest, OpenKeepsFileOrderInTheListAndItemOrderInTheRows) {
    Add({9});
    const std::size_t historyRows = HistoryTexts().size();
    ASSERT_GT(historyRows, 0u);
    ASSERT_TRUE(Enabled(ID_FILE_PRINT));
    const std::string path = folder.File("three.xml");
    WriteBytes(path, zelvsc::ToFileForm(ListText({{3, u"three"}, {1, u"one"}, {2, u"two", {}, 7}})));

    dialogs.Answer(path);
    ASSERT_TRUE(Command(ID_FILE_OPEN));

    ASSERT_EQ(dialogs.seen().size(), 1u);
    ExpectFileDialog(dialogs.seen()[0], true);
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{3, 1, 2}));
    EXPECT_EQ(RowIds(), (std::vector<std::uint32_t>{1, 2, 3}));
    for (const auto& record : Doc().GetCommands()) {
        EXPECT_EQ(record->status, StatusLoaded);
        EXPECT_EQ(record->readerIndex, -1);
    }
    EXPECT_EQ(Doc().GetCommand(2)->dataType, TypeUnknown);
    EXPECT_EQ(Doc().GetCommand(0)->description, u"three");
    EXPECT_EQ(zelvsc::test::ListRowTexts(Rows(), 4),
              (std::vector<std::u16string>{u"Data load", u"Data load", u"Data load"}));
    // The history's entries went with the old records; its view keeps the rows.
    EXPECT_TRUE(Doc().GetHistory().empty());
    EXPECT_EQ(HistoryTexts().size(), historyRows);
    EXPECT_FALSE(Enabled(ID_FILE_PRINT));
}

// Open of a long file: the window handles its events while the file is
// read and while its records go into the list, the status bar shows how
// far it is, no command of the document runs meanwhile, and every record
// arrives.
TEST_F(DocFileTest, ALongOpenShowsItsProgressAndHoldsTheCommands) {
    constexpr std::uint32_t kRecords = 60000;
    std::vector<Rec> records;
    for (std::uint32_t i = 0; i < kRecords; ++i) records.push_back({kRecords - i, u"long list", {0x90, 0x00}});
    const std::string path = folder.File("long.xml");
    WriteBytes(path, zelvsc::ToFileForm(ListText(records)));
    auto* bar = static_cast<CStatusBar*>(window.Frame()->GetControlBar(AFX_IDW_STATUS_BAR));
    ASSERT_NE(bar, nullptr);
    const CString idle = bar->GetPaneText(0);

    int ticks = 0;
    bool commandsOff = true, reading = false;
    std::vector<int> added;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!Doc().IsLoading()) return;
        ++ticks;
        const std::string pane = bar->GetPaneText(0).ToUtf8();
        int n = 0, of = 0;
        if (pane == "Reading records") reading = true;
        else if (std::sscanf(pane.c_str(), "Adding records: %d of %d", &n, &of) == 2 && of == int(kRecords))
            added.push_back(n);
        for (UINT id : std::initializer_list<UINT>{ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_PRINT})
            commandsOff = commandsOff && !Enabled(id);
    });
    probe.start(1);
    dialogs.Answer(path);
    ASSERT_TRUE(Command(ID_FILE_OPEN));
    probe.stop();

    EXPECT_GT(ticks, 2);
    EXPECT_TRUE(reading);
    ASSERT_FALSE(added.empty());
    EXPECT_TRUE(std::is_sorted(added.begin(), added.end()));
    EXPECT_TRUE(commandsOff);
    EXPECT_FALSE(Doc().IsLoading());
    EXPECT_EQ(bar->GetPaneText(0), idle);
    ASSERT_EQ(Doc().GetCommands().size(), std::size_t{kRecords});
    EXPECT_EQ(Rows().GetItemCount(), int(kRecords));
    EXPECT_EQ(Doc().GetCommand(0)->cmdId, kRecords);
    EXPECT_EQ(RowIds().front(), 1u);
    EXPECT_TRUE(Enabled(ID_FILE_SAVE));
}

// File > New of a long list: the rows and records are gone at once, the
// window handles its events while the dropped records are freed, the status
// bar says so, and no command of the document runs meanwhile.
TEST_F(DocFileTest, ALongNewFreesOnAWorkerAndHoldsTheCommands) {
    constexpr std::uint32_t kRecords = 600000;
    CCmdListView* list = window.List();
    list->HoldRows(true);
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        auto record = std::make_unique<CommandRecord>();
        record->cmdId = i + 1;
        record->description = u"a record of a long list";
        record->data = {0x00, 0xA4, 0x04, 0x00, 0x07};
        list->AddCommand(Doc().AppendCommand(std::move(record)));
    }
    list->HoldRows(false);
    auto* bar = static_cast<CStatusBar*>(window.Frame()->GetControlBar(AFX_IDW_STATUS_BAR));
    ASSERT_NE(bar, nullptr);
    const CString idle = bar->GetPaneText(0);

    int ticks = 0;
    bool commandsOff = true, emptied = true, clearing = false;
    QElapsedTimer sinceNew;
    qint64 firstTickMs = -1, lastTickMs = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!Doc().IsClearing()) return;
        ++ticks;
        lastTickMs = sinceNew.elapsed();
        if (firstTickMs < 0) firstTickMs = lastTickMs;
        clearing = clearing || bar->GetPaneText(0) == CString(u"Clearing records");
        emptied = emptied && Doc().GetCommands().empty() && Rows().GetItemCount() == 0;
        for (UINT id : std::initializer_list<UINT>{ID_FILE_NEW, ID_FILE_OPEN, ID_EDIT_PASTE, ID_OPERATION_START})
            commandsOff = commandsOff && !Enabled(id);
    });
    probe.start(1);
    sinceNew.start();
    ASSERT_TRUE(Command(ID_FILE_NEW));
    probe.stop();

    EXPECT_GT(ticks, 0) << "events were handled while the records were freed";
    // The progress shows once the work has taken 10 ms.
    if (lastTickMs - firstTickMs >= 15) EXPECT_TRUE(clearing) << lastTickMs - firstTickMs;
    EXPECT_TRUE(emptied);
    EXPECT_TRUE(commandsOff);
    EXPECT_FALSE(Doc().IsClearing());
    EXPECT_EQ(bar->GetPaneText(0), idle);
    EXPECT_TRUE(Enabled(ID_FILE_NEW));
    EXPECT_TRUE(Enabled(ID_FILE_OPEN));
}

// Save of a long list: the window handles its events while the records are
// written, the status bar says so, no command of the document runs
// meanwhile, and the file holds every record.
TEST_F(DocFileTest, ALongSaveShowsItsProgressAndHoldsTheCommands) {
    constexpr std::uint32_t kRecords = 60000;
    std::vector<Rec> records;
    for (std::uint32_t i = 0; i < kRecords; ++i) records.push_back({i + 1, u"long list", {0x90, 0x00}});
    const std::string text = zelvsc::ToFileForm(ListText(records));
    const std::string opened = folder.File("long.xml");
    WriteBytes(opened, text);
    dialogs.Answer(opened);
    ASSERT_TRUE(Command(ID_FILE_OPEN));
    auto* bar = static_cast<CStatusBar*>(window.Frame()->GetControlBar(AFX_IDW_STATUS_BAR));
    ASSERT_NE(bar, nullptr);
    const CString idle = bar->GetPaneText(0);

    int ticks = 0;
    bool commandsOff = true, saving = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!Doc().IsSaving()) return;
        ++ticks;
        saving = saving || bar->GetPaneText(0) == CString(u"Saving records");
        for (UINT id : std::initializer_list<UINT>{ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_EDIT_PASTE})
            commandsOff = commandsOff && !Enabled(id);
    });
    probe.start(1);
    const std::string saved = folder.File("saved.xml");
    dialogs.Answer(saved);
    ASSERT_TRUE(Command(ID_FILE_SAVE));
    probe.stop();

    EXPECT_GT(ticks, 2);
    EXPECT_TRUE(saving);
    EXPECT_TRUE(commandsOff);
    EXPECT_FALSE(Doc().IsSaving());
    EXPECT_EQ(bar->GetPaneText(0), idle);
    EXPECT_EQ(ReadBytes(saved), text);
}

TEST_F(DocFileTest, OpenOfTextWithAFaultLoadsTheRecordsBeforeIt) {
    Add({9});
    std::string text = ListText({{1}, {2}, {3}});
    text.replace(text.rfind("<CmdId>3<"), 9, "<CmdId>12a<");
    const std::string path = folder.File("fault.xml");
    WriteBytes(path, text);
    dialogs.Answer(path);
    ASSERT_TRUE(Command(ID_FILE_OPEN));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(RowIds(), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(DocFileTest, OpenThatFindsNoRecordChangesNothing) {
    const std::string valid = zelvsc::ToFileForm(ListText({{1}}));
    WriteBytes("a.xm", valid);  // a path of four characters is never opened
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        std::optional<std::string> contents;
    } cases[] = {
        {"empty ListCmd", folder.File("empty.xml"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ListCmd></ListCmd>"},
        {"self-closing ListCmd", folder.File("closed.xml"), "<ListCmd/>"},
        {"not XML", folder.File("text.xml"), "just some text\n"},
        {"another root", folder.File("other.xml"), "<Other>" + valid.substr(valid.find("<ListCmd")) + "</Other>"},
        {"empty file", folder.File("zero.xml"), ""},
        {"missing file", folder.File("missing.xml"), std::nullopt},
        {"a folder", folder.path(), std::nullopt},
        {"cancelled dialog", std::nullopt, std::nullopt},
        {"path of four characters", std::string("a.xm"), std::nullopt},
    };
    CommandRecord* seven = Add({7});
    CommandRecord* eight = Add({8});
    const std::size_t history = Doc().GetHistory().size();
    const std::size_t historyRows = HistoryTexts().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.contents) WriteBytes(*c.answer, *c.contents);
        dialogs.Answer(c.answer);
        EXPECT_TRUE(Command(ID_FILE_OPEN));
        ASSERT_EQ(Doc().GetCommands().size(), 2u);
        EXPECT_EQ(Doc().GetCommand(0), seven);
        EXPECT_EQ(Doc().GetCommand(1), eight);
        EXPECT_EQ(RowIds(), (std::vector<std::uint32_t>{7, 8}));
        EXPECT_EQ(Doc().GetHistory().size(), history);
        EXPECT_EQ(HistoryTexts().size(), historyRows);
    }
}

// A FIFO (or a name that leads to one) is refused before it is opened, at
// once: the window never waits for a writer. If an open did wait, a helper
// ends it after 3 s by opening the FIFO itself, and the time shows it.
TEST_F(DocFileTest, OpenOfAFifoIsRefusedAtOnce) {
    const std::string fifo = folder.File("pipe.xml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), folder.File("link.xml").c_str()), 0);
    std::atomic<bool> done{false};
    std::thread unblock([&] {
        while (!done) {
            for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done) {
                int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        }
    });
    CommandRecord* seven = Add({7});
    for (const std::string& path : {fifo, folder.File("link.xml")}) {
        SCOPED_TRACE(path);
        dialogs.Answer(path);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(Command(ID_FILE_OPEN));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
        ASSERT_EQ(Doc().GetCommands().size(), 1u);
        EXPECT_EQ(Doc().GetCommand(0), seven);
    }
    done = true;
    unblock.join();
}

// The file of the README's example, with the records in list order (not in
// row order) and its one line break stored as CR LF.
TEST_F(DocFileTest, SaveAndSaveAsWriteTheSameFileInListOrder) {
    Add({2, u"Load & go", {}, 2});
    Add({1, u"Select", {0x00, 0xA4, 0x04, 0x00}, 0});
    const std::size_t history = Doc().GetHistory().size();
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<ListCmd xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:Zelnora1=\"http://www.zelnora.com/2000/DataType\">"
        "<DataInfo><CmdId>2</CmdId><DataType>2</DataType><Data></Data><Description>Load &amp; go</Description>"
        "</DataInfo>"
        "<DataInfo><CmdId>1</CmdId><DataType>0</DataType><Data>00 A4 04 00</Data><Description>Select</Description>"
        "</DataInfo></ListCmd>";

    dialogs.Answer(folder.File("save.xml"));
    ASSERT_TRUE(Command(ID_FILE_SAVE));
    dialogs.Answer(folder.File("save-as.xml"));
    ASSERT_TRUE(Command(ID_FILE_SAVE_AS));

    EXPECT_EQ(ReadBytes(folder.File("save.xml")), expected);
    EXPECT_EQ(ReadBytes(folder.File("save-as.xml")), expected);
    ASSERT_EQ(dialogs.seen().size(), 2u);
    ExpectFileDialog(dialogs.seen()[0], false);
    ExpectFileDialog(dialogs.seen()[1], false);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"save-as.xml", "save.xml"}));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(Doc().GetHistory().size(), history);
}

TEST_F(DocFileTest, SaveKeepsTheModeOfAnExistingFileAndGivesANewOneTheUmasksMode) {
    Add({1});
    const std::string existing = folder.File("existing.xml");
    WriteBytes(existing, "old");
    ASSERT_EQ(::chmod(existing.c_str(), 0604), 0);
    dialogs.Answer(existing);
    ASSERT_TRUE(Command(ID_FILE_SAVE));
    EXPECT_EQ(ReadBytes(existing), zelvsc::ToFileForm(ListText({{1}})));
    EXPECT_EQ(ModeOf(existing), 0604u);

    const mode_t previous = ::umask(027);
    dialogs.Answer(folder.File("new.xml"));
    const bool saved = Command(ID_FILE_SAVE);
    ::umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(ModeOf(folder.File("new.xml")), 0640u);
}

TEST_F(DocFileTest, SaveThatFailsLeavesTheOldFileAsItWas) {
    // Enough records that the text needs more than one write.
    std::vector<Rec> records;
    for (std::uint32_t id = 0; id < 200; ++id) records.push_back({id, u"a description long enough to fill the file"});
    for (const Rec& rec : records) Add(rec);
    const std::string path = folder.File("list.xml");
    struct Case {
        const char* name;
        std::function<ssize_t(int, const void*, std::size_t)> write;
    } cases[] = {
        {"disk full after half the text",
         [calls = 0](int fd, const void* p, std::size_t n) mutable -> ssize_t {
             if (calls++ == 0) return ::write(fd, p, n / 2);
             errno = ENOSPC;
             return -1;
         }},
        {"I/O error at once",
         [](int, const void*, std::size_t) -> ssize_t {
             errno = EIO;
             return -1;
         }},
        {"nothing written", [](int, const void*, std::size_t) -> ssize_t { return 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, "the old contents");
        zelvsc::SetFileWriteFunction(c.write);
        dialogs.Answer(path);
        EXPECT_TRUE(Command(ID_FILE_SAVE));
        zelvsc::SetFileWriteFunction(nullptr);
        EXPECT_EQ(ReadBytes(path), "the old contents");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"list.xml"}));
    }
    // Interrupted writes are taken up again.
    zelvsc::SetFileWriteFunction([calls = 0](int fd, const void* p, std::size_t n) mutable -> ssize_t {
        if (calls++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, p, n < 100 ? n : 100);
    });
    dialogs.Answer(path);
    EXPECT_TRUE(Command(ID_FILE_SAVE));
    zelvsc::SetFileWriteFunction(nullptr);
    EXPECT_EQ(ReadBytes(path), zelvsc::ToFileForm(ListText(records)));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"list.xml"}));
}

// A file with another name (a hard link) stays one file: Save writes into
// it, and both names show the list.
TEST_F(DocFileTest, SaveIntoAFileWithAnotherNameWritesBoth) {
    Add({1});
    WriteBytes(folder.File("list.xml"), "the old contents");
    ASSERT_EQ(::link(folder.File("list.xml").c_str(), folder.File("other.xml").c_str()), 0);
    dialogs.Answer(folder.File("list.xml"));
    EXPECT_TRUE(Command(ID_FILE_SAVE));
    EXPECT_EQ(ReadBytes(folder.File("list.xml")), zelvsc::ToFileForm(ListText({{1}})));
    EXPECT_EQ(ReadBytes(folder.File("other.xml")), zelvsc::ToFileForm(ListText({{1}})));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"list.xml", "other.xml"}));
}

// The dialog's path names the file in the file system's own encoding, not
// in the ANSI code page (which has no Omega and would give another name).
TEST_F(DocFileTest, PathsBeyondAsciiNameTheFileTheDialogChose) {
    Add({4});
    const std::string saved = folder.File("\xCE\xA9mega caf\xC3\xA9.xml");
    dialogs.Answer(saved);
    ASSERT_TRUE(Command(ID_FILE_SAVE));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"\xCE\xA9mega caf\xC3\xA9.xml"}));
    window.List()->ClearList();
    Doc().ClearAll();
    dialogs.Answer(saved);
    ASSERT_TRUE(Command(ID_FILE_OPEN));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{4}));
}

// Names that are not UTF-8 name the file they are. Qt's text form of such
// a name has U+FFFD for its bad bytes (as the script here gives); the
// folder's names say which file it was. Two names that Qt shows alike are
// ambiguous: nothing is read or written then.
TEST_F(DocFileTest, NamesThatAreNotUtf8NameTheirOwnFile) {
    const std::string latin1 = folder.File("caf\xE9.xml");
    WriteBytes(latin1, zelvsc::ToFileForm(ListText({{3}})));
    dialogs.Answer(latin1);
    ASSERT_TRUE(Command(ID_FILE_OPEN));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{3}));
    Add({4});
    dialogs.Answer(latin1);
    ASSERT_TRUE(Command(ID_FILE_SAVE));
    EXPECT_EQ(ReadBytes(latin1), zelvsc::ToFileForm(ListText({{3}, {4}})));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"caf\xE9.xml"}));

    // A folder whose own name is not UTF-8.
    ASSERT_EQ(::mkdir(folder.File("d\xFF").c_str(), 0700), 0);
    WriteBytes(folder.File("d\xFF/list.xml"), zelvsc::ToFileForm(ListText({{5}})));
    dialogs.Answer(folder.File("d\xFF/list.xml"));
    ASSERT_TRUE(Command(ID_FILE_OPEN));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{5}));

    // The lossless wide form (a lone surrogate for each bad byte) names the
    // file exactly, whatever else the folder holds.
    WriteBytes(folder.File("caf\xE8.xml"), zelvsc::ToFileForm(ListText({{8}})));
    CFileDialog::SetHook([&](const CFileDialog&) -> std::optional<CString> {
        return CString(zelvsc::Utf8ToUtf16(folder.File("caf\xE8.xml"), zelvsc::Utf8Invalid::Escape));
    });
    ASSERT_TRUE(Command(ID_FILE_OPEN));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{8}));
    CFileDialog::SetHook(nullptr);

    // caf\xE9 and caf\xE8 both show as "caf\uFFFD.xml".
    FileDialogScript again;
    again.Answer(latin1);
    ASSERT_TRUE(Command(ID_FILE_OPEN));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{8}));
    again.Answer(latin1);
    ASSERT_TRUE(Command(ID_FILE_SAVE));
    EXPECT_EQ(ReadBytes(latin1), zelvsc::ToFileForm(ListText({{3}, {4}})));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"caf\xE8.xml", "caf\xE9.xml", "d\xFF"}));
}

// Qt shows a name without its leading byte-order mark; the name it showed
// is still found among the folder's names, read and written in place.
TEST_F(DocFileTest, ANameShownWithoutItsByteOrderMarkNamesItsFile) {
    const std::string marked = folder.File("\xEF\xBB\xBF\xFF.xml");
    WriteBytes(marked, zelvsc::ToFileForm(ListText({{6}})));
    dialogs.Answer(folder.File("\xFF.xml"));  // shown as "\uFFFD.xml"
    ASSERT_TRUE(Command(ID_FILE_OPEN));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{6}));
    Add({7});
    dialogs.Answer(folder.File("\xFF.xml"));
    ASSERT_TRUE(Command(ID_FILE_SAVE));
    EXPECT_EQ(ReadBytes(marked), zelvsc::ToFileForm(ListText({{6}, {7}})));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"\xEF\xBB\xBF\xFF.xml"}));
}

// The platform's conversions give the file-name forms Qt gives: a name's
// bytes to the text Qt shows (U+FFFD for each byte that is not UTF-8, a
// leading byte-order mark dropped) and Qt's text to the bytes it opens (a
// lone surrogate as U+FFFD). The document and the print-to option rely on it.
TEST(FileNameForm, PlatformConversionsGiveQtsForms) {
    const struct {
        std::string bytes;
        std::u16string shown;
    } names[] = {
        {"list.xml", u"list.xml"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE6\x97\xA5\xF0\x9F\x98\x80", u"\u65E5\U0001F600"},
        {"caf\xE9", u"caf\uFFFD"},
        {"\xE6\x97.x", u"\uFFFD\uFFFD.x"},                  // cut short
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xEF\xBB\xBF"
         "a",
         u"a"},
        {"a\xEF\xBB\xBF", u"a\uFEFF"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF", u"\uFEFF"},
    };
    for (const auto& name : names) {
        const QString qt = QFile::decodeName(QByteArray(name.bytes.data(), static_cast<qsizetype>(name.bytes.size())));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(qt.utf16()), static_cast<std::size_t>(qt.size())),
                  name.shown)
            << name.bytes;
        std::u16string platform = zelvsc::Utf8ToUtf16(name.bytes, zelvsc::Utf8Invalid::Replace);
        if (!platform.empty() && platform.front() == u'\uFEFF') platform.erase(0, 1);
        EXPECT_EQ(platform, name.shown) << name.bytes;
    }

    const struct {
        std::u16string text;
        std::string bytes;
    } texts[] = {
        {u"caf\u00E9", "caf\xC3\xA9"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\uFEFF"
         u"a",
         "\xEF\xBB\xBF"
         "a"},
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
        {u"caf" + std::u16string(1, char16_t(0xDCE9)), "caf\xEF\xBF\xBD"},  // the lossless form of \xE9
    };
    for (const auto& text : texts) {
        const QString qt(reinterpret_cast<const QChar*>(text.text.data()), static_cast<qsizetype>(text.text.size()));
        EXPECT_EQ(QFile::encodeName(qt).toStdString(), text.bytes);
        EXPECT_EQ(zelvsc::Utf16ToUtf8Lenient(text.text), text.bytes);
    }
}

TEST_F(DocFileTest, SaveWithAShortPathOrCancelledWritesNothing) {
    Add({1});
    dialogs.Answer(std::string("b.xm"));
    EXPECT_TRUE(Command(ID_FILE_SAVE));
    dialogs.Answer(std::nullopt);
    EXPECT_TRUE(Command(ID_FILE_SAVE_AS));
    EXPECT_EQ(dialogs.seen().size(), 2u);
    EXPECT_TRUE(folder.Names().empty());
}

// Answers the real file dialog that the next command opens: in `folder`,
// the name `shown` is chosen from the dialog's list of names that are not
// UTF-8 and its button pressed; a prompt to replace the file gets Yes.
// Counts such prompts in *prompts. The answering ends with the returned timer,
// which the caller keeps until the command has returned.
std::unique_ptr<QTimer> ChooseInRealDialog(const std::string& folder, const QString& shown, int* prompts) {
    auto owned = std::make_unique<QTimer>();
    QTimer* timer = owned.get();
    auto ticks = std::make_shared<int>(0);
    auto chosen = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* w = QApplication::activeModalWidget();
        if (++*ticks > 250) {  // five seconds: give up, end the dialog
            if (w) w->close();
            timer->stop();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            ++*prompts;
            QTimer::singleShot(0, box->button(QMessageBox::Yes), &QPushButton::click);
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog || *chosen) return;
        *chosen = true;
        dialog->setDirectory(QString::fromStdString(folder));
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("zelNonUtf8Names"));
        const auto found = list ? list->findItems(shown, Qt::MatchExactly) : QList<QListWidgetItem*>();
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QPushButton* button =
            buttons ? buttons->button(dialog->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                                      : QDialogButtonBox::Save)
                    : nullptr;
        if (found.isEmpty() || !button) {
            dialog->reject();
            return;
        }
        list->setCurrentItem(found.front());
        QTimer::singleShot(0, button, &QPushButton::click);
    });
    timer->start(20);
    return owned;
}

// File > Open and Save through Qt's real dialog (no script): two names that
// Qt would show alike are told apart, the file chosen is read, and Save
// replaces it under its own name after asking.
TEST_F(DocFileTest, TheRealDialogOpensAndSavesNamesThatAreNotUtf8) {
    CFileDialog::SetHook(nullptr);
    WriteBytes(folder.File("caf\xE9.xml"), zelvsc::ToFileForm(ListText({{3}})));
    WriteBytes(folder.File("caf\xE8.xml"), zelvsc::ToFileForm(ListText({{8}})));
    int prompts = 0;
    {
        const auto answering = ChooseInRealDialog(folder.path(), QStringLiteral("caf\\xE8.xml"), &prompts);
        ASSERT_TRUE(Command(ID_FILE_OPEN));
    }
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{8}));
    EXPECT_EQ(prompts, 0);

    Add({9});
    {
        const auto answering = ChooseInRealDialog(folder.path(), QStringLiteral("caf\\xE9.xml"), &prompts);
        ASSERT_TRUE(Command(ID_FILE_SAVE));
    }
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(ReadBytes(folder.File("caf\xE9.xml")), zelvsc::ToFileForm(ListText({{8}, {9}})));
    EXPECT_EQ(ReadBytes(folder.File("caf\xE8.xml")), zelvsc::ToFileForm(ListText({{8}})));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"caf\xE8.xml", "caf\xE9.xml"}));
}

}  // namespace
}  // namespace zelvsc::test::docfile
