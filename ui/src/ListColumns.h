#pragma once
// Column set-up shared by the list views.

#include <framework/listctrl.h>

// Inserts a left-aligned column of width 100 with the given title at col,
// then fits its width to the wider of title and cells once the list has a
// header.
inline void InsertHeaderFittedColumn(CListCtrl& list, int col, LPCWSTR title) {
    LVCOLUMN column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = 100;
    column.pszText = const_cast<LPWSTR>(title);
    column.iSubItem = col;
    list.InsertColumn(col, &column);
    if (list.GetHeaderCtrl()) list.SetColumnWidth(col, LVSCW_AUTOSIZE_USEHEADER);
}
