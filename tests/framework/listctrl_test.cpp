// The list control: rows, item data, selection, column fitting, and the
// chunked row store at 100,000 rows.
#include <framework/afxwin.h>

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(list.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS,
                                CRect(0, 0, 400, 300), nullptr, 1));
        for (const char16_t* title : {u"Item", u"Data"}) {
            LVCOLUMN col{};
            col.mask = LVCF_TEXT;
            col.pszText = const_cast<LPWSTR>(title);
            list.InsertColumn(list.GetColumnCount(), &col);
        }
    }
    int Add(int at, const char16_t* a, const char16_t* b, LPARAM data) {
        LVITEM it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = at;
        it.pszText = const_cast<LPWSTR>(a);
        it.lParam = data;
        int row = list.InsertItem(&it);
        list.SetItemText(row, 1, b);
        return row;
    }
    CListCtrl list;
};

TEST_F(ListTest, InsertPlacesRowsAndKeepsTheirData) {
    EXPECT_EQ(Add(0, u"b", u"2", 20), 0);
    EXPECT_EQ(Add(0, u"a", u"1", 10), 0);
    EXPECT_EQ(Add(99, u"c", u"3", 30), 2) << "past the end appends";
    EXPECT_EQ(list.GetItemCount(), 3);
    EXPECT_EQ(list.GetItemText(1, 0), CString(u"b"));
    EXPECT_EQ(list.GetItemText(2, 1), CString(u"3"));
    EXPECT_EQ(list.GetItemData(0), 10u);
    EXPECT_EQ(list.GetItemText(5, 0), CString()) << "outside: empty";
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(list.GetItemData(0), 20u);
    EXPECT_FALSE(list.DeleteItem(7));
}

TEST_F(ListTest, SelectedRowsComeInAscendingOrder) {
    for (int i = 0; i < 6; ++i) Add(i, u"x", u"y", i);
    EXPECT_TRUE(list.GetSelectedSpans().empty());
    for (int i : {4, 1, 3}) list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list.GetSelectedSpans(), (std::vector<std::pair<int, int>>{{1, 1}, {3, 4}})) << "3 and 4 join";
    const std::vector<int> got{1, 3, 4};
    EXPECT_EQ(list.GetItemState(3, LVIS_SELECTED), static_cast<UINT>(LVIS_SELECTED));
    // Deleting from the last index down keeps the others' positions valid.
    for (auto it = got.rbegin(); it != got.rend(); ++it) list.DeleteItem(*it);
    std::vector<DWORD_PTR> left;
    for (int i = 0; i < list.GetItemCount(); ++i) left.push_back(list.GetItemData(i));
    EXPECT_EQ(left, (std::vector<DWORD_PTR>{0, 2, 5}));
    EXPECT_TRUE(list.GetSelectedSpans().empty());
}

// Row -1 is every row: selected as one span, cleared however many spans
// the selection had.
TEST_F(ListTest, RowMinusOneSelectsOrClearsEveryRow) {
    for (int i = 0; i < 6; ++i) Add(i, u"x", u"y", i);
    for (int i : {0, 2, 4}) list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    ASSERT_EQ(list.GetSelectedSpans().size(), 3u);
    EXPECT_TRUE(list.SetItemState(-1, 0, LVIS_SELECTED));
    EXPECT_TRUE(list.GetSelectedSpans().empty());
    EXPECT_TRUE(list.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED));
    EXPECT_EQ(list.GetSelectedSpans(), (std::vector<std::pair<int, int>>{{0, 5}}));
}

TEST_F(ListTest, AutosizeFollowsTheWidestCellAndTheHeader) {
    ASSERT_NE(list.GetHeaderCtrl(), nullptr);
    list.SetColumnWidth(1, LVSCW_AUTOSIZE_USEHEADER);
    int header = list.GetColumnWidth(1);
    EXPECT_GT(header, 0);
    Add(0, u"a", u"a much longer cell text than the title", 1);
    int narrow = Add(1, u"b", u"a", 2);
    list.SetColumnWidth(1, LVSCW_AUTOSIZE);
    int wide = list.GetColumnWidth(1);
    EXPECT_GT(wide, header);
    // Once the widest cell is gone, fitting narrows the column again.
    list.DeleteItem(0);
    list.SetColumnWidth(1, LVSCW_AUTOSIZE);
    EXPECT_LT(list.GetColumnWidth(1), header) << "a cell narrower than its title gives a narrower column";
    list.SetItemText(narrow - 1, 1, u"a much longer cell text than the title");
    list.SetColumnWidth(1, LVSCW_AUTOSIZE);
    EXPECT_EQ(list.GetColumnWidth(1), wide);
    list.DeleteAllItems();
    list.SetColumnWidth(1, LVSCW_AUTOSIZE_USEHEADER);
    EXPECT_EQ(list.GetColumnWidth(1), header);
    list.SetColumnWidth(0, 77);
    EXPECT_EQ(list.GetColumnWidth(0), 77);
}

