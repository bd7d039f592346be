// The main frame: the panes' initial sizes, the toolbar's images and buttons,
// and the menus enabled by the document's rules.

#include <QAction>
#include <QHelpEvent>
#include <QToolBar>
#include <QToolTip>
#include <QImage>

#include <gtest/gtest.h>

#include <framework/app.h>

#include "res/resource.h"
#include "support/ManagerWindow.h"

namespace {

using zelvsc::test::FakeReader;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

// The client size SizedFrame gives itself. It is a global because the document template creates
// the frame from its runtime class, which leaves the test no way to pass an argument. It must be
// set before OpenDocumentFile.
CSize g_clientAtCreation(800, 600);

}  // namespace

// A frame whose client area has a chosen size when its panes are made.
class SizedFrame : public CMainFrame {
    // Lets the template create this class through RUNTIME_CLASS(SizedFrame).
    DECLARE_DYNCREATE(SizedFrame)
public:
    // Resizes the frame before the base class makes the panes, since the pane sizes under test
    // come from the client area at that moment. Calling the base first would measure the old size.
    BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext) override {
        CRect client;
        GetClientRect(&client);
        QWidget* widget = GetWidget();
        // The widget is larger than its client area by the bars around it, so the difference
        // between wanted and present client size is added to the widget's size. With a widget 620
        // high around a client of 580, a wanted 600 gives 620 + 600 - 580 = 640.
        widget->resize(widget->width() + g_clientAtCreation.cx - client.Width(),
                       widget->height() + g_clientAtCreation.cy - client.Height());
        GetClientRect(&client);
        EXPECT_EQ(client.Size(), g_clientAtCreation);
        return CMainFrame::OnCreateClient(lpcs, pContext);
    }
    using CMainFrame::ReplaceBackgroundColor;
};
IMPLEMENT_DYNCREATE(SizedFrame, CMainFrame)

namespace {

TEST(MainFrame, PaneSizesComeFromTheClientAreaAtCreation) {
    // The expected rows are two thirds and one third of the height, the columns one quarter and
    // three quarters of the width, each rounded down. For 803 x 100 that is 66 and 33, and 200
    // (from 200.75) and 602 (from 602.25). The parts need not add up to the whole: 66 + 33 is 99.
    struct Case {
        CSize client;
        int top, bottom, tree, list;
    } cases[] = {
        {CSize(800, 600), 400, 200, 200, 600},
        {CSize(803, 100), 66, 33, 200, 602},
    };
    // This test builds the application itself instead of using ManagerWindow, so it registers the
    // resources before the template needs them.
    RegisterZelResources();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client.cy);
        Substitutes substitutes({});
        g_clientAtCreation = c.client;
        CZelVirtualSmartCardApp app;
        auto* tpl = new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CZelVirtualSmartCardDoc),
                                           RUNTIME_CLASS(SizedFrame), RUNTIME_CLASS(CZelVirtualSmartCardView));
        app.AddDocTemplate(tpl);
        // A null path opens a new, empty document and creates the frame with it, which runs
        // SizedFrame::OnCreateClient.
        ASSERT_NE(tpl->OpenDocumentFile(nullptr), nullptr);
        auto* frame = dynamic_cast<SizedFrame*>(app.m_pMainWnd);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->m_wndMainSplitter.GetIdealRowSize(0), c.top);
        EXPECT_EQ(frame->m_wndMainSplitter.GetIdealRowSize(1), c.bottom);
        EXPECT_EQ(frame->m_wndTopSplitter.GetIdealColumnSize(0), c.tree);
        EXPECT_EQ(frame->m_wndTopSplitter.GetIdealColumnSize(1), c.list);
        EXPECT_TRUE(dynamic_cast<CDeviceView*>(frame->m_wndTopSplitter.GetPane(0, 0)));
        EXPECT_TRUE(dynamic_cast<CCmdListView*>(frame->m_wndTopSplitter.GetPane(0, 1)));
        EXPECT_TRUE(dynamic_cast<CTabWnd*>(frame->m_wndMainSplitter.GetPane(1, 0)));
        frame->DestroyWindow();
        // Handles the events left by the destroyed frame while the application object still
        // exists; it goes out of scope at the end of this pass.
        QApplication::processEvents();
    }
}

