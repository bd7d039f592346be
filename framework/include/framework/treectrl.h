/*
 * Gives callers the Windows tree-view interface over a Qt widget: items are described by TVITEM
 * masks and reached through HTREEITEM handles and TVGN_ codes. CTreeCtrl keeps its working state
 * in a zelvsc::fw::TreeControl, which this header only forward-declares. The class serves in two
 * ways: as a window of its own, whose widget CreateWidget makes, or as the control inside a
 * CTreeView, where CreateViewWidget makes the widget and the events go to the view.
 */
#pragma once
// The tree control and the tree view over it.

#include <framework/imagelist.h>
#include <framework/listctrl.h>

#include <memory>

enum : DWORD {
    TVS_HASBUTTONS = 0x0001,
    TVS_HASLINES = 0x0002,
    TVS_LINESATROOT = 0x0004,
    TVS_SHOWSELALWAYS = 0x0020,
};
enum : UINT {
    TV_FIRST = 0x1100,
    TVM_SETIMAGELIST = TV_FIRST + 9,
};
// Bits of TVITEMW::mask. They say which fields of the item count; a field whose bit is missing is
// to be ignored, whatever it holds.
enum : UINT {
    TVIF_TEXT = 0x01,
    TVIF_IMAGE = 0x02,
    TVIF_PARAM = 0x04,
    TVIF_STATE = 0x08,
    TVIF_HANDLE = 0x10,
    TVIF_SELECTEDIMAGE = 0x20,
    TVIF_CHILDREN = 0x40,
};
enum : UINT { TVIS_SELECTED = 0x02, TVIS_EXPANDED = 0x20 };
enum : UINT {
    TVGN_ROOT = 0x0,
    TVGN_NEXT = 0x1,
    TVGN_PREVIOUS = 0x2,
    TVGN_PARENT = 0x3,
    TVGN_CHILD = 0x4,
    TVGN_FIRSTVISIBLE = 0x5,
    TVGN_NEXTVISIBLE = 0x6,
    TVGN_PREVIOUSVISIBLE = 0x7,
    TVGN_DROPHILITE = 0x8,
    TVGN_CARET = 0x9,
};
enum : int { TVSIL_NORMAL = 0, TVSIL_STATE = 2 };

// Markers, not items: small negative numbers cast to handles, so they lie at the very top of the
// address space, where no real item can be. They must not be dereferenced. TVI_ROOT is given as a
// parent, the other three as hInsertAfter.
inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE));
inline HTREEITEM const TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFD));

struct TVITEMW {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    // Selects the bits of state that count, so one flag can be set or read without touching the
    // others.
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
};
using TVITEM = TVITEMW;

struct TVINSERTSTRUCTW {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    TVITEMW item;
};
using TVINSERTSTRUCT = TVINSERTSTRUCTW;

namespace zelvsc::fw {
class TreeControl;
}

class CTreeCtrl : public CWnd {
    DECLARE_DYNCREATE(CTreeCtrl)
public:
    CTreeCtrl();
    ~CTreeCtrl() override;

    using CWnd::Create;

    HTREEITEM InsertItem(const TVINSERTSTRUCT* lpInsertStruct);
    HTREEITEM InsertItem(UINT nMask, LPCWSTR lpszItem, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                         LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter);
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData);
    DWORD_PTR GetItemData(HTREEITEM hItem) const;
    CString GetItemText(HTREEITEM hItem) const;
    BOOL GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const;
    // TVI_ROOT deletes every item.
    BOOL DeleteItem(HTREEITEM hItem);
    UINT GetCount() const;

    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const;
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM hItem) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const;
    HTREEITEM GetSelectedItem() const;
    BOOL SelectItem(HTREEITEM hItem);
    BOOL Select(HTREEITEM hItem, UINT nCode);
    BOOL Expand(HTREEITEM hItem, UINT nCode);
    BOOL IsExpanded(HTREEITEM hItem) const;

    CImageList* SetImageList(CImageList* pImageList, int nImageListType);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // A tree control that is a view's window (CTreeView): its widget, made
    // anew with the style dwStyle, hands its events to pView.
    QWidget* CreateViewWidget(CWnd* pView, QWidget* pParent, DWORD dwStyle);
    void SetViewStyle(DWORD dwStyle);

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;
    void OnStyleChanged(DWORD dwOldStyle, DWORD dwNewStyle) override;
    // A shared_ptr fixes its deleter when it is filled, so TreeControl can stay incomplete here.
    std::shared_ptr<zelvsc::fw::TreeControl> m_ctl;
};

// A view that is a tree control.
class CTreeView : public CCtrlViewOf<CTreeCtrl, TV_FIRST> {
    DECLARE_DYNCREATE(CTreeView)
public:
    CTreeCtrl& GetTreeCtrl() const { return m_ctrl; }
};