TEST_F(ListTest, FittingMeasuresTextsBeyondAsciiAsTheFontShapesThem) {
    // A text of one character measures as that character; texts with marks,
    // invisible format characters or joining scripts measure as shaped.
    // Differences of fitted widths cancel the column's padding.
    const QFontMetrics fm(list.GetWidget()->font());
    auto fitted = [&](const char16_t* text) {
        list.SetItemText(0, 1, text);
        list.SetColumnWidth(1, LVSCW_AUTOSIZE);
        return list.GetColumnWidth(1);
    };
    Add(0, u"x", u"W", 1);
    const int base = fitted(u"W");
    const int baseAdvance = fm.horizontalAdvance(QStringLiteral("W"));
    for (const char16_t* text : {u"\u00e9", u"\u00c4", u"\u03a9", u"\u0416", u"e\u0301", u"a\u00ad",
                                 u"\u0634\u0645\u0633", u"\u0915\u094d\u0937", u"\U0001F600"}) {
        const QString q = QString::fromUtf16(text);
        EXPECT_EQ(fitted(text) - base, fm.horizontalAdvance(q) - baseAdvance) << q.toStdString();
    }
    // Latin-1 letters add up their advances, as ASCII letters do.
    EXPECT_EQ(fitted(u"\u00e9\u00e9") - base, 2 * fm.horizontalAdvance(QChar(0xe9)) - baseAdvance);
}

TEST_F(ListTest, HundredThousandRowsInsertedInOrderStaySorted) {
    // Rows kept sorted by their item data, each inserted at the place a
    // binary search over the control finds: exercises insert and index
    // lookups across many chunk splits.
    std::mt19937 rng(7);
    std::vector<LPARAM> keys(100000);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<LPARAM>(rng() % 50000);
    for (LPARAM k : keys) {
        int lo = 0, hi = list.GetItemCount();
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (static_cast<LPARAM>(list.GetItemData(mid)) <= k) lo = mid + 1;
            else hi = mid;
        }
        LVITEM it{};
        it.mask = LVIF_PARAM | LVIF_TEXT;
        it.iItem = lo;
        it.pszText = const_cast<LPWSTR>(u"r");
        it.lParam = k;
        ASSERT_EQ(list.InsertItem(&it), lo);
    }
    std::vector<LPARAM> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(list.GetItemCount(), 100000);
    for (int i = 0; i < 100000; i += 997) ASSERT_EQ(static_cast<LPARAM>(list.GetItemData(i)), sorted[i]) << i;
    EXPECT_EQ(static_cast<LPARAM>(list.GetItemData(99999)), sorted.back());
    // Deleting every other row from the top keeps the rest in order.
    for (int i = 0; i < 50000; ++i) list.DeleteItem(i);
    ASSERT_EQ(list.GetItemCount(), 50000);
    for (int i = 0; i < 50000; i += 991) ASSERT_EQ(static_cast<LPARAM>(list.GetItemData(i)), sorted[2 * i + 1]) << i;
}

