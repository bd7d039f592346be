#pragma once
// CMainFrame: the one top-level window. Menu, a dockable toolbar of flat
// 24 x 24 buttons with three image lists, the status bar, and two static
// splitters holding the reader tree, the command list and the tab window
// with the history.

#include <framework/bars.h>
#include <framework/frame.h>
#include <framework/imagelist.h>
#include <framework/splitter.h>

#include "ui/MyToolBar.h"

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CMainFrame();
    ~CMainFrame() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext) override;

    // The panes' initial ideal sizes for a client area of w x h: the top row
    // 2h/3, the bottom row h/3, the tree column w/4, the list column 3w/4
    // (products first, divisions truncating).
    struct PaneSizes {
        int topRow, bottomRow, treeColumn, listColumn;
    };
    static PaneSizes InitialPaneSizes(int w, int h);

    // Members in this order: the framework destroys them in reverse.
    CSplitterWnd m_wndMainSplitter;
    CSplitterWnd m_wndTopSplitter;
    CImageList m_imlDisabled;
    CImageList m_imlHot;
    CImageList m_imlNormal;
    CStatusBar m_wndStatusBar;
    CMyToolBar m_wndToolBar;

protected:
    void InitToolBarImages();
    void LoadToolBarImageList(CImageList& imageList, UINT nIDBitmap);
    // Every pixel of exactly RGB(192, 192, 192) in a 24-bit DIB section
    // becomes the button-face colour; all others keep theirs.
    static void ReplaceBackgroundColor(HBITMAP hBitmap);
};
