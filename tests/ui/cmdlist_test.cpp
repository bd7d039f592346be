// The command list view in the started manager: row order, cell texts,
// status updates (also from another thread), selection and deletion.

#include <thread>

#include <gtest/gtest.h>

#include "support/ManagerWindow.h"

namespace {

using zelvsc::test::ListRowTexts;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

// Drives the command list view inside a running manager window and reads back what its rows show.
// Add puts a record into the document and then hands the same pointer to the view, so tests can
// compare rows with records by address as well as by text. Status and command changes go through
// UpdateStatus and UpdateConsumed; called from another thread, they reach the rows only when the
// test pumps the window's events. Most tests therefore follow the pattern of adding rows, changing
// a record, calling the update and checking cell texts.
class CmdList : public ::testing::Test {
protected:
    // The document comes first because it takes ownership and the view gets only a raw pointer.
    // The returned pointer serves to change the record later or to recognise its row.
    CommandRecord* Add(std::uint32_t id, std::uint32_t status = StatusLoaded,
                       std::vector<std::uint8_t> data = {0x3B, 0x00}, std::uint32_t type = TypeDataOut) {
        auto record = std::make_unique<CommandRecord>();
        record->cmdId = id;
        record->status = status;
        record->dataType = type;
        // The last letter follows from the number: 12 gives 'a' + 12, hence the "desc m" that
        // CellTexts expects. Numbers 26 apart share a letter.
        record->description = u"desc " + std::u16string(1, static_cast<char16_t>(u'a' + id % 26));
        record->data = std::move(data);
        // The unique_ptr is empty after the move, so the rest of the method has to work with the
        // pointer that AppendCommand returns.
        CommandRecord* kept = window.Doc()->AppendCommand(std::move(record));
        window.List()->AddCommand(kept);
        return kept;
    }
    CListCtrl& Rows() { return window.List()->GetListCtrl(); }
    // Relies on the view storing the record's address as the item data of its row. The row must
    // exist for the result to mean anything.
    CommandRecord* RecordAt(int row) { return reinterpret_cast<CommandRecord*>(Rows().GetItemData(row)); }