// Removing runs of rows at once leaves what removing each row from the
// bottom up leaves: the same rows in the same order, with their texts and
// data, the selected rows that stay still selected, and Qt's view told
// consistently (the model tester checks each notice against the rows).
TEST_F(ListTest, RunsOfRowsRemovedAtOnceLeaveTheOtherRowsInOrder) {
    // Rows inserted at random places, so that the store's chunks have
    // varied sizes; each row's data and text name it.
    std::mt19937 rng(16);
    std::vector<LPARAM> reference;
    for (LPARAM id = 1; id <= 3000; ++id) {
        const int at = static_cast<int>(rng() % (reference.size() + 1));
        const std::u16string text = u"row " + std::u16string(1, static_cast<char16_t>(u'a' + id % 26));
        std::u16string wide = std::u16string(static_cast<size_t>(id % 7 + 1), u'w');
        ASSERT_EQ(Add(at, text.c_str(), wide.c_str(), id), at);
        reference.insert(reference.begin() + at, id);
    }
    auto* tree = qobject_cast<QAbstractItemView*>(list.GetWidget());
    ASSERT_NE(tree, nullptr);
    QAbstractItemModelTester tester(tree->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto rowsNow = [this] {
        std::vector<LPARAM> rows;
        for (int i = 0; i < list.GetItemCount(); ++i) rows.push_back(static_cast<LPARAM>(list.GetItemData(i)));
        return rows;
    };

    const int count = list.GetItemCount();
    for (auto [first, last] : std::vector<std::pair<int, int>>{{-1, 3}, {5, 4}, {count - 2, count}, {count, count}}) {
        EXPECT_FALSE(list.DeleteItems(first, last)) << first << ".." << last;
        EXPECT_EQ(list.GetItemCount(), count);
    }

    // A row above and a row below each run stay selected.
    const struct {
        int first, last;
    } runs[] = {
        {2990, 2999},          // the last rows
        {1500, 2600},          // several whole chunks and parts of two
        {1499, 1499},          // one row, just above the previous run
        {700, 1023},           // from inside one chunk to inside another
        {511, 513},   {0, 0},  // the first row
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::to_string(run.first) + ".." + std::to_string(run.last));
        const int rows = list.GetItemCount();
        list.SetItemState(-1, 0, LVIS_SELECTED);
        for (int row = std::max(0, run.first - 1); row <= std::min(rows - 1, run.last + 1); ++row)
            list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        std::vector<LPARAM> expected;
        if (run.first > 0) expected.push_back(reference[static_cast<size_t>(run.first - 1)]);
        if (run.last + 1 < rows) expected.push_back(reference[static_cast<size_t>(run.last + 1)]);
        ASSERT_TRUE(list.DeleteItems(run.first, run.last));
        reference.erase(reference.begin() + run.first, reference.begin() + run.last + 1);
        ASSERT_EQ(rowsNow(), reference);
        std::vector<LPARAM> selected;
        for (const auto& [first, last] : list.GetSelectedSpans())
            for (int i = first; i <= last; ++i) selected.push_back(static_cast<LPARAM>(list.GetItemData(i)));
        EXPECT_EQ(selected, expected);
    }
    for (int i = 0; i < list.GetItemCount(); i += 37) {
        const auto id = static_cast<LPARAM>(list.GetItemData(i));
        EXPECT_EQ(list.GetItemText(i, 0), CString(u"row " + std::u16string(1, static_cast<char16_t>(u'a' + id % 26))));
        EXPECT_EQ(list.GetItemText(i, 1).GetLength(), id % 7 + 1);
    }

    // Once the widest cells are gone, fitting narrows the column.
    list.SetColumnWidth(1, LVSCW_AUTOSIZE);
    const int wide = list.GetColumnWidth(1);
    std::vector<int> widest;
    for (int i = 0; i < list.GetItemCount(); ++i)
        if (list.GetItemText(i, 1).GetLength() == 7) widest.push_back(i);
    for (auto it = widest.rbegin(); it != widest.rend(); ++it) ASSERT_TRUE(list.DeleteItems(*it, *it));
    list.SetColumnWidth(1, LVSCW_AUTOSIZE);
    EXPECT_LT(list.GetColumnWidth(1), wide);

    // Every row at once, then the list takes rows again.
    ASSERT_TRUE(list.DeleteItems(0, list.GetItemCount() - 1));
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_TRUE(list.GetSelectedSpans().empty());
    EXPECT_EQ(Add(0, u"b", u"2", 2), 0);
    EXPECT_EQ(Add(0, u"a", u"1", 1), 0);
    EXPECT_EQ(rowsNow(), (std::vector<LPARAM>{1, 2}));
}

TEST(ListView, StylesAndMessagesReachTheControl) {
    CListView* view = static_cast<CListView*>(RUNTIME_CLASS(CListView)->CreateObject());
    ASSERT_NE(view, nullptr);
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, u"host", WS_OVERLAPPED, CRect(0, 0, 300, 200), nullptr, 0));
    ASSERT_TRUE(view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 300, 200), &host, 5));
    EXPECT_EQ(view->GetListCtrl().GetHeaderCtrl(), nullptr) << "icon mode has no header";
    view->ModifyStyle(0, LVS_REPORT | LVS_SHOWSELALWAYS);
    EXPECT_EQ(view->GetStyle() & 9u, 9u);
    EXPECT_NE(view->GetListCtrl().GetHeaderCtrl(), nullptr);
    LVCOLUMN col{LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM, LVCFMT_LEFT, 100, const_cast<LPWSTR>(u"Time"), 0, 0};
    EXPECT_EQ(view->GetListCtrl().InsertColumn(0, &col), 0);
    // Each message returns what the control held before: the first reached it.
    EXPECT_EQ(view->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT), 0);
    EXPECT_EQ(view->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES), LVS_EX_FULLROWSELECT);
    CImageList small, other;
    ASSERT_TRUE(small.Create(16, 16, ILC_COLOR24, 0, 1));
    ASSERT_TRUE(other.Create(16, 16, ILC_COLOR24, 0, 1));
    EXPECT_EQ(view->SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small.GetSafeHandle())), 0);
    EXPECT_EQ(view->SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(other.GetSafeHandle())),
              reinterpret_cast<LRESULT>(small.GetSafeHandle()));
    view->GetListCtrl().InsertItem(0, u"09:05:03.007");
    EXPECT_EQ(view->GetListCtrl().GetItemCount(), 1);
    // The view deletes itself with its window.
    view->DestroyWindow();
}

}  // namespace
