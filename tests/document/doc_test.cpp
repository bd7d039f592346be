// The document in the started manager: its title and modified state, New,
// the history, and the driver detection of the new-document step.

#include <gtest/gtest.h>

#include <framework/cmdtarget.h>

#include "../ui/support/ManagerWindow.h"
#include "driver/DriverAccess.h"
#include "res/resource.h"

// Hands out references to the document's own fields, so a test can set a state directly as well as
// read it. It stands outside the unnamed namespace, because a friend declaration in a header could
// not name a type inside one.
struct DocTestAccess {
    static bool& CutPending(CZelVirtualSmartCardDoc& doc) { return doc.m_bCutPending; }
    static DWORD& Executed(CZelVirtualSmartCardDoc& doc) { return doc.m_nExecuted; }
};

namespace {

using zelvsc::test::FakeDriverCom;
using zelvsc::test::FakeReader;
using zelvsc::test::FakeReaderList;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

// Works for n from 0 to 9 only, since the digit is a single character counted up from '0'.
// Reader(1) gets a name ending in "Reader 1" and an instance path ending in 0001.
FakeReader Reader(int n, std::u16string service = u"zelvsc") {
    std::u16string digit(1, static_cast<char16_t>(u'0' + n));
    return {u"Zelnora Virtual Card Reader " + digit, u"Zelnora", u"Virtual Card Reader V1",
            u"ROOT\\SMARTCARDREADER\\000" + digit, std::move(service)};
}

// The caller owns the record until it moves it into AppendCommand, and from then on uses the plain
// pointer that call returns.
std::unique_ptr<CommandRecord> Record(std::uint32_t id, std::vector<std::uint8_t> data = {0x01}) {
    auto record = std::make_unique<CommandRecord>();
    record->cmdId = id;
    record->description = u"record";
    record->data = std::move(data);
    return record;
}

// Asks the way the framework updates a menu item. TRUE makes a command without a handler come out
// disabled, so a false result does not tell "switched off" from "not handled".
bool Enabled(CCmdTarget* target, UINT id) {
    CCmdUI ui;
    ui.m_nID = id;
    ui.DoUpdate(target, TRUE);
    return ui.m_bEnabled;
}

TEST(Document, TitleIsFixedAndNeverModified) {
    Substitutes substitutes({});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    CZelVirtualSmartCardDoc* doc = window.Doc();
    EXPECT_EQ(doc->GetTitle(), u"Command manager");
    doc->SetTitle(u"Something else");
    EXPECT_EQ(doc->GetTitle(), u"Command manager");
    // Setting the flag must have no effect, so the document never counts as having unsaved
    // changes.
    doc->SetModifiedFlag(TRUE);
    EXPECT_FALSE(doc->IsModified());
}

TEST(Document, PositionsPastTheEndGiveNull) {
    Substitutes substitutes({});
    ManagerWindow window;
    CZelVirtualSmartCardDoc* doc = window.Doc();
    CommandRecord* first = doc->AppendCommand(Record(1));
    EXPECT_EQ(doc->GetCommand(0), first);
    EXPECT_EQ(doc->GetCommand(1), nullptr);
    // Nothing was logged by this test: entry 0 is the detection message from the start. The index
    // equal to the size is then the first one past the end.
    ASSERT_NE(doc->GetHistoryEntry(0), nullptr);
    EXPECT_EQ(doc->GetHistoryEntry(doc->GetHistory().size()), nullptr);
}

TEST(Document, DetectionIsTheFirstHistoryMessage) {
    // A driver that refuses this user keeps the history's message; the
    // reason shows in the status bar's message pane.
    struct Case {
        LONG result;
        std::u16string version;
        std::u16string message;
        // Only the second row overrides this default. It shares its message with the first row and
        // differs in the status bar text.
        DWORD openError = ERROR_FILE_NOT_FOUND;
    } cases[] = {
        {DriverNotOpen, u"", u"ZelSmartCard driver not found !"},
        {DriverNotOpen, u"", u"ZelSmartCard driver not found !", ERROR_ACCESS_DENIED},
        {DriverOk, u"1.0.0.3", u"ZelSmartCard driver found ! (Version: 1.0.0.3)"},
        {DriverOk, u"", u"ZelSmartCard driver found ! (Version: )"},
        {DriverOk, u"100%s", u"ZelSmartCard driver found ! (Version: 100%s)"},
    };
    for (const Case& c : cases) {
        // The open error is part of the trace because two rows have the same message. Copying the
        // characters one by one into a narrow string works because the messages are plain ASCII.
        SCOPED_TRACE(std::string(c.message.begin(), c.message.end()) + " " + std::to_string(c.openError));
        Substitutes substitutes({Reader(0)}, c.result, c.version);
        // Has to be set before the window exists, since the driver is asked while the manager
        // starts.
        FakeDriverCom::OpenError() = c.openError;
        ManagerWindow window;
        ASSERT_TRUE(window.Started());
        CZelVirtualSmartCardDoc* doc = window.Doc();
        ASSERT_EQ(doc->GetHistory().size(), 1u);
        // The row with version 100%s shows that the version goes into the message as plain text
        // and is not read as a format.
        EXPECT_EQ(doc->GetHistoryEntry(0)->text, c.message);
        CListCtrl& rows = window.History()->GetListCtrl();
        ASSERT_EQ(rows.GetItemCount(), 1);
        EXPECT_EQ(rows.GetItemText(0, 1), c.message);
        // One query is expected in each round, so the count must begin afresh with each
        // Substitutes.
        EXPECT_EQ(FakeDriverCom::Queries(), 1);
        auto* bar = static_cast<CStatusBar*>(window.Frame()->GetControlBar(AFX_IDW_STATUS_BAR));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->GetPaneText(0).ToUtf8(),
                  c.openError == ERROR_ACCESS_DENIED ? zelvsc::driver::AccessDeniedReason() : "Ready");
    }
}