    // Declared before the window, so it is constructed first and destroyed last: the substitutes
    // are in place during the window's whole life.
    Substitutes substitutes{{}};
    ManagerWindow window;
};

TEST_F(CmdList, RowsAreSortedAndEqualNumbersKeepTheirOrder) {
    CommandRecord* five = Add(5);
    CommandRecord* twoFirst = Add(2);
    CommandRecord* nine = Add(9);
    CommandRecord* twoSecond = Add(2);
    // A null record adds no row, which the count of 4 confirms.
    window.List()->AddCommand(nullptr);
    ASSERT_EQ(Rows().GetItemCount(), 4);
    EXPECT_EQ(RecordAt(0), twoFirst);
    EXPECT_EQ(RecordAt(1), twoSecond);
    EXPECT_EQ(RecordAt(2), five);
    EXPECT_EQ(RecordAt(3), nine);
    // Numbers of 2^31 and above compare as unsigned and print as signed.
    CommandRecord* top = Add(4294967295u);
    Add(2147483648u);
    EXPECT_EQ(RecordAt(5), top);
    EXPECT_EQ(ListRowTexts(Rows(), 0), (std::vector<std::u16string>{u"00000002", u"00000002", u"00000005", u"00000009",
                                                                    u"-2147483648", u"-0000001"}));
}

TEST_F(CmdList, CellTexts) {
    Add(12, StatusLoaded, {0x00, 0xAB, 0x0F}, TypeEject);
    // Status 3 is none of the three named ones and leaves the status cell empty; empty data
    // likewise gives an empty cell.
    Add(13, 3, {}, TypeLoad);
    Add(14, StatusProcessed, {0x7F});
    Add(15, StatusPending, {0x7F});
    EXPECT_EQ(ListRowTexts(Rows(), 0),
              (std::vector<std::u16string>{u"00000012", u"00000013", u"00000014", u"00000015"}));
    // The type column reads "Data out" in each row, although the first two records have other
    // types.
    EXPECT_EQ(ListRowTexts(Rows(), 1), (std::vector<std::u16string>(4, u"Data out")));
    EXPECT_EQ(Rows().GetItemText(0, 2), u"desc m");
    EXPECT_EQ(ListRowTexts(Rows(), 3), (std::vector<std::u16string>{u"00 AB 0F", u"", u"7F", u"7F"}));
    EXPECT_EQ(ListRowTexts(Rows(), 4), (std::vector<std::u16string>{u"Data load", u"", u"Process", u"Not process"}));
}

TEST_F(CmdList, UpdateStatusRewritesOnlyTheUpperOfEqualRows) {
    CommandRecord* upper = Add(7);
    Add(7);
    Add(8);
    upper->status = StatusPending;
    // Two rows carry number 7. The search by number ends at the upper one, so the lower keeps its
    // old text.
    window.List()->UpdateStatus(upper);
    EXPECT_EQ(ListRowTexts(Rows(), 4), (std::vector<std::u16string>{u"Not process", u"Data load", u"Data load"}));

    // The row is found by item number; the record handed in need not be the row's own.
    CommandRecord other;
    other.cmdId = 8;
    other.status = StatusProcessed;
    window.List()->UpdateStatus(&other);
    EXPECT_EQ(Rows().GetItemText(2, 4), u"Process");

    // Status 2 (or any but 0 and 1), an unknown number and null change nothing.
    other.status = StatusLoaded;
    window.List()->UpdateStatus(&other);
    other.cmdId = 99;
    other.status = StatusProcessed;
    window.List()->UpdateStatus(&other);
    window.List()->UpdateStatus(nullptr);
    EXPECT_EQ(ListRowTexts(Rows(), 4), (std::vector<std::u16string>{u"Not process", u"Data load", u"Process"}));
}

TEST_F(CmdList, UpdateStatusFromAWorkerArrivesWithoutBlockingIt) {
    Add(1);
    CommandRecord report;
    report.cmdId = 1;
    report.status = StatusProcessed;
    // The report lives on the test's stack and stays valid until after the events are pumped.
    std::thread worker([&] { window.List()->UpdateStatus(&report); });
    worker.join();  // returns although the user-interface thread was not handling events
    // Nothing has handled events since the worker's call, so the row still shows the old status.
    // This separates a queued update from one that writes to the control from the wrong thread.
    EXPECT_EQ(Rows().GetItemText(0, 4), u"Data load");
    window.Pump();
    EXPECT_EQ(Rows().GetItemText(0, 4), u"Process");
}

// The sixth column: the command that consumed the record, written with its
// status in one update (from the worker by value), emptied when the record is
// handed over anew and absent from rows added later.
TEST_F(CmdList, CommandColumnShowsTheConsumingCommand) {
    const char16_t* titles[] = {u"Item", u"DataType", u"Description", u"Data", u"Status", u"Command"};
    // Must hold before the loop, which asks for each of the six columns by index.
    ASSERT_EQ(Rows().GetColumnCount(), 6);
    for (int col = 0; col < 6; ++col) {
        WCHAR text[32] = {};
        LVCOLUMN column{};
        column.mask = LVCF_TEXT;
        column.pszText = text;
        column.cchTextMax = 32;
        ASSERT_TRUE(Rows().GetColumn(col, &column));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(column.pszText)), titles[col]) << col;
    }
    CommandRecord* upper = Add(3);
    Add(3);
    CommandRecord* four = Add(4);
    EXPECT_EQ(ListRowTexts(Rows(), CCmdListView::ColCommand), (std::vector<std::u16string>(3, u"")));

    upper->status = StatusProcessed;
    // Status and command bytes travel in one call. The byte vector is a temporary that is gone
    // once the call returns, long before the row is written.
    std::thread worker([&] { window.List()->UpdateConsumed(upper, {0x00, 0xA4, 0x04, 0x00}); });
    worker.join();
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColCommand), u"");
    window.Pump();
    // Only the upper of the two rows with number 3 gets the command, as with status updates.
    EXPECT_EQ(ListRowTexts(Rows(), CCmdListView::ColCommand), (std::vector<std::u16string>{u"00 A4 04 00", u"", u""}));
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColStatus), u"Process");

    four->status = StatusProcessed;
    window.List()->UpdateConsumed(four, {});  // a report without command bytes
    EXPECT_EQ(Rows().GetItemText(2, CCmdListView::ColStatus), u"Process");
    EXPECT_EQ(Rows().GetItemText(2, CCmdListView::ColCommand), u"");

    // An update to the pending status also empties the command cell, so a restarted record doesn't
    // show the command of its previous run.
    upper->status = StatusPending;  // handed to the driver again by Start
    window.List()->UpdateStatus(upper);
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColCommand), u"");
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColStatus), u"Not process");

    upper->status = StatusProcessed;
    // Fills the cell again so that the row is cleared while it holds a command. The record added
    // afterwards has the same number, and its empty cell shows that nothing is remembered per
    // number.
    window.List()->UpdateConsumed(upper, {0x80, 0xCA});
    window.List()->UpdateConsumed(nullptr, {0x01});
    window.List()->ClearList();
    Add(3);
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColCommand), u"");
}

