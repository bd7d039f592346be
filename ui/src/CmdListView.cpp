#include "ui/CmdListView.h"

#include "ListColumns.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <framework/app.h>

#include "ui/CmdListText.h"
#include "util/CommandRecord.h"

IMPLEMENT_DYNCREATE(CCmdListView, CListView)

namespace {

const char16_t* const kTitles[CCmdListView::ColumnCount] = {
    u"Item", u"DataType", u"Description", u"Data", u"Status", u"Command",
};

}  // namespace

CCmdListView::CCmdListView() : m_alive(std::make_shared<bool>(true)) {}

CCmdListView::~CCmdListView() = default;

int CCmdListView::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CListView::OnCreate(lpCreateStruct) == -1) return -1;
    ModifyStyle(0, LVS_REPORT | LVS_SHOWSELALWAYS);
    GetListCtrl().SetExtendedStyle(LVS_EX_FULLROWSELECT);
    for (int col = 0; col < ColumnCount; ++col) InsertListColumn(col, kTitles[col]);
    return 0;
}

void CCmdListView::InsertListColumn(int col, LPCWSTR title) {
    InsertHeaderFittedColumn(GetListCtrl(), col, title);
    m_columns[col].maxTextLength = CString(title).GetLength();
}

void CCmdListView::SetCellText(const CString& text, int col, int row, const CommandRecord* pRecord) {
    CListCtrl& list = GetListCtrl();
    m_pPendingRecord = pRecord;
    m_nPendingCol = col;
    m_pPendingText = &text;
    if (col == ColItem) {
        LVITEM item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row;
        item.pszText = LPSTR_TEXTCALLBACK;
        item.lParam = reinterpret_cast<LPARAM>(pRecord);
        list.InsertItem(&item);
    } else {
        list.SetItemText(row, col, LPSTR_TEXTCALLBACK);
    }
    m_pPendingRecord = nullptr;
    m_pPendingText = nullptr;
    ColumnState& state = m_columns[col];
    if (state.autoSize && text.GetLength() > state.maxTextLength) {
        list.SetColumnWidth(col, LVSCW_AUTOSIZE);
        state.maxTextLength = text.GetLength();
    }
}

std::uint32_t CCmdListView::ItemNumberAt(int row) const {
    auto* record = reinterpret_cast<const CommandRecord*>(GetListCtrl().GetItemData(row));
    return record ? record->cmdId : 0;
}

// Rows stay sorted by item number (rows are only added here and removed
// whole), so the first row with a greater item number is found by bisection;
// a new row thus goes below the rows of the same number, as a walk from the
// top would place it.
void CCmdListView::AddCommand(CommandRecord* pRecord) {
    if (!pRecord) return;
    const int count = GetListCtrl().GetItemCount();
    const int row = static_cast<int>(InsertionRow(static_cast<std::size_t>(count), pRecord->cmdId,
                                                  [this](std::size_t r) { return ItemNumberAt(static_cast<int>(r)); }));
    // The states table holds what differs from a loaded record's status.
    if (pRecord->status != StatusLoaded)
        m_states.SetStatus(pRecord, StatusCellText(pRecord->status) ? pRecord->status : CCmdRowStates::kNoStatus);
    else m_states.Erase(pRecord);
    SetCellText(FormatItemNumber(pRecord->cmdId), ColItem, row, pRecord);
    SetCellText(u"Data out", ColDataType, row, pRecord);
    SetCellText(pRecord->description, ColDescription, row, pRecord);
    SetCellText(FormatDataBytes(pRecord->data), ColData, row, pRecord);
    if (std::optional<std::u16string> status = StatusCellText(pRecord->status))
        SetCellText(*status, ColStatus, row, pRecord);
}

void CCmdListView::UpdateStatus(CommandRecord* pRecord) {
    if (!pRecord) return;
    const std::uint32_t cmdId = pRecord->cmdId;
    const std::uint32_t status = pRecord->status;
    if (AfxIsUiThread()) {
        ApplyStatus(cmdId, status);
        return;
    }
    // From the monitoring worker: the update travels by value and the worker
    // never waits for the user-interface thread, which may itself be waiting
    // for the worker to end.
    std::weak_ptr<bool> alive = m_alive;
    AfxPostToUiThread([this, alive, cmdId, status] {
        if (alive.lock()) ApplyStatus(cmdId, status);
    });
}

