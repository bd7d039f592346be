// The tab window: the strip's geometry and pixels, hit-testing on shared
// edges, repaints, and the place of the tab views.

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>

#include <gtest/gtest.h>

#include <framework/dc.h>

#include "support/ManagerWindow.h"

namespace {

using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

class PaintCounter : public QObject {
public:
    // Counts paint events of the widget the filter is installed on; returning false lets each
    // event go on to that widget, so counting does not stop the painting.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// QRgb and COLORREF store red and blue in opposite order, so the value is rebuilt channel by
// channel: a pixel 0xFFF6F5F4 becomes RGB(246, 245, 244), which is 0x00F4F5F6.
COLORREF PixelAt(const QImage& image, int x, int y) {
    QRgb rgb = image.pixel(x, y);
    return RGB(static_cast<BYTE>(qRed(rgb)), static_cast<BYTE>(qGreen(rgb)), static_cast<BYTE>(qBlue(rgb)));
}

// Sends the events synchronously, so the widget has handled them on return. Either half can be
// left out, which gives a press without its release.
void Release(QWidget* widget, int x, int y, bool press = true, bool release = true) {
    QPointF pos(x, y);
    if (press) {
        QMouseEvent down(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &down);
    }
    if (release) {
        // The button list is empty here because it describes the state after the event, when the
        // left button is no longer held.
        QMouseEvent up(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(widget, &up);
    }
}

class TabWindow : public ::testing::Test {
protected:
    // A failed ASSERT here makes the framework skip the test body, so the tests can use tabs and
    // its first item without checking again.
    void SetUp() override {
        ASSERT_TRUE(window.Started());
        tabs = window.Tabs();
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->Tabs().size(), 1u);
        strip = tabs->GetWidget()->grab().toImage();
    }
    int CaptionWidth(const char16_t* caption) {
        CClientDC dc(tabs);
        LOGFONT lf{};
        lf.lfHeight = 12;
        const char16_t face[] = u"MS Sans Serif";
        // std::end lies past the terminating zero, so the copy includes it.
        std::copy(std::begin(face), std::end(face), lf.lfFaceName);
        CFont font;
        font.CreateFontIndirect(&lf);
        CFont* old = dc.SelectObject(&font);
        int cx = dc.GetTextExtent(caption).cx;
        // The old font goes back before the local CFont is destroyed, so the device context does
        // not keep a deleted font selected.
        dc.SelectObject(old);
        return cx;
    }

    // Members are built in this order and destroyed in reverse, so the factories are installed
    // before the window starts and outlive it.
    Substitutes substitutes{{}};
    ManagerWindow window;
    CTabWnd* tabs = nullptr;
    QImage strip;
};

TEST_F(TabWindow, HistoryTabIsItsCaptionPlusTwentyFromTheLeft) {
    const CTabWnd::TabItem& tab = *tabs->Tabs()[0];
    EXPECT_EQ(std::u16string(tab.szCaption), u"History");
    EXPECT_EQ(tab.nLeft, 0);
    EXPECT_EQ(tab.nRight, CaptionWidth(u"History") + 20);
    EXPECT_EQ(tabs->GetActiveTab(), 0);
}

TEST_F(TabWindow, StripColours) {
    const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
    const COLORREF white = RGB(255, 255, 255);
    const int width = strip.width();
    const int right = tabs->Tabs()[0]->nRight;
    // Guarantees columns to the right of the tab, both for the loop's grey branch and for the
    // sample at right + 5.
    ASSERT_GT(width, right + 10);
    for (int x = 0; x < width; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(PixelAt(strip, x, 25), white);
        EXPECT_EQ(PixelAt(strip, x, 26), white);
        EXPECT_EQ(PixelAt(strip, x, 27), grey);
        // Row 24 is grey beside the tab and white beneath it. The three columns at either end of
        // the tab are left unchecked: with right = 60, columns 3 to 56 must be white and those
        // from 60 on grey.
        if (x >= right) {
            EXPECT_EQ(PixelAt(strip, x, 24), grey);
        } else if (x >= 3 && x < right - 3) {
            EXPECT_EQ(PixelAt(strip, x, 24), white);  // open under the active tab
        }
    }
    EXPECT_EQ(PixelAt(strip, right + 5, 10), RGB(246, 245, 244));
    EXPECT_EQ(PixelAt(strip, right / 2, 1), RGB(246, 245, 244));
    EXPECT_EQ(PixelAt(strip, right / 2, 2), grey);   // the tab's top outline
    EXPECT_EQ(PixelAt(strip, 0, 12), grey);          // its left outline
    EXPECT_EQ(PixelAt(strip, right - 1, 12), grey);  // its right outline
    EXPECT_EQ(PixelAt(strip, 2, 5), white);
}

TEST_F(TabWindow, ReleasesSelectByTheEdgesOfTheLastPaint) {
    CCreateContext context;
    context.m_pCurrentDoc = window.Doc();
    CView* second = tabs->CreateHistoryTab(&context);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(tabs->Tabs().size(), 2u);
    EXPECT_FALSE(second->IsWindowVisible());
    // Grabbing renders the strip again, now with two tabs, so the edges read below are those of a
    // paint that included the new one.
    strip = tabs->GetWidget()->grab().toImage();
    const int border = tabs->Tabs()[0]->nRight;
    ASSERT_EQ(tabs->Tabs()[1]->nLeft, border);

    PaintCounter counter;
    QWidget* widget = tabs->GetWidget();
    widget->installEventFilter(&counter);
    // Paints still pending from adding the tab are flushed before the counter is zeroed; otherwise
    // they would be counted against the clicks below.
    window.Pump();
    counter.paints = 0;

    Release(widget, border, 10);                                   // shared edge: the left tab, active already
    Release(widget, tabs->Tabs()[1]->nRight + 40, 10);             // right of the last tab
    Release(widget, tabs->Tabs()[1]->nLeft + 5, 10, true, false);  // a press without release
    window.Pump(30);
    EXPECT_EQ(tabs->GetActiveTab(), 0);
    EXPECT_EQ(counter.paints, 0);

    // One pixel past the shared edge is the first that belongs to the second tab: with border =
    // 60, x = 60 hits the left tab and x = 61 the right one.
    Release(widget, border + 1, 10);
    window.Pump(30);
    EXPECT_EQ(tabs->GetActiveTab(), 1);
    EXPECT_GT(counter.paints, 0);
    EXPECT_TRUE(second->IsWindowVisible());
    EXPECT_FALSE(tabs->Tabs()[0]->pView->IsWindowVisible());
    EXPECT_FALSE(tabs->Tabs()[0]->pView->IsWindowEnabled());

    // Indexes beyond either end must change neither the selection nor the picture, hence the count
    // starts again from zero.
    counter.paints = 0;
    tabs->SelectTab(7);  // no such tab
    tabs->SelectTab(-1);
    window.Pump(30);
    EXPECT_EQ(tabs->GetActiveTab(), 1);
    EXPECT_EQ(counter.paints, 0);
    widget->removeEventFilter(&counter);
}

TEST_F(TabWindow, ViewsFillTheWindowBelowTheStripAfterAResize) {
    QWidget* frame = window.Frame()->GetWidget();
    // Two different sizes make sure that at least one resize is a real change, whatever size the
    // frame started with.
    for (QSize size : {QSize(900, 700), QSize(1000, 820)}) {
        frame->resize(size);
        window.Pump(30);
        QWidget* view = tabs->Tabs()[0]->pView->GetWidget();
        QWidget* pane = tabs->GetWidget();
        // The geometry is relative to the pane. The strip takes rows 0 to 27, its last being the
        // grey line checked in StripColours, so the view starts at 28 and is that much shorter
        // than the pane.
        EXPECT_EQ(view->geometry(), QRect(0, 28, pane->width(), pane->height() - 28));
    }
}

}  // namespace
