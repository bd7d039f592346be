// Rows whose texts the list asks its owner for (LPSTR_TEXTCALLBACK), and the
// report view over rows of one height with a hundred thousand rows.
#include <framework/afxwin.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The titles array holds two entries, so columns may be at most 2. A failed Create returns before
// a column is inserted, and callers assert the result.
bool MakeReport(CListCtrl& list, UINT id, int columns) {
    if (!list.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 400, 300), nullptr, id))
        return false;
    const char16_t* titles[] = {u"Item", u"Data"};
    for (int i = 0; i < columns; ++i) {
        LVCOLUMN col{};
        col.mask = LVCF_TEXT;
        // LVCOLUMN also receives texts, so its pointer is not const; inserting a column only reads
        // it.
        col.pszText = const_cast<LPWSTR>(titles[i]);
        list.InsertColumn(i, &col);
    }
    return true;
}

// An owner that answers from a table it may change at any time: the list
// shows what the table holds now, so it holds no copy of its own.
class AskingList : public CListCtrl {
public:
    std::map<std::pair<LPARAM, int>, std::u16string> texts;
    bool fillBuffer = false;  // copy into the list's buffer instead of pointing
    int asked = 0;
    // A member, not a local: in pointing mode the list reads through pszText after OnGetDispInfo
    // has returned. The next question overwrites it.
    std::u16string answer;

protected:
    void OnGetDispInfo(NMLVDISPINFOW* info) override {
        ++asked;
        EXPECT_EQ(info->hdr.code, static_cast<UINT>(LVN_GETDISPINFOW));
        EXPECT_TRUE(info->item.mask & LVIF_TEXT);
        // The key is the item data and the column, not the row number, so a row keeps its texts
        // when an insertion moves it. A key without an entry gets an empty text.
        answer = texts[{info->item.lParam, info->item.iSubItem}];
        if (fillBuffer) {
            // cchTextMax counts the terminator and must be at least 1. With room for 4, "twenty"
            // is cut to n = 3 and the zero goes to index 3, the last one.
            const std::size_t n = std::min<std::size_t>(answer.size(), info->item.cchTextMax - 1);
            std::copy(answer.begin(), answer.begin() + static_cast<long>(n), info->item.pszText);
            info->item.pszText[n] = 0;
        } else {
            info->item.pszText = answer.data();
        }
    }
};

class AskedList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(MakeReport(list, 1, 2)); }
    // Inserts a row that stores no text. The item data goes in with the same call, since the owner
    // needs it to find an answer as soon as the list asks.
    int Add(int at, LPARAM data) {
        LVITEM it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = at;
        it.pszText = LPSTR_TEXTCALLBACK;
        it.lParam = data;
        const int row = list.InsertItem(&it);
        // InsertItem sets the text of column 0 only, so column 1 is told to ask separately.
        list.SetItemText(row, 1, LPSTR_TEXTCALLBACK);
        return row;
    }
    // Reads the cell through the Qt model, the way the view does, so the tests can compare it with
    // what GetItemText returns.
    QString Shown(int row, int col) {
        auto* view = qobject_cast<QAbstractItemView*>(list.GetWidget());
        return view->model()->index(row, col).data(Qt::DisplayRole).toString();
    }
    AskingList list;
};

TEST_F(AskedList, TextsComeFromTheOwnerWheneverTheyAreNeeded) {
    for (bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "owner fills the buffer" : "owner points at its text");
        list.DeleteAllItems();
        list.fillBuffer = fill;
        list.texts = {{{10, 0}, u"ten"}, {{10, 1}, u"0A"}, {{20, 0}, u"twenty"}, {{20, 1}, u"14"}};
        EXPECT_EQ(Add(0, 20), 0);
        // The second insertion at 0 pushes the first row down: row 0 now has data 10 and row 1 has
        // data 20.
        EXPECT_EQ(Add(0, 10), 0);
        EXPECT_GT(list.asked, 0) << "inserting measures the asked cells";
        EXPECT_EQ(list.GetItemText(0, 0), CString(u"ten"));
        EXPECT_EQ(list.GetItemText(1, 1), CString(u"14"));
        EXPECT_EQ(Shown(1, 0), QStringLiteral("twenty"));
        // The owner's text changes: the list shows the new one, having kept nothing.
        list.texts[{20, 0}] = u"zwanzig";
        EXPECT_EQ(list.GetItemText(1, 0), CString(u"zwanzig"));
        EXPECT_EQ(Shown(1, 0), QStringLiteral("zwanzig"));
        char16_t buffer[4];
        LVITEM get{};
        get.mask = LVIF_TEXT | LVIF_PARAM;
        get.iItem = 1;
        get.pszText = buffer;
        // Room for three characters and the terminator, so "zwanzig" arrives as "zwa".
        get.cchTextMax = 4;
        ASSERT_TRUE(list.GetItem(&get));
        EXPECT_EQ(std::u16string(buffer), u"zwa") << "cut to the caller's buffer";
        EXPECT_EQ(get.lParam, 20);
    }
}

