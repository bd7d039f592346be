#include "ui/HistoryView.h"

#include "ListColumns.h"

#include "document/HistoryEntry.h"
#include "res/resource.h"
#include "ui/HistoryText.h"

IMPLEMENT_DYNCREATE(CHistoryView, CListView)

CHistoryView::CHistoryView() = default;

CHistoryView::~CHistoryView() = default;

int CHistoryView::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CListView::OnCreate(lpCreateStruct) == -1) return -1;
    ModifyStyle(0, LVS_REPORT | LVS_SHOWSELALWAYS);
    SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    AddColumn(u"Time", 0);
    AddColumn(u"Message", 1);
    m_imageList.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 2);
    HICON icon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_HISTORY_INFO));
    m_imageList.Add(icon);
    if (icon) DestroyIcon(icon);
    SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_imageList.GetSafeHandle()));
    return 0;
}

void CHistoryView::AddColumn(LPCWSTR text, int col) {
    if (!text) return;
    InsertHeaderFittedColumn(GetListCtrl(), col, text);
}

void CHistoryView::RemoveAll() { GetListCtrl().DeleteAllItems(); }

void CHistoryView::AddEntry(const HistoryEntry* pEntry) {
    if (!pEntry) return;
    const CString time = FormatHistoryTime(pEntry->time);
    const int row = GetListCtrl().GetItemCount();
    SetCellText(time, 0, row);
    SetCellText(pEntry->text, 1, row);
}

void CHistoryView::SetCellText(const CString& text, int col, int row) {
    CListCtrl& list = GetListCtrl();
    LVITEM item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = col;
    item.pszText = const_cast<LPWSTR>(text.c_str());
    item.cchTextMax = text.GetLength() + 1;
    if (col == 0) list.InsertItem(&item);
    else list.SetItem(&item);
    for (int c = 0; c < list.GetColumnCount(); ++c) list.SetColumnWidth(c, LVSCW_AUTOSIZE);
}
