#include "ui/MainFrame.h"

#include "res/resource.h"
#include "ui/CmdListView.h"
#include "ui/DeviceView.h"
#include "ui/TabWnd.h"

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

namespace {

const UINT kIndicators[] = {
    ID_SEPARATOR,
    ID_INDICATOR_CAPS,
    ID_INDICATOR_NUM,
    ID_INDICATOR_SCRL,
};

}  // namespace

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() = default;

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) { return CFrameWnd::PreCreateWindow(cs) ? TRUE : FALSE; }

// The panes are built inside the base's creation (OnCreateClient), before
// the bars exist; the framework's layout then fits them between the bars.
int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;

    if (!m_wndToolBar.CreateEx(
            this, TBSTYLE_FLAT,
            WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC,
            CRect(0, 0, 0, 0), AFX_IDW_TOOLBAR) ||
        !m_wndToolBar.LoadToolBar(IDR_MAINFRAME))
        return -1;

    InitToolBarImages();

    if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR) ||
        !m_wndStatusBar.SetIndicators(kIndicators, sizeof kIndicators / sizeof kIndicators[0]))
        return -1;

    m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&m_wndToolBar);
    return 0;
}

void CMainFrame::InitToolBarImages() {
    LoadToolBarImageList(m_imlNormal, IDB_TOOLBAR_NORMAL);
    LoadToolBarImageList(m_imlDisabled, IDB_TOOLBAR_DISABLED);
    LoadToolBarImageList(m_imlHot, IDB_TOOLBAR_HOT);

    CToolBarCtrl& ctrl = m_wndToolBar.GetToolBarCtrl();
    ctrl.SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_imlNormal.GetSafeHandle()));
    ctrl.SendMessage(TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(m_imlDisabled.GetSafeHandle()));
    ctrl.SendMessage(TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(m_imlHot.GetSafeHandle()));
}

// A missing bitmap leaves the list without images; nothing is reported.
void CMainFrame::LoadToolBarImageList(CImageList& imageList, UINT nIDBitmap) {
    auto hBitmap = static_cast<HBITMAP>(LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDBitmap), IMAGE_BITMAP, 0,
                                                   0, LR_CREATEDIBSECTION | LR_DEFAULTSIZE));
    if (hBitmap) ReplaceBackgroundColor(hBitmap);
    imageList.Create(24, 24, ILC_COLOR24, 9, 0);
    if (hBitmap) {
        CBitmap bitmap;
        bitmap.Attach(reinterpret_cast<HGDIOBJ>(hBitmap));
        imageList.Add(&bitmap, RGB(0, 0, 0));
        bitmap.DeleteObject();
    }
}

void CMainFrame::ReplaceBackgroundColor(HBITMAP hBitmap) {
    DIBSECTION dib{};
    if (GetObjectW(hBitmap, sizeof dib, &dib) != sizeof dib || !dib.dsBm.bmBits || dib.dsBm.bmBitsPixel != 24) return;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const BYTE faceBlue = GetBValue(face), faceGreen = GetGValue(face), faceRed = GetRValue(face);
    auto* rows = static_cast<BYTE*>(dib.dsBm.bmBits);
    // Row by row with the row length of the section, so that widths whose
    // rows are padded are walked correctly too.
    for (LONG y = 0; y < dib.dsBm.bmHeight; ++y) {
        BYTE* pixel = rows + static_cast<std::size_t>(y) * dib.dsBm.bmWidthBytes;
        for (LONG x = 0; x < dib.dsBm.bmWidth; ++x, pixel += 3) {
            if (pixel[0] == 0xC0 && pixel[1] == 0xC0 && pixel[2] == 0xC0) {
                pixel[0] = faceBlue;
                pixel[1] = faceGreen;
                pixel[2] = faceRed;
            }
        }
    }
}

CMainFrame::PaneSizes CMainFrame::InitialPaneSizes(int w, int h) {
    return PaneSizes{2 * h / 3, h / 3, w / 4, 3 * w / 4};
}

// Checks nothing: a pane that cannot be made stays empty.
BOOL CMainFrame::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
    CRect client;
    GetClientRect(&client);
    const PaneSizes sizes = InitialPaneSizes(client.Width(), client.Height());

    m_wndMainSplitter.CreateStatic(this, 2, 1, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST);
    m_wndMainSplitter.ModifyStyleEx(WS_EX_CLIENTEDGE, 0);
    m_wndMainSplitter.CreateView(1, 0, RUNTIME_CLASS(CTabWnd), CSize(100, 100), pContext);
    if (auto* tabs = dynamic_cast<CTabWnd*>(m_wndMainSplitter.GetPane(1, 0))) tabs->CreateHistoryTab(pContext);

    m_wndTopSplitter.CreateStatic(&m_wndMainSplitter, 1, 2, WS_CHILD | WS_VISIBLE | WS_BORDER,
                                  m_wndMainSplitter.IdFromRowCol(0, 0));
    m_wndTopSplitter.ModifyStyleEx(WS_EX_CLIENTEDGE, 0);
    m_wndTopSplitter.CreateView(0, 0, RUNTIME_CLASS(CDeviceView), CSize(100, 100), pContext);
    m_wndTopSplitter.CreateView(0, 1, RUNTIME_CLASS(CCmdListView), CSize(100, 100), pContext);

    m_wndMainSplitter.SetRowInfo(0, sizes.topRow, 10);
    m_wndMainSplitter.SetRowInfo(1, sizes.bottomRow, 10);
    m_wndTopSplitter.SetColumnInfo(0, sizes.treeColumn, 10);
    m_wndTopSplitter.SetColumnInfo(1, sizes.listColumn, 10);
    return TRUE;
}
