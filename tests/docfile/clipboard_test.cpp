// Edit > Copy, Cut, Paste and Undo in the started manager, on the process's
// clipboard (offscreen).

#include <framework/clipboard.h>

#include "DocFileFixture.h"
#include "res/resource.h"
#include "tracefile/ListText.h"

namespace zelvsc::test::docfile {
namespace {

// Keeps the clipboard open for another window while it lives, so that the
// manager's window cannot open it.
class ClipboardHeldElsewhere {
public:
    // The address of a member serves as a window handle that differs from the manager's own. The
    // result is kept because the destructor may close only a clipboard that this object did open.
    ClipboardHeldElsewhere() { m_held = OpenClipboard(reinterpret_cast<HWND>(&m_owner)) != FALSE; }
    ~ClipboardHeldElsewhere() {
        if (m_held) CloseClipboard();
    }
    bool held() const { return m_held; }

private:
    int m_owner = 0;
    bool m_held = false;
};

// The line break here is a bare LF, as the clipboard text has it; the file form of the same text
// stores CR LF instead.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ListCmd xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:Zelnora1=\"http://www.zelnora.com/2000/DataType\">";

// Rows are sorted by id while the document keeps the order of adding. Ids 3, 1, 2 show as rows 1,
// 2, 3, so selecting rows 0 and 2 copies ids 1 and 3, in that order.
TEST_F(DocFileTest, CopyPutsTheSelectedRecordsInRowOrderAsTheListText) {
    Add({3, u"\u00e9 & <x>", {0x3B, 0x00}, 1});
    Add({1, u"one", {}});
    Add({2});
    Select({0, 2});
    ASSERT_TRUE(Command(ID_EDIT_COPY));
    EXPECT_EQ(ClipboardBytes(),
              kHead +
                  "<DataInfo><CmdId>1</CmdId><DataType>0</DataType><Data></Data><Description>one</Description>"
                  "</DataInfo>"
                  "<DataInfo><CmdId>3</CmdId><DataType>1</DataType><Data>3B 00</Data>"
                  "<Description>\xC3\xA9 &amp; &lt;x&gt;</Description></DataInfo></ListCmd>");
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{3, 1, 2}));
    EXPECT_EQ(Rows().GetItemCount(), 3);
    EXPECT_FALSE(Doc().IsCutPending());
}

TEST_F(DocFileTest, CopyWithNoSelectionLeavesTheClipboard) {
    Add({1});
    SetClipboardBytes("keep me");
    EXPECT_FALSE(Enabled(ID_EDIT_COPY));
    EXPECT_FALSE(Enabled(ID_EDIT_CUT));
    // The menu item is off without a selection, so the handler is called directly to show that it
    // keeps the clipboard by itself too.
    DocTestAccess::Copy(Doc());
    EXPECT_EQ(ClipboardBytes(), "keep me");
}

