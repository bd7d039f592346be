// Static splitters: panes by id whatever their creation order, and the
// layout in which every row or column but the last gets its ideal size.
#include <framework/afxwin.h>

#include <QApplication>
#include <QSplitter>

#include <gtest/gtest.h>

namespace {

// CreateView makes panes from a runtime class, so even this empty view needs dynamic creation.
class PaneView : public CView {
    DECLARE_DYNCREATE(PaneView)
public:
    void OnDraw(CDC*) override {}
};
IMPLEMENT_DYNCREATE(PaneView, CView)

struct Layout {
    int w, h;
    int row0, col0;  // expected ideal sizes: 2h/3 and w/4
};

// GoogleTest finds this through the namespace of Layout and prints a failing parameter as
// "800x600" instead of raw bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.w << "x" << l.h; }

class SplitterTest : public ::testing::TestWithParam<Layout> {};

TEST_P(SplitterTest, RowsAndColumnsGetTheirIdealSizes) {
    const Layout p = GetParam();
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, u"host", WS_OVERLAPPED, CRect(0, 0, p.w, p.h), nullptr, 0));
    CSplitterWnd mainSplit, topSplit;
    ASSERT_TRUE(mainSplit.CreateStatic(&host, 2, 1, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST));
    mainSplit.MoveWindow(0, 0, p.w, p.h);
    CCreateContext ctx;
    // The bottom row first, as the main frame builds it.
    ASSERT_TRUE(mainSplit.CreateView(1, 0, RUNTIME_CLASS(PaneView), CSize(100, 100), &ctx));
    ASSERT_TRUE(
        topSplit.CreateStatic(&mainSplit, 1, 2, WS_CHILD | WS_VISIBLE | WS_BORDER, mainSplit.IdFromRowCol(0, 0)));
    ASSERT_TRUE(topSplit.CreateView(0, 0, RUNTIME_CLASS(PaneView), CSize(100, 100), &ctx));
    ASSERT_TRUE(topSplit.CreateView(0, 1, RUNTIME_CLASS(PaneView), CSize(100, 100), &ctx));
    EXPECT_FALSE(topSplit.CreateView(0, 1, RUNTIME_CLASS(PaneView), CSize(100, 100), &ctx)) << "pane taken";
    EXPECT_FALSE(topSplit.CreateView(1, 0, RUNTIME_CLASS(PaneView), CSize(100, 100), &ctx)) << "no such row";

    // Integer division rounds down: a height of 600 gives 400 and 200, a height of 100 gives 66
    // and 33. The 10 is the minimum size.
    mainSplit.SetRowInfo(0, 2 * p.h / 3, 10);
    mainSplit.SetRowInfo(1, p.h / 3, 10);
    topSplit.SetColumnInfo(0, p.w / 4, 10);
    topSplit.SetColumnInfo(1, 3 * p.w / 4, 10);
    EXPECT_EQ(mainSplit.GetIdealRowSize(0), p.row0);
    EXPECT_EQ(topSplit.GetIdealColumnSize(0), p.col0);

    host.ShowWindow(SW_SHOW);
    // The outer splitter goes first, as it sets the size that topSplit then divides. Pending Qt
    // events are handled before sizes are read.
    mainSplit.RecalcLayout();
    topSplit.RecalcLayout();
    QApplication::processEvents();

    auto* qs = qobject_cast<QSplitter*>(mainSplit.GetWidget());
    ASSERT_NE(qs, nullptr);
    EXPECT_EQ(qs->widget(0), topSplit.GetWidget()) << "row 0 sits above row 1";
    EXPECT_EQ(qs->widget(1), mainSplit.GetPane(1, 0)->GetWidget());
    EXPECT_EQ(mainSplit.GetPane(0, 0), &topSplit);
    // Pane ids start afresh in each splitter, so they are unique only among the panes of one
    // parent.
    EXPECT_EQ(topSplit.GetPane(0, 0)->GetDlgCtrlID(), static_cast<int>(AFX_IDW_PANE_FIRST));
    EXPECT_EQ(topSplit.GetPane(0, 1)->GetDlgCtrlID(), static_cast<int>(AFX_IDW_PANE_FIRST) + 1);

    int cur = 0, min = 0;
    mainSplit.GetRowInfo(0, cur, min);
    EXPECT_EQ(cur, p.row0);
    EXPECT_EQ(min, 10);
    mainSplit.GetRowInfo(1, cur, min);
    // The handle is paid for by the last row: at height 600 it gets 200 less the handle width, not
    // its full ideal size.
    EXPECT_EQ(cur, p.h - p.row0 - qs->handleWidth()) << "the last row takes the rest";
    topSplit.GetColumnInfo(0, cur, min);
    EXPECT_EQ(cur, p.col0);

    // Growing the window keeps the ideal sizes and gives the rest to the last.
    mainSplit.MoveWindow(0, 0, p.w, p.h + 50);
    QApplication::processEvents();
    mainSplit.GetRowInfo(0, cur, min);
    EXPECT_EQ(cur, p.row0);
}

// The second size makes the division inexact, so rounding is tested as well.
INSTANTIATE_TEST_SUITE_P(Sizes, SplitterTest, ::testing::Values(Layout{800, 600, 400, 200}, Layout{800, 100, 66, 200}),
                         [](const auto& info) {
                             // The name becomes part of the test name, so it must be unique and
                             // hold only letters, digits or underscores.
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

}  // namespace
