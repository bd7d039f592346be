#pragma once
// The list control (report mode) and the list view over it. Rows live in a
// chunked store: inserting, deleting and reaching a row by index cost
// O(log n + chunk), so lists of 100,000 rows fill and update quickly.

#include <framework/imagelist.h>
#include <framework/view.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

enum : DWORD {
    LVS_ICON = 0x0000,
    LVS_REPORT = 0x0001,
    LVS_SMALLICON = 0x0002,
    LVS_LIST = 0x0003,
    LVS_TYPEMASK = 0x0003,
    LVS_SINGLESEL = 0x0004,
    LVS_SHOWSELALWAYS = 0x0008,
    LVS_SORTASCENDING = 0x0010,
    LVS_NOCOLUMNHEADER = 0x4000,
    LVS_EX_GRIDLINES = 0x0001,
    LVS_EX_FULLROWSELECT = 0x0020,
};
enum : UINT {
    LVM_FIRST = 0x1000,
    LVM_SETIMAGELIST = LVM_FIRST + 3,
    LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54,
};
enum : UINT { LVIF_TEXT = 0x1, LVIF_IMAGE = 0x2, LVIF_PARAM = 0x4, LVIF_STATE = 0x8 };
enum : UINT { LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2 };
enum : UINT { LVCF_FMT = 0x1, LVCF_WIDTH = 0x2, LVCF_TEXT = 0x4, LVCF_SUBITEM = 0x8 };
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };
enum : int { LVSCW_AUTOSIZE = -1, LVSCW_AUTOSIZE_USEHEADER = -2 };
enum : int { LVSIL_NORMAL = 0, LVSIL_SMALL = 1, LVSIL_STATE = 2 };

struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
using LVITEM = LVITEMW;

struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
};
using LVCOLUMN = LVCOLUMNW;

// A row or a cell whose text is LPSTR_TEXTCALLBACK keeps no copy of it: the
// list asks its owner for the text whenever it shows, measures or returns
// it, with an LVN_GETDISPINFO notice (CListCtrl::OnGetDispInfo, and for a
// list view CListView::OnGetDispInfo). The owner either copies the text
// into item.pszText (at most item.cchTextMax units with the terminator) or
// points item.pszText at a text of its own that stays valid until it is
// asked again. A row inserted with LPSTR_TEXTCALLBACK asks for every cell
// until one is given a text of its own; such a row has no image.
#define LPSTR_TEXTCALLBACKW (reinterpret_cast<LPWSTR>(static_cast<INT_PTR>(-1)))
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKW

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
enum : UINT { LVN_FIRST = 0u - 100u, LVN_GETDISPINFOW = LVN_FIRST - 77 };
struct NMLVDISPINFOW {
    NMHDR hdr;
    LVITEMW item;  // mask LVIF_TEXT; iItem, iSubItem and lParam name the cell
};
using NMLVDISPINFO = NMLVDISPINFOW;

// The header of a report-mode list: present while the list is in report
// mode without LVS_NOCOLUMNHEADER.
class CHeaderCtrl : public CWnd {
    DECLARE_DYNAMIC(CHeaderCtrl)
};

namespace zelvsc::fw {
class ListControl;
}

class CListCtrl : public CWnd {
    DECLARE_DYNCREATE(CListCtrl)
public:
    CListCtrl();
    ~CListCtrl() override;

    using CWnd::Create;

    // Columns. Without LVCF_WIDTH a column is 100 pixels wide.
    int InsertColumn(int nCol, const LVCOLUMN* pColumn);
    int GetColumnCount() const;
    // cx: pixels, or LVSCW_AUTOSIZE (the widest cell, narrower than the
    // title when the cells are) or LVSCW_AUTOSIZE_USEHEADER (the wider of
    // the title and the cells). Widths include a margin of 12 pixels.
    BOOL SetColumnWidth(int nCol, int cx);
    int GetColumnWidth(int nCol) const;
    BOOL GetColumn(int nCol, LVCOLUMN* pColumn) const;
    CHeaderCtrl* GetHeaderCtrl();

