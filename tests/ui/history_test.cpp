// The history view: time texts, rows in logging order, the null entry.

#include <gtest/gtest.h>

#include "document/HistoryEntry.h"
#include "support/ManagerWindow.h"
#include "ui/HistoryText.h"

namespace {

using zelvsc::test::ListRowTexts;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

// Hours, minutes and seconds are padded to two digits and milliseconds to three, so 9, 5, 3 and 7
// give 09:05:03.007. The year is set but must not appear in the text. The second time has the
// largest value in each field.
TEST(HistoryText, HoursMinutesSecondsMilliseconds) {
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wHour = 9;
    t.wMinute = 5;
    t.wSecond = 3;
    t.wMilliseconds = 7;
    EXPECT_EQ(FormatHistoryTime(t), u"09:05:03.007");
    t.wHour = 23;
    t.wMinute = 59;
    t.wSecond = 59;
    t.wMilliseconds = 999;
    EXPECT_EQ(FormatHistoryTime(t), u"23:59:59.999");
}

TEST(HistoryView, AppendsRowsInOrderAndStartsAgainAfterRemoveAll) {
    Substitutes substitutes({});
    ManagerWindow window;
    CHistoryView* view = window.History();
    ASSERT_NE(view, nullptr);
    // Drops any rows already there after the start, so that the exact column comparisons below see
    // only this test's entries.
    view->RemoveAll();
    CListCtrl& rows = view->GetListCtrl();

    HistoryEntry entry;
    entry.time.wHour = 9;
    entry.time.wMinute = 5;
    entry.time.wSecond = 3;
    entry.time.wMilliseconds = 7;
    // One entry object is reused with a new text each time, so the rows must keep the text they
    // were added with. An empty text still makes a row.
    for (const char16_t* text : {u"first", u"", u"third"}) {
        entry.text = text;
        view->AddEntry(&entry);
    }
    // A null entry adds nothing: both columns below have exactly three rows.
    view->AddEntry(nullptr);
    EXPECT_EQ(ListRowTexts(rows, 0), (std::vector<std::u16string>(3, u"09:05:03.007")));
    EXPECT_EQ(ListRowTexts(rows, 1), (std::vector<std::u16string>{u"first", u"", u"third"}));

    view->RemoveAll();
    EXPECT_EQ(rows.GetItemCount(), 0);
    entry.text = u"again";
    view->AddEntry(&entry);
    EXPECT_EQ(ListRowTexts(rows, 1), (std::vector<std::u16string>{u"again"}));
}

TEST(HistoryView, LogHistoryStampsTheLocalTime) {
    Substitutes substitutes({});
    ManagerWindow window;
    SYSTEMTIME before{};
    // The clock runs on between this call and the logging, so only the year and the day are
    // compared.
    GetLocalTime(&before);
    window.Doc()->LogHistory(u"stamped");
    const HistoryEntry* entry = window.Doc()->GetHistory().back().get();
    EXPECT_EQ(entry->text, u"stamped");
    EXPECT_EQ(entry->time.wYear, before.wYear);
    EXPECT_EQ(entry->time.wDay, before.wDay);
    CListCtrl& rows = window.History()->GetListCtrl();
    // The newest entry is the last row, whatever was logged before it.
    EXPECT_EQ(rows.GetItemText(rows.GetItemCount() - 1, 0), FormatHistoryTime(entry->time));
}

}  // namespace