// The rows show what the updates wrote, never a status a worker is writing
// at that moment; a removed row's state does not pass to the row of the same
// number below it.
TEST_F(CmdList, RowsShowTheUpdatesNotTheRecordsLiveStatus) {
    CommandRecord* upper = Add(8);
    CommandRecord* lower = Add(8);
    upper->status = StatusProcessed;  // as the worker marks it, before its update arrives
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColStatus), u"Data load");
    // The first update after the record was marked brings the new status and the command into the
    // row together.
    window.List()->UpdateConsumed(upper, {0x00, 0xB0});
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColStatus), u"Process");
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColCommand), u"00 B0");
    Rows().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    // Removing the upper row moves the lower one to index 0. State kept by index or by number
    // would now show "Process" and 00 B0 there.
    window.List()->DeleteSelected();
    ASSERT_EQ(Rows().GetItemCount(), 1);
    EXPECT_EQ(RecordAt(0), lower);
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColStatus), u"Data load");
    EXPECT_EQ(Rows().GetItemText(0, CCmdListView::ColCommand), u"");
    Add(9, StatusPending);
    EXPECT_EQ(Rows().GetItemText(1, CCmdListView::ColStatus), u"Not process");
    Add(10, 7);
    EXPECT_EQ(Rows().GetItemText(2, CCmdListView::ColStatus), u"") << "an unknown status leaves the cell empty";
}

TEST_F(CmdList, DeleteSelectedAndGetSelectedCommand) {
    std::vector<CommandRecord*> records;
    for (std::uint32_t id = 0; id < 6; ++id) records.push_back(Add(id));
    // Nothing is selected yet, so even index 0 has no command.
    EXPECT_EQ(window.List()->GetSelectedCommand(0), nullptr);
    // The argument of GetSelectedCommand counts selected rows, not list rows: with rows 1, 3 and 4
    // selected, index 0 is row 1 and index 2 is row 4. Index 3 and -1 lie outside and give null.
    for (int row : {1, 3, 4}) Rows().SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(window.List()->GetSelectedCommand(0), records[1]);
    EXPECT_EQ(window.List()->GetSelectedCommand(2), records[4]);
    EXPECT_EQ(window.List()->GetSelectedCommand(3), nullptr);
    EXPECT_EQ(window.List()->GetSelectedCommand(-1), nullptr);

    // Three separate rows go at once, two of them adjacent. Deleting from the top without allowing
    // for the shift would hit wrong rows; the check that records 0, 2 and 5 remain, in this order,
    // catches that.
    window.List()->DeleteSelected();
    ASSERT_EQ(Rows().GetItemCount(), 3);
    EXPECT_EQ(RecordAt(0), records[0]);
    EXPECT_EQ(RecordAt(1), records[2]);
    EXPECT_EQ(RecordAt(2), records[5]);
    EXPECT_EQ(window.List()->GetSelectedCommand(0), nullptr);
}

TEST_F(CmdList, ColumnsWidenWithLongerTextsAndClearListNarrowsThemToTheirTitles) {
    std::vector<int> titleWidths;
    // Measured before any row exists, so these are the widths that fit the titles and the
    // reference for the check after ClearList.
    for (int col = 0; col < CCmdListView::ColumnCount; ++col) titleWidths.push_back(Rows().GetColumnWidth(col));
    auto record = std::make_unique<CommandRecord>();
    record->cmdId = 1;
    record->description = std::u16string(120, u'W');
    // Forty bytes print as 119 characters, two digits each and 39 blanks between them, which is
    // far wider than the title.
    record->data.assign(40, 0xEE);
    window.List()->AddCommand(window.Doc()->AppendCommand(std::move(record)));
    EXPECT_GT(Rows().GetColumnWidth(CCmdListView::ColDescription), titleWidths[CCmdListView::ColDescription]);
    EXPECT_GT(Rows().GetColumnWidth(CCmdListView::ColData), titleWidths[CCmdListView::ColData]);
    EXPECT_EQ(window.List()->GetColumnState(CCmdListView::ColDescription).maxTextLength, 120);

    const int wide = Rows().GetColumnWidth(CCmdListView::ColDescription);
    // Its description has only 6 characters against the 120 of the first record.
    Add(2);  // a shorter text never narrows a column
    EXPECT_EQ(Rows().GetColumnWidth(CCmdListView::ColDescription), wide);

    window.List()->ClearList();
    EXPECT_EQ(Rows().GetItemCount(), 0);
    for (int col = 0; col < CCmdListView::ColumnCount; ++col)
        EXPECT_EQ(Rows().GetColumnWidth(col), titleWidths[col]) << col;
    // The stored length falls back to that of the title: "Description" has 11 characters. If 120
    // stayed, later texts of middling length would be judged too short to widen the column.
    EXPECT_EQ(window.List()->GetColumnState(CCmdListView::ColDescription).maxTextLength, 11);
}

}  // namespace
