#pragma once
// The list control (report mode) and the list view over it. Rows live in a
// chunked store: inserting, deleting and reaching a row by index cost
// O(log n + chunk), so lists of 100,000 rows fill and update quickly.

#include <framework/imagelist.h>
#include <framework/view.h>

#include <memory>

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
    LVM_GETIMAGELIST = LVM_FIRST + 2,
    LVM_SETIMAGELIST = LVM_FIRST + 3,
    LVM_GETITEMCOUNT = LVM_FIRST + 4,
    LVM_DELETEITEM = LVM_FIRST + 8,
    LVM_DELETEALLITEMS = LVM_FIRST + 9,
    LVM_GETNEXTITEM = LVM_FIRST + 12,
    LVM_ENSUREVISIBLE = LVM_FIRST + 19,
    LVM_DELETECOLUMN = LVM_FIRST + 28,
    LVM_GETCOLUMNWIDTH = LVM_FIRST + 29,
    LVM_SETCOLUMNWIDTH = LVM_FIRST + 30,
    LVM_GETHEADER = LVM_FIRST + 31,
    LVM_SETITEMSTATE = LVM_FIRST + 43,
    LVM_GETITEMSTATE = LVM_FIRST + 44,
    LVM_GETSELECTEDCOUNT = LVM_FIRST + 50,
    LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54,
    LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55,
    LVM_GETITEMW = LVM_FIRST + 75,
    LVM_SETITEMW = LVM_FIRST + 76,
    LVM_INSERTITEMW = LVM_FIRST + 77,
    LVM_FINDITEMW = LVM_FIRST + 83,
    LVM_GETCOLUMNW = LVM_FIRST + 95,
    LVM_SETCOLUMNW = LVM_FIRST + 96,
    LVM_INSERTCOLUMNW = LVM_FIRST + 97,
    LVM_GETITEMTEXTW = LVM_FIRST + 115,
    LVM_SETITEMTEXTW = LVM_FIRST + 116,
};
enum : UINT { LVIF_TEXT = 0x1, LVIF_IMAGE = 0x2, LVIF_PARAM = 0x4, LVIF_STATE = 0x8 };
enum : UINT { LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2 };
enum : int { LVNI_ALL = 0x0, LVNI_FOCUSED = 0x1, LVNI_SELECTED = 0x2 };
enum : UINT { LVCF_FMT = 0x1, LVCF_WIDTH = 0x2, LVCF_TEXT = 0x4, LVCF_SUBITEM = 0x8 };
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };
enum : int { LVSCW_AUTOSIZE = -1, LVSCW_AUTOSIZE_USEHEADER = -2 };
enum : int { LVSIL_NORMAL = 0, LVSIL_SMALL = 1, LVSIL_STATE = 2 };
enum : UINT { LVFI_PARAM = 0x1, LVFI_STRING = 0x2 };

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

struct LVFINDINFOW {
    UINT flags;
    LPCWSTR psz;
    LPARAM lParam;
};
using LVFINDINFO = LVFINDINFOW;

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
public:
    int GetItemCount() const;
    class CListCtrl* m_pList = nullptr;
};

namespace zelvsc::fw {
class ListControl;
}

class CListCtrl : public CWnd {
    DECLARE_DYNCREATE(CListCtrl)
public:
    CListCtrl();
    ~CListCtrl() override;

    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    using CWnd::Create;

    // Columns. nWidth -1 keeps the default width of 100.
    int InsertColumn(int nCol, const LVCOLUMN* pColumn);
    int InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                     int nSubItem = -1);
    BOOL DeleteColumn(int nCol);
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
    int InsertItem(int nItem, LPCWSTR lpszItem, int nImage);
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
    // LVFI_PARAM: the first row from nStart + 1 whose item data is lParam.
    int FindItem(const LVFINDINFO* pFindInfo, int nStart = -1) const;

    // Selection and state.
    int GetNextItem(int nItem, int nFlags) const;
    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& pos) const;
    UINT GetSelectedCount() const;
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    UINT GetItemState(int nItem, UINT nMask) const;
    BOOL EnsureVisible(int nItem, BOOL bPartialOK);

    DWORD SetExtendedStyle(DWORD dwNewStyle);
    DWORD GetExtendedStyle() const;
    CImageList* SetImageList(CImageList* pImageList, int nImageListType);
    CImageList* GetImageList(int nImageListType) const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // LVN_GETDISPINFO for the cells whose text is LPSTR_TEXTCALLBACK; the
    // default gives an empty text.
    virtual void OnGetDispInfo(NMLVDISPINFOW* pDispInfo);

    zelvsc::fw::ListControl* Control() const { return m_ctl.get(); }
    // A list control that drives a widget made elsewhere (CListView's).
    void AttachControl(std::shared_ptr<zelvsc::fw::ListControl> ctl);

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;
    void OnStyleChanged(DWORD dwOldStyle, DWORD dwNewStyle) override;
    std::shared_ptr<zelvsc::fw::ListControl> m_ctl;
    CHeaderCtrl m_header;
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

// A view that is a list control. Styles set on the view (ModifyStyle) and
// messages sent to it (SendMessage) act on the control.
class CListView : public CCtrlView {
    DECLARE_DYNCREATE(CListView)
public:
    CListView();
    ~CListView() override;
    CListCtrl& GetListCtrl() const;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    // The list's LVN_GETDISPINFO, reflected to the view; the default gives
    // an empty text.
    virtual void OnGetDispInfo(NMLVDISPINFOW* pDispInfo);
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;
    void OnStyleChanged(DWORD dwOldStyle, DWORD dwNewStyle) override;
    void FrameworkWidgetGone() override;
    mutable CListCtrl m_list;
};