TEST(MainFrame, OnlyTheExactBackgroundGreyTakesTheButtonFace) {
    const int element = COLOR_BTNFACE;
    const COLORREF oldFace = GetSysColor(COLOR_BTNFACE);
    // Three different channel values, so that a swap of red and blue would show in the
    // comparisons.
    const COLORREF face = RGB(10, 200, 30);
    // Set before the window is created, because the toolbar images take the colour while the frame
    // starts. The old colour is put back at the end, as the setting outlives this test's window.
    SetSysColors(1, &element, &face);
    {
        Substitutes substitutes({});
        ManagerWindow window;
        ASSERT_TRUE(window.Started());
        CMainFrame* frame = window.Frame();
        struct Strip {
            CImageList* list;
            UINT bitmap;
        } strips[] = {{&frame->m_imlNormal, IDB_TOOLBAR_NORMAL},
                      {&frame->m_imlHot, IDB_TOOLBAR_HOT},
                      {&frame->m_imlDisabled, IDB_TOOLBAR_DISABLED}};
        for (const Strip& s : strips) {
            SCOPED_TRACE(s.bitmap);
            QImage original(QStringLiteral(":/res/bmp/%1.bmp").arg(s.bitmap));
            // The strip is ten images of 24 x 24 side by side, hence 240 x 24.
            ASSERT_EQ(original.size(), QSize(240, 24));
            ASSERT_EQ(s.list->GetImageCount(), 10);
            int greys = 0;
            for (int image = 0; image < 10; ++image) {
                IMAGEINFO info{};
                ASSERT_TRUE(s.list->GetImageInfo(image, &info));
                CBitmap* bitmap = CBitmap::FromHandle(reinterpret_cast<HGDIOBJ>(info.hbmImage));
                for (int y = 0; y < 24; ++y) {
                    for (int x = 0; x < 24; ++x) {
                        // The strip is indexed across all images: pixel 5 of image 3 is at x = 3 *
                        // 24 + 5 = 77. The image list's bitmap is read through rcImage instead,
                        // which says where the list keeps that image.
                        QRgb p = original.pixel(image * 24 + x, y);
                        COLORREF expected = RGB(qRed(p), qGreen(p), qBlue(p));
                        if (expected == RGB(192, 192, 192)) {
                            expected = face;
                            ++greys;
                        }
                        ASSERT_EQ(bitmap->GetPixel(info.rcImage.left + x, info.rcImage.top + y), expected)
                            << image << " " << x << "," << y;
                    }
                }
            }
            // Without a single grey pixel in the strip the loop would pass without having tested
            // any replacement.
            EXPECT_GT(greys, 0);
        }

        // Near greys stay as they are: a strip with one pixel of 191 and one of 192.
        auto section = static_cast<HBITMAP>(LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDB_TOOLBAR_NORMAL),
                                                       IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_DEFAULTSIZE));
        ASSERT_NE(section, nullptr);
        DIBSECTION dib{};
        // GetObjectW returns the full DIBSECTION size only for a bitmap made as a DIB section,
        // which is what gives direct access to the bits below.
        ASSERT_EQ(GetObjectW(section, sizeof dib, &dib), static_cast<int>(sizeof dib));
        auto* bits = static_cast<BYTE*>(dib.dsBm.bmBits);
        // Row 5 in memory, column 7, at three bytes a pixel. Rows are stepped by bmWidthBytes,
        // which includes any padding.
        BYTE* nearGrey = bits + 5 * dib.dsBm.bmWidthBytes + 3 * 7;
        // The last pixel of the last row in memory: row 23, column 239. A replacement loop that
        // stopped one row or one pixel early would miss it.
        BYTE* exactGrey = bits + 23 * dib.dsBm.bmWidthBytes + 3 * 239;
        std::fill(nearGrey, nearGrey + 3, 191);
        std::fill(exactGrey, exactGrey + 3, 192);
        SizedFrame::ReplaceBackgroundColor(section);
        EXPECT_EQ(nearGrey[0], 191);
        EXPECT_EQ(nearGrey[1], 191);
        EXPECT_EQ(nearGrey[2], 191);
        // A 24-bit DIB stores blue, green, red, so the bytes here are 30, 200, 10.
        EXPECT_EQ(exactGrey[0], GetBValue(face));
        EXPECT_EQ(exactGrey[1], GetGValue(face));
        EXPECT_EQ(exactGrey[2], GetRValue(face));
        DeleteObject(reinterpret_cast<HGDIOBJ>(section));
    }
    SetSysColors(1, &element, &oldFace);
}

