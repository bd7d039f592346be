#pragma once
// CHistoryView: one row per history message, its time of day and its text.
// It only displays; the document keeps the entries.

#include <framework/imagelist.h>
#include <framework/listctrl.h>

#include "document/DocViews.h"

class CHistoryView : public CListView, public CHistoryViewOps {
    DECLARE_DYNCREATE(CHistoryView)
public:
    CHistoryView();
    ~CHistoryView() override;

    void RemoveAll() override;
    void AddEntry(const HistoryEntry* pEntry) override;

    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;

private:
    void AddColumn(LPCWSTR text, int col);
    void SetCellText(const CString& text, int col, int row);

    CImageList m_imageList;
};