TEST_F(AskedList, AnOwnTextStaysWhileTheOtherCellsGoOnAsking) {
    list.texts = {{{1, 0}, u"asked"}, {{1, 1}, u"asked too"}};
    Add(0, 1);
    // A stored text ends the asking for this cell alone; column 0 of the same row still asks.
    ASSERT_TRUE(list.SetItemText(0, 1, u"own"));
    list.texts[{1, 0}] = u"asked again";
    list.texts[{1, 1}] = u"never shown";
    EXPECT_EQ(list.GetItemText(0, 0), CString(u"asked again"));
    EXPECT_EQ(list.GetItemText(0, 1), CString(u"own"));
    ASSERT_TRUE(list.SetItemText(0, 1, LPSTR_TEXTCALLBACK));
    EXPECT_EQ(list.GetItemText(0, 1), CString(u"never shown")) << "asked once more";
    // Item data set later reaches the owner's next question.
    list.texts[{7, 0}] = u"seven";
    // The owner's key for column 0 changes from {1, 0} to {7, 0}, with no new text set on the row.
    ASSERT_TRUE(list.SetItemData(0, 7));
    EXPECT_EQ(list.GetItemText(0, 0), CString(u"seven"));
}

TEST_F(AskedList, FittingAColumnMeasuresTheAskedTexts) {
    // The reference: a list that stores the same texts itself, so that both columns must fit to
    // the same width.
    CListCtrl stored;
    ASSERT_TRUE(MakeReport(stored, 2, 2));
    const std::u16string wide = u"a much wider text than the rest";
    for (int i = 0; i < 50; ++i) {
        // Row 17 alone has the wide text, away from both ends, so measuring just the first or last
        // row would miss it. The others cycle through the letters: rows 1 and 27 both read "short
        // b".
        const std::u16string text = i == 17 ? wide : u"short " + std::u16string(1, char16_t(u'a' + i % 26));
        list.texts[{i, 1}] = text;
        // The table entry is written first because inserting already asks for the text.
        Add(i, i);
        stored.InsertItem(i, u"");
        stored.SetItemText(i, 1, text.c_str());
    }
    ASSERT_TRUE(list.SetColumnWidth(1, LVSCW_AUTOSIZE));
    ASSERT_TRUE(stored.SetColumnWidth(1, LVSCW_AUTOSIZE));
    EXPECT_EQ(list.GetColumnWidth(1), stored.GetColumnWidth(1));
    EXPECT_GT(list.GetColumnWidth(1), 100);
}

// The view lays out no row of its own: a hundred thousand rows scroll, hit
// and select by their place alone.
TEST(FlatReportView, AHundredThousandRowsAreReachedByPlace) {
    CListCtrl list;
    ASSERT_TRUE(MakeReport(list, 3, 1));
    // Redrawing stays off during the fill, so the view need not repaint for each of the inserted
    // rows.
    list.SetRedraw(FALSE);
    constexpr int kRows = 100000;
    for (int i = 0; i < kRows; ++i) {
        const std::string digits = std::to_string(i);
        // The digits are ASCII, so widening each char gives valid UTF-16.
        list.InsertItem(i, std::u16string(digits.begin(), digits.end()).c_str());
    }
    list.SetRedraw(TRUE);
    auto* view = qobject_cast<QAbstractItemView*>(list.GetWidget());
    ASSERT_NE(view, nullptr);
    view->resize(300, 200);
    view->show();
    // Showing and resizing take effect through events; the geometry read below depends on them.
    QApplication::processEvents();

    const QModelIndex last = view->model()->index(kRows - 1, 0);
    view->scrollTo(last);
    QApplication::processEvents();
    const QRect rect = view->visualRect(last);
    EXPECT_TRUE(view->viewport()->rect().contains(rect)) << "the last row shows once scrolled to";
    EXPECT_EQ(view->indexAt(rect.center()), last);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    const int rowHeight = rect.height();
    ASSERT_GT(rowHeight, 0);
    // The bar counts pixels, not rows. With rows of 20 pixels and a viewport of 180, the maximum
    // would be 100000 * 20 - 180 = 1999820.
    EXPECT_EQ(view->verticalScrollBar()->maximum(), kRows * rowHeight - view->viewport()->height());

    // The plain click also sets the anchor from which the Shift+click below extends.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    using Spans = std::vector<std::pair<int, int>>;
    EXPECT_EQ(list.GetSelectedSpans(), (Spans{{kRows - 1, kRows - 1}}));
    // Three row heights above the centre of row 99999 is the centre of row 99996, so the span
    // covers four rows.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, rect.center() - QPoint(0, 3 * rowHeight));
    EXPECT_EQ(list.GetSelectedSpans(), (Spans{{kRows - 4, kRows - 1}})) << "Shift+click selects the rows between";
    // Home without Shift drops the old span and scrolls to the top. The hit tests below take their
    // positions from that scroll value of 0.
    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_EQ(list.GetSelectedSpans(), (Spans{{0, 0}}));
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->currentIndex().row(), 1);
    // One and a half row heights down is the middle of row 1.
    EXPECT_EQ(view->indexAt(QPoint(5, rowHeight + rowHeight / 2)).row(), 1);
    // Five pixels below the bottom edge of the last row, where no row may be hit.
    EXPECT_FALSE(view->indexAt(QPoint(5, kRows * rowHeight + 5)).isValid());

    // Emptied, the view's range goes with the rows.
    list.DeleteAllItems();
    QApplication::processEvents();
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(view->indexAt(QPoint(5, 5)).isValid());
}

}  // namespace