TEST(MainFrame, ToolbarButtonsTipsAndStatusPanes) {
    Substitutes substitutes({});
    ManagerWindow window;
    CMainFrame* frame = window.Frame();
    const std::vector<UINT> buttons = {ID_FILE_NEW,  ID_FILE_OPEN,  ID_FILE_SAVE, ID_SEPARATOR,       ID_EDIT_CUT,
                                       ID_EDIT_COPY, ID_EDIT_PASTE, ID_SEPARATOR, ID_OPERATION_START, ID_OPERATION_STOP,
                                       ID_SEPARATOR, ID_FILE_PRINT, ID_APP_ABOUT};
    // Separators take an index like buttons do: ten buttons and three separators make 13, and
    // Start and Stop are at 8 and 9.
    ASSERT_EQ(frame->m_wndToolBar.GetCount(), 13);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(frame->m_wndToolBar.GetItemID(i), buttons[i]) << i;
    // The manager's own commands carry no prompt, so their buttons show no
    // tip (Qt would make one from the action's text); New shows "New".
    auto* bar = qobject_cast<QToolBar*>(frame->m_wndToolBar.GetWidget());
    ASSERT_NE(bar, nullptr);
    // Sends the tooltip event straight to the button's widget, so there is no hover delay to wait
    // for, and returns the visible tip's text, or an empty string when none is shown.
    auto tipShown = [&](int button) {
        QWidget* widget = bar->widgetForAction(frame->m_wndToolBar.GetButtonAction(button));
        EXPECT_NE(widget, nullptr);
        if (!widget) return QString();
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(widget, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_TRUE(tipShown(8).isEmpty()) << tipShown(8).toStdString();
    EXPECT_TRUE(tipShown(9).isEmpty());
    EXPECT_EQ(tipShown(0), QStringLiteral("New"));
    QToolTip::hideText();
    EXPECT_EQ(frame->m_wndStatusBar.m_ids,
              (std::vector<UINT>{ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL}));

    // The View menu hides and shows the bars through their standard ids.
    frame->OnCommand(ID_VIEW_TOOLBAR);
    window.Pump();
    EXPECT_FALSE(frame->m_wndToolBar.IsWindowVisible());
    frame->OnCommand(ID_VIEW_TOOLBAR);
    window.Pump();
    EXPECT_TRUE(frame->m_wndToolBar.IsWindowVisible());
}

TEST(MainFrame, MenusAndButtonsFollowTheRules) {
    Substitutes substitutes({FakeReader{u"Zelnora Virtual Card Reader 0", u"Zelnora", u"Virtual Card Reader V1",
                                        u"ROOT\\SMARTCARDREADER\\0000", u"zelvsc"}});
    ManagerWindow window;
    CMainFrame* frame = window.Frame();
    frame->OnUpdateCmdUI();
    // Reads the action's state as the last OnUpdateCmdUI left it, so that call has to come first
    // after every change. A missing action fails the test and counts as disabled.
    auto enabled = [&](UINT id) {
        QAction* action = frame->GetCommandAction(id);
        EXPECT_NE(action, nullptr) << id;
        return action && action->isEnabled();
    };
    for (UINT id : std::initializer_list<UINT>{ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_PRINT, ID_OPERATION_EJECT,
                                               ID_OPERATION_LOAD, ID_OPERATION_READERNAME, ID_APP_ABOUT, ID_APP_EXIT})
        EXPECT_TRUE(enabled(id)) << id;
    // With no command record in the document, there is nothing to save, cut, copy or start.
    for (UINT id : std::initializer_list<UINT>{ID_FILE_SAVE, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_UNDO,
                                               ID_OPERATION_START, ID_OPERATION_STOP, ID_HELP_HELP})
        EXPECT_FALSE(enabled(id)) << id;

    auto record = std::make_unique<CommandRecord>();
    record->cmdId = 1;
    // The document takes ownership of the record, and the list is given what AppendCommand
    // returns, so both know the command before the states are updated.
    window.List()->AddCommand(window.Doc()->AppendCommand(std::move(record)));
    frame->OnUpdateCmdUI();
    // One record is enough to turn on Start and Save, both disabled above.
    EXPECT_TRUE(enabled(ID_OPERATION_START));
    EXPECT_TRUE(enabled(ID_FILE_SAVE));
}

}  // namespace