TEST(Document, NewEmptiesListsAndViewsRebuildsReadersAndKeepsUndo) {
    Substitutes substitutes({Reader(0)}, DriverOk, u"1.0");
    ManagerWindow window;
    CZelVirtualSmartCardDoc* doc = window.Doc();
    for (std::uint32_t id : {3u, 1u}) window.List()->AddCommand(doc->AppendCommand(Record(id)));
    // Together with the detection message this makes the two history rows expected below.
    doc->LogHistory(u"one more");
    // Sets the pending cut and the executed count directly, without a real cut or a monitoring
    // run. New must clear the count but leave the cut.
    DocTestAccess::CutPending(*doc) = true;
    DocTestAccess::Executed(*doc) = 7;
    ASSERT_EQ(window.List()->GetListCtrl().GetItemCount(), 2);
    ASSERT_EQ(window.History()->GetListCtrl().GetItemCount(), 2);

    // Placed before the command runs, so that the refresh made by New finds two readers where the
    // start found one.
    FakeReaderList::NextContents() = {Reader(0), Reader(1)};
    ASSERT_TRUE(Enabled(doc, ID_FILE_NEW));
    // Goes through command routing, as a menu choice would, so the handler's entry in the message
    // map is tested too.
    ASSERT_TRUE(doc->OnCmdMsg(ID_FILE_NEW, CN_COMMAND, nullptr));

    EXPECT_TRUE(doc->GetCommands().empty());
    EXPECT_TRUE(doc->GetHistory().empty());
    EXPECT_EQ(DocTestAccess::Executed(*doc), 0u);
    EXPECT_EQ(window.List()->GetListCtrl().GetItemCount(), 0);
    EXPECT_EQ(window.History()->GetListCtrl().GetItemCount(), 0);
    EXPECT_EQ(FakeReaderList::RefreshCount(), 1);
    EXPECT_EQ(doc->GetReaders().GetCount(), 2u);
    CTreeCtrl& tree = window.Tree()->GetTreeCtrl();
    // Readers are siblings at the top level of the tree, so the one after the root item is the
    // second reader.
    HTREEITEM second = tree.GetNextSiblingItem(tree.GetRootItem());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(tree.GetItemText(second), u"Zelnora Virtual Card Reader 1");
    EXPECT_TRUE(doc->IsCutPending());
    EXPECT_TRUE(Enabled(doc, ID_EDIT_UNDO));
    // New neither asks the driver again nor logs anything.
    EXPECT_EQ(FakeDriverCom::Queries(), 1);
}

TEST(Document, RulesFollowTheDocumentState) {
    Substitutes substitutes({Reader(0)});
    ManagerWindow window;
    CZelVirtualSmartCardDoc* doc = window.Doc();
    EXPECT_FALSE(Enabled(doc, ID_OPERATION_START));
    EXPECT_FALSE(Enabled(doc, ID_FILE_SAVE));
    EXPECT_TRUE(Enabled(doc, ID_FILE_PRINT));  // the detection message
    EXPECT_TRUE(Enabled(doc, ID_OPERATION_EJECT));
    EXPECT_FALSE(Enabled(doc, ID_EDIT_COPY));

    // The record goes into the document first and then into the list view. AddCommand takes the
    // pointer that AppendCommand returned, and the two steps are separate.
    CommandRecord* record = doc->AppendCommand(Record(5));
    window.List()->AddCommand(record);
    EXPECT_TRUE(Enabled(doc, ID_OPERATION_START));
    EXPECT_FALSE(Enabled(doc, ID_OPERATION_STOP));
    EXPECT_TRUE(Enabled(doc, ID_FILE_SAVE));
    // Copy and Cut depend on a selected row, not on the record alone: Copy was still off above,
    // when the list was empty.
    window.List()->GetListCtrl().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_TRUE(Enabled(doc, ID_EDIT_COPY));
    EXPECT_TRUE(Enabled(doc, ID_EDIT_CUT));
}

TEST(Document, WithoutReadersTheCardAndMonitoringCommandsAreOff) {
    Substitutes substitutes({});
    ManagerWindow window;
    CZelVirtualSmartCardDoc* doc = window.Doc();
    // With a record present, the missing reader is the only thing left that can keep Start off.
    window.List()->AddCommand(doc->AppendCommand(Record(5)));
    for (UINT id : {ID_OPERATION_EJECT, ID_OPERATION_LOAD, ID_OPERATION_START, ID_OPERATION_STOP})
        EXPECT_FALSE(Enabled(doc, id)) << id;
    EXPECT_TRUE(Enabled(doc, ID_OPERATION_READERNAME));
}

TEST(Document, WithoutViewsNothingIsFoundAndHistoryIsDropped) {
    Substitutes substitutes({Reader(0)});
    CZelVirtualSmartCardDoc doc;
    // The document lives on the stack, so the framework must not delete it on closing.
    doc.m_bAutoDelete = FALSE;
    // The value 3 is asked for next to the three named kinds and must give null like them.
    for (int kind : std::initializer_list<int>{DocViewDevice, DocViewCmdList, DocViewHistory, 3})
        EXPECT_EQ(doc.FindView(kind), nullptr) << kind;
    doc.LogHistory(u"nobody sees this");
    EXPECT_TRUE(doc.GetHistory().empty());
}

}  // namespace
