#pragma once
// Static splitters: a fixed grid of panes (one row or one column) with
// bars the user can drag.

#include <framework/view.h>

#include <vector>

class CSplitterWnd : public CWnd {
    DECLARE_DYNAMIC(CSplitterWnd)
public:
    CSplitterWnd();
    ~CSplitterWnd() override;

    // nRows × nCols with one of them 1 (a row or a column of panes).
    BOOL CreateStatic(CWnd* pParentWnd, int nRows, int nCols, DWORD dwStyle = WS_CHILD | WS_VISIBLE,
                      UINT nID = AFX_IDW_PANE_FIRST);
    // Creates pane (row, col) from its runtime class with the context.
    virtual BOOL CreateView(int row, int col, CRuntimeClass* pViewClass, SIZE sizeInit, CCreateContext* pContext);
    CWnd* GetPane(int row, int col) const;
    int IdFromRowCol(int row, int col) const;
    int GetColumnCount() const { return m_nCols; }

    // Layout: every row (column) but the last gets its ideal size, the last
    // one the rest; a dragged bar sets the ideal sizes anew.
    void SetRowInfo(int row, int cyIdeal, int cyMin);
    void SetColumnInfo(int col, int cxIdeal, int cxMin);
    void GetRowInfo(int row, int& cyCur, int& cyMin) const;
    void GetColumnInfo(int col, int& cxCur, int& cxMin) const;
    int GetIdealRowSize(int row) const;
    int GetIdealColumnSize(int col) const;
    virtual void RecalcLayout();

    void OnSize(UINT nType, int cx, int cy) override;

    // Panes created with the splitter as parent take their place by id.
    void AdoptChild(CWnd* pChild) override;

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;

    struct Info {
        int ideal = 0;
        int min = 0;
    };
    int m_nRows = 0;
    int m_nCols = 0;
    std::vector<Info> m_rows;
    std::vector<Info> m_cols;
    std::vector<CWnd*> m_panes;
};