    // Rows. InsertItem returns the new row's index or -1.
    int InsertItem(const LVITEM* pItem);
    int InsertItem(int nItem, LPCWSTR lpszItem);
    BOOL SetItem(const LVITEM* pItem);
    BOOL GetItem(LVITEM* pItem) const;
    BOOL SetItemText(int nItem, int nSubItem, LPCWSTR lpszText);
    CString GetItemText(int nItem, int nSubItem) const;
    BOOL SetItemData(int nItem, DWORD_PTR dwData);
    DWORD_PTR GetItemData(int nItem) const;
    BOOL DeleteItem(int nItem);
    // Rows nFirst..nLast (inclusive) at once, as DeleteItem of each from the
    // bottom up would leave them; FALSE, nothing removed, unless
    // 0 <= nFirst <= nLast < GetItemCount().
    BOOL DeleteItems(int nFirst, int nLast);
    BOOL DeleteAllItems();
    // FALSE: rows change without the view hearing of it (it keeps showing
    // the rows it had); TRUE: the view shows the rows as they are now.
    void SetRedraw(BOOL bRedraw = TRUE);
    int GetItemCount() const;

    // Selection and state.
    // The selected rows as disjoint spans [first, last], ascending, with
    // adjacent spans joined, read from the selection at once (the one way to
    // read it: a row-by-row walk would read every range at each row).
    std::vector<std::pair<int, int>> GetSelectedSpans() const;
    // nItem -1: every row (clearing the selection so costs the same however
    // many spans it has).
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    UINT GetItemState(int nItem, UINT nMask) const;

    DWORD SetExtendedStyle(DWORD dwNewStyle);
    CImageList* SetImageList(CImageList* pImageList, int nImageListType);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // A list control that is a view's window (CListView): its widget, made
    // anew with the style dwStyle, hands its events to pView.
    QWidget* CreateViewWidget(CWnd* pView, QWidget* pParent, DWORD dwStyle);
    void SetViewStyle(DWORD dwStyle);
    // LVN_GETDISPINFO for the cells whose text is LPSTR_TEXTCALLBACK; the
    // default gives an empty text. A list view answers it itself
    // (CListView::OnGetDispInfo) through SetDispInfoHandler.
    virtual void OnGetDispInfo(NMLVDISPINFOW* pDispInfo);
    void SetDispInfoHandler(std::function<void(NMLVDISPINFOW*)> handler);

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;
    void OnStyleChanged(DWORD dwOldStyle, DWORD dwNewStyle) override;
    std::shared_ptr<zelvsc::fw::ListControl> m_ctl;
    CHeaderCtrl m_header;

private:
    // Points the control's requests for texts at m_dispInfo, or else at
    // OnGetDispInfo.
    void AskTextsHere();
    std::function<void(NMLVDISPINFOW*)> m_dispInfo;
};

// CCtrlView: a view whose window is a control.
class CCtrlView : public CView {
    DECLARE_DYNAMIC(CCtrlView)
public:
    void OnDraw(CDC* pDC) override;
    void OnPaint() override;

protected:
    CCtrlView() = default;
};

// A control view over a control of class TCtrl whose messages are numbered
// from nFirstMessage (0x100 of them). Styles set on the view (ModifyStyle)
// and those messages sent to it (SendMessage) act on the control; the
// control's widget is the view's.
template <class TCtrl, UINT nFirstMessage>
class CCtrlViewOf : public CCtrlView {
public:
    ~CCtrlViewOf() override { FrameworkWidgetGone(); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message >= nFirstMessage && message < nFirstMessage + 0x100)
            return m_ctrl.WindowProc(message, wParam, lParam);
        return CCtrlView::WindowProc(message, wParam, lParam);
    }

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override {
        return m_ctrl.CreateViewWidget(this, pParent, static_cast<DWORD>(cs.style));
    }
    void OnStyleChanged(DWORD, DWORD dwNewStyle) override { m_ctrl.SetViewStyle(dwNewStyle); }
    void FrameworkWidgetGone() override {
        m_ctrl.m_pWidget = nullptr;
        m_ctrl.m_hWnd = nullptr;
    }
    mutable TCtrl m_ctrl;
};

// A view that is a list control.
class CListView : public CCtrlViewOf<CListCtrl, LVM_FIRST> {
    DECLARE_DYNCREATE(CListView)
public:
    CListCtrl& GetListCtrl() const { return m_ctrl; }

protected:
    // The list's LVN_GETDISPINFO, reflected to the view; the default gives
    // an empty text.
    virtual void OnGetDispInfo(NMLVDISPINFOW* pDispInfo);
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;
};
