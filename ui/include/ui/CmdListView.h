#pragma once
// CCmdListView: the command records as rows of a report list, in ascending
// item-number order. Each row keeps a plain pointer to its record, which the
// document owns; the view never creates, changes or frees a record. The rows
// keep no texts: the list asks the view for a cell's text when it needs it
// (LVN_GETDISPINFO), and the view makes it from the record and from what the
// monitoring updates wrote (m_states), never from fields a worker may be
// changing.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <framework/listctrl.h>

#include "document/DocViews.h"
#include "ui/CmdRowStates.h"
#include "ui/PrintItem.h"

struct CommandRecord;
class CPrintUtility;

class CCmdListView : public CListView, public CCmdListViewOps {
    DECLARE_DYNCREATE(CCmdListView)
public:
    CCmdListView();
    ~CCmdListView() override;

    void AddCommand(CommandRecord* pRecord) override;
    void UpdateStatus(CommandRecord* pRecord) override;
    void UpdateConsumed(CommandRecord* pRecord, std::vector<std::uint8_t> command) override;
    void DeleteSelected() override;
    CommandRecord* GetSelectedCommand(int n) override;
    std::vector<CommandRecord*> GetSelectedCommands() override;
    void ClearList() override;
    void HoldRows(bool bHold) override;

    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;

    // ColCommand: the command APDU that consumed the record in the last
    // monitoring run (empty until then); it is the view's alone and is
    // neither printed nor saved.
    enum { ColItem, ColDataType, ColDescription, ColData, ColStatus, ColCommand, ColumnCount };

    struct ColumnState {
        bool autoSize = true;
        int maxTextLength = 0;  // longest text written since the column was fitted to its title
    };
    const ColumnState& GetColumnState(int col) const { return m_columns[col]; }

    // Printing: a report of the readers, the command records and the history
    // (CmdListViewPrint.cpp).
    BOOL OnPreparePrinting(CPrintInfo* pInfo) override;
    void OnBeginPrinting(CDC* pDC, CPrintInfo* pInfo) override;
    void OnPrepareDC(CDC* pDC, CPrintInfo* pInfo = nullptr) override;
    void OnPrint(CDC* pDC, CPrintInfo* pInfo) override;
    void OnEndPrinting(CDC* pDC, CPrintInfo* pInfo) override;

protected:
    // Places every block of the document, from the first printed page's
    // rectangle; sets m_nLastPage and m_bLayoutDone.
    void BuildPrintPlan(CDC* pDC, int nTop0, int nPageHeight);
    int BlockHeight(CPrintUtility& util, const PrintItem& item) const;
    int m_nLastPage = -1;  // -1 while no plan exists
    BOOL m_bLayoutDone = FALSE;
    PrintItemList m_printItems;

    // Tells the list that the cell's text is text (which the list then asks
    // for and measures) and fits the column to it as it grows.
    void SetCellText(const CString& text, int col, int row, const CommandRecord* pRecord);
    void OnGetDispInfo(NMLVDISPINFOW* pDispInfo) override;
    CString CellTextOf(const CommandRecord& record, int col) const;
    void InsertListColumn(int col, LPCWSTR title);
    // The status rewrite of UpdateStatus, on the user-interface thread, and
    // with a command the Command cell of the same row; a pending status
    // without a command empties that cell.
    void ApplyStatus(std::uint32_t cmdId, std::uint32_t status, const std::vector<std::uint8_t>* pCommand = nullptr);
    std::uint32_t ItemNumberAt(int row) const;
    std::vector<std::pair<int, int>> SelectedSpans() const;

    ColumnState m_columns[ColumnCount];
    CCmdRowStates m_states;
    // The text SetCellText is announcing, answered without making it again.
    const CommandRecord* m_pPendingRecord = nullptr;
    int m_nPendingCol = -1;
    const CString* m_pPendingText = nullptr;
    CString m_dispText;  // the last answer, valid until the next question
    // Lets status updates posted by the monitoring worker find out, on the
    // user-interface thread, whether the view still exists.
    std::shared_ptr<bool> m_alive;
};