void CCmdListView::UpdateConsumed(CommandRecord* pRecord, std::vector<std::uint8_t> command) {
    if (!pRecord) return;
    const std::uint32_t cmdId = pRecord->cmdId;
    const std::uint32_t status = pRecord->status;
    if (AfxIsUiThread()) {
        ApplyStatus(cmdId, status, &command);
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    AfxPostToUiThread([this, alive, cmdId, status, command = std::move(command)] {
        if (alive.lock()) ApplyStatus(cmdId, status, &command);
    });
}

void CCmdListView::ApplyStatus(std::uint32_t cmdId, std::uint32_t status, const std::vector<std::uint8_t>* pCommand) {
    if (status != StatusProcessed && status != StatusPending) return;
    const int count = GetListCtrl().GetItemCount();
    const long long row = FirstRowWithItem(static_cast<std::size_t>(count), cmdId,
                                           [this](std::size_t r) { return ItemNumberAt(static_cast<int>(r)); });
    if (row < 0) return;
    const auto* record = reinterpret_cast<const CommandRecord*>(GetListCtrl().GetItemData(static_cast<int>(row)));
    if (!record) return;
    CCmdRowStates::State state;
    const bool hadCommand = m_states.Find(record, &state) && !state.command.empty();
    if (pCommand) m_states.Set(record, status, *pCommand);
    else if (status == StatusPending) m_states.Set(record, status, {});
    else m_states.SetStatus(record, status);
    SetCellText(*StatusCellText(status), ColStatus, static_cast<int>(row), record);
    if (pCommand) SetCellText(FormatDataBytes(*pCommand), ColCommand, static_cast<int>(row), record);
    else if (status == StatusPending && hadCommand) SetCellText(CString(), ColCommand, static_cast<int>(row), record);
}

void CCmdListView::OnGetDispInfo(NMLVDISPINFOW* pDispInfo) {
    LVITEMW& item = pDispInfo->item;
    const auto* record = reinterpret_cast<const CommandRecord*>(item.lParam);
    if (!record || !(item.mask & LVIF_TEXT)) return;
    if (record == m_pPendingRecord && item.iSubItem == m_nPendingCol && m_pPendingText) {
        item.pszText = const_cast<LPWSTR>(m_pPendingText->c_str());
        return;
    }
    m_dispText = CellTextOf(*record, item.iSubItem);
    item.pszText = m_dispText.data();
}

CString CCmdListView::CellTextOf(const CommandRecord& record, int col) const {
    switch (col) {
    case ColItem: return FormatItemNumber(record.cmdId);
    case ColDataType: return CString(u"Data out");
    case ColDescription: return CString(record.description);
    case ColData: return FormatDataBytes(record.data);
    case ColStatus: {
        CCmdRowStates::State state;
        const std::uint32_t status = m_states.Find(&record, &state) ? state.status : std::uint32_t{StatusLoaded};
        return StatusCellText(status).value_or(std::u16string());
    }
    case ColCommand: {
        CCmdRowStates::State state;
        if (!m_states.Find(&record, &state) || state.command.empty()) return CString();
        return FormatDataBytes(std::vector<std::uint8_t>(state.command.begin(), state.command.end()));
    }
    default: return CString();
    }
}

// The selected rows as disjoint spans of rows [first, last], ascending.
std::vector<std::pair<int, int>> CCmdListView::SelectedSpans() const { return GetListCtrl().GetSelectedSpans(); }

// Span by span from the bottom up, so that the rows still to go keep their
// indexes, each span in one removal: every removal costs the view's model a
// walk over its table of persistent indexes, which keeps the size a
// selection of many ranges made it grow to. The selection is dropped first
// (the rows it names all go): otherwise every removal makes the selection
// model adjust each of its ranges.
void CCmdListView::DeleteSelected() {
    CListCtrl& list = GetListCtrl();
    const std::vector<std::pair<int, int>> spans = SelectedSpans();
    list.SetItemState(-1, 0, LVIS_SELECTED);
    if (m_states.Size() > 0)
        for (const auto& [first, last] : spans)
            for (int row = first; row <= last; ++row)
                m_states.Erase(reinterpret_cast<const CommandRecord*>(list.GetItemData(row)));
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) list.DeleteItems(span->first, span->second);
}

std::vector<CommandRecord*> CCmdListView::GetSelectedCommands() {
    CListCtrl& list = GetListCtrl();
    std::vector<CommandRecord*> records;
    for (const auto& [first, last] : SelectedSpans())
        for (int row = first; row <= last; ++row)
            records.push_back(reinterpret_cast<CommandRecord*>(list.GetItemData(row)));
    return records;
}

CommandRecord* CCmdListView::GetSelectedCommand(int n) {
    if (n < 0) return nullptr;
    for (const auto& [first, last] : SelectedSpans()) {
        if (n <= last - first) return reinterpret_cast<CommandRecord*>(GetListCtrl().GetItemData(first + n));
        n -= last - first + 1;
    }
    return nullptr;
}

void CCmdListView::HoldRows(bool bHold) { GetListCtrl().SetRedraw(bHold ? FALSE : TRUE); }

void CCmdListView::ClearList() {
    CListCtrl& list = GetListCtrl();
    list.DeleteAllItems();
    m_states.Clear();
    for (int col = 0; col < ColumnCount; ++col) {
        list.SetColumnWidth(col, LVSCW_AUTOSIZE_USEHEADER);
        m_columns[col].maxTextLength = CString(kTitles[col]).GetLength();
    }
}