TEST_F(DocFileTest, CutOfRowsTwoAndFourThenUndoPutsThemBackAtTheEnd) {
    // Each record carries its id in its description and its data byte, so a restored record can be
    // told from the others. The digit arithmetic holds for ids up to 9.
    for (std::uint32_t id = 1; id <= 5; ++id)
        Add({id, u"record " + std::u16string(1, static_cast<char16_t>(u'0' + id)), {static_cast<std::uint8_t>(id)}});
    // Rows count from 0, so these are ids 2 and 4.
    Select({1, 3});
    ASSERT_TRUE(Command(ID_EDIT_CUT));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{1, 3, 5}));
    EXPECT_EQ(RowIds(), (std::vector<std::uint32_t>{1, 3, 5}));
    EXPECT_EQ(ClipboardBytes(), ListText({{2, u"record 2", {2}}, {4, u"record 4", {4}}}));
    EXPECT_TRUE(Doc().IsCutPending());
    EXPECT_TRUE(Enabled(ID_EDIT_UNDO));

    ASSERT_TRUE(Command(ID_EDIT_UNDO));
    // Undo appends the records instead of putting them back in their old places: the list becomes
    // 1, 3, 5, 2, 4, while the sorted rows look as before the cut.
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{1, 3, 5, 2, 4}));
    EXPECT_EQ(RowIds(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    // The argument is a position in the document's list, not an id; position 4 is the last record,
    // which here also has id 4.
    EXPECT_EQ(Doc().GetCommand(4)->description, u"record 4");
    EXPECT_EQ(Doc().GetCommand(4)->data, (std::vector<std::uint8_t>{4}));
    // Undo takes the text off the clipboard, so the same records cannot be brought back twice.
    EXPECT_EQ(ClipboardBytes(), std::nullopt);
    EXPECT_FALSE(Doc().IsCutPending());
    EXPECT_FALSE(Enabled(ID_EDIT_UNDO));
}

// Cutting records that never reached the clipboard would lose them for good.
TEST_F(DocFileTest, CutWhenTheClipboardCannotBeOpenedRemovesNothing) {
    // The pointers are kept to show below that the very same records are still selected, not
    // copies of them.
    std::vector<CommandRecord*> records;
    for (std::uint32_t id = 1; id <= 5; ++id) records.push_back(Add({id}));
    Select({1, 3});
    SetClipboardBytes("keep me");
    {
        ClipboardHeldElsewhere held;
        ASSERT_TRUE(held.held());
        // The command returns true although nothing is cut, so its result does not tell whether
        // the cut worked; the checks after the scope do.
        ASSERT_TRUE(Command(ID_EDIT_CUT));
    }
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(RowIds(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    // The index counts selected rows: 0 and 1 stand for rows 1 and 3, hence records[1] and
    // records[3].
    EXPECT_EQ(window.List()->GetSelectedCommand(0), records[1]);
    EXPECT_EQ(window.List()->GetSelectedCommand(1), records[3]);
    EXPECT_FALSE(Doc().IsCutPending());
    EXPECT_EQ(ClipboardBytes(), "keep me");
}

TEST_F(DocFileTest, PasteAppendsTheRecordsAndConsumesTheText) {
    const std::string text = ListText({{9, u"nine"}, {1, u"\u00e9t\u00e9", {0xA0, 0x00}}});
    // The same two records as copied text, in the file form, and followed by a NUL with more
    // bytes. The length 8 is needed because a string built from the bare literal would stop at the
    // NUL and add nothing.
    const std::string cases[] = {
        text,
        zelvsc::ToFileForm(text),
        text + std::string("\0<junk/>", 8),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 60));
        // The rows go before the records, so that no row is left for a record the document has
        // dropped.
        window.List()->ClearList();
        Doc().ClearAll();
        Add({5});
        // The flag is set by hand, without a cut, to show that a paste which adds records clears
        // it.
        DocTestAccess::CutPending(Doc()) = true;
        SetClipboardBytes(bytes);
        ASSERT_TRUE(Enabled(ID_EDIT_PASTE));
        ASSERT_TRUE(Command(ID_EDIT_PASTE));
        // Pasted records follow the existing one in the order of the text, 5, 9, 1, so position 2
        // below is the record with id 1.
        EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{5, 9, 1}));
        EXPECT_EQ(RowIds(), (std::vector<std::uint32_t>{1, 5, 9}));
        ASSERT_EQ(Doc().GetCommands().size(), 3u);
        EXPECT_EQ(Doc().GetCommand(2)->description, u"\u00e9t\u00e9");
        EXPECT_EQ(Doc().GetCommand(2)->data, (std::vector<std::uint8_t>{0xA0, 0x00}));
        EXPECT_EQ(Doc().GetCommand(2)->status, StatusLoaded);
        EXPECT_FALSE(Doc().IsCutPending());
        // The same records cannot be pasted twice without copying again.
        EXPECT_EQ(ClipboardBytes(), std::nullopt);
        EXPECT_FALSE(Enabled(ID_EDIT_PASTE));
    }
}

// Another program's text that holds no command list is the user's, not
// ours: a Paste that added nothing leaves it on the clipboard.
TEST_F(DocFileTest, PasteOfTextThatIsNoCommandListAddsNothingAndKeepsTheText) {
    // In turn: plain text, a list without records, a record under another root, a prolog alone,
    // bytes that are not UTF-8, and a list cut off inside its first record.
    const std::string cases[] = {
        "hello",
        kHead + "</ListCmd>",
        "<Other><DataInfo><CmdId>1</CmdId></DataInfo></Other>",
        "<?xml version=\"1.0\"?>",
        "\xFF\xFE<",
        "<ListCmd><DataInfo><CmdId>1",
    };
    CommandRecord* seven = Add({7});
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        DocTestAccess::CutPending(Doc()) = true;
        SetClipboardBytes(bytes);
        ASSERT_TRUE(Command(ID_EDIT_PASTE));
        ASSERT_EQ(Doc().GetCommands().size(), 1u);
        EXPECT_EQ(Doc().GetCommand(0), seven);
        EXPECT_EQ(Rows().GetItemCount(), 1);
        EXPECT_EQ(ClipboardBytes(), bytes);
        // Unlike a paste that added records, this one leaves the flag set.
        EXPECT_TRUE(Doc().IsCutPending());
    }
}

// Cut, then another program's text replaces the cut records: Undo can bring
// nothing back, is no longer pending, and leaves that text alone. Undo
// while the clipboard cannot be opened keeps the cut records for later.
TEST_F(DocFileTest, UndoAfterTheClipboardChangedKeepsItsText) {
    for (std::uint32_t id = 1; id <= 3; ++id) Add({id});
    // Row 1 is id 2, the one record expected on the clipboard after the failed Undo.
    Select({1});
    ASSERT_TRUE(Command(ID_EDIT_CUT));
    {
        ClipboardHeldElsewhere held;
        ASSERT_TRUE(held.held());
        ASSERT_TRUE(Command(ID_EDIT_UNDO));
    }
    EXPECT_TRUE(Doc().IsCutPending());
    EXPECT_EQ(ClipboardBytes(), ListText({{2}}));

    // This replaces the only copy of record 2 while the cut is still pending, so the next Undo
    // runs but finds no record, and the list stays at 1, 3.
    SetClipboardBytes("someone else's text");
    ASSERT_TRUE(Command(ID_EDIT_UNDO));
    EXPECT_EQ(DocIds(), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(ClipboardBytes(), "someone else's text");
    EXPECT_FALSE(Doc().IsCutPending());
    EXPECT_FALSE(Enabled(ID_EDIT_UNDO));
}

}  // namespace
}  // namespace zelvsc::test::docfile
