// Edit > Copy, Cut, Paste and Undo: the command list as XML text on the
// clipboard (plain text, the text's bytes as they are, NUL-terminated). The
// command list view's window owns the clipboard in each of them.

#include "document/ZelVirtualSmartCardDoc.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <framework/clipboard.h>
#include <framework/view.h>

#include "tracefile/ListText.h"
#include "util/CUtil.h"

namespace {

// The clipboard's text up to its NUL, never past the end of its block.
std::string ClipboardText(HANDLE hData) {
    auto hMem = reinterpret_cast<HGLOBAL>(hData);
    const auto* p = static_cast<const char*>(GlobalLock(hMem));
    if (!p) return {};
    std::string text(p, ::strnlen(p, GlobalSize(hMem)));
    GlobalUnlock(hMem);
    return text;
}

// Puts text, with its terminating NUL, on the open clipboard as CF_TEXT.
bool SetClipboardText(const std::string& text) {
    HGLOBAL hMem = GlobalAlloc(GMEM_DDESHARE, text.size() + 1);
    if (!hMem) return false;
    auto* p = static_cast<char*>(GlobalLock(hMem));
    if (!p) {
        GlobalFree(hMem);
        return false;
    }
    std::memcpy(p, text.c_str(), text.size() + 1);
    GlobalUnlock(hMem);
    if (!SetClipboardData(CF_TEXT, hMem)) {
        GlobalFree(hMem);
        return false;
    }
    return true;
}

}  // namespace

bool CZelVirtualSmartCardDoc::CopySelectedToClipboard() {
    CView* window = FindView(DocViewCmdList);
    CCmdListViewOps* view = FindCmdListView();
    if (!window || !view || !window->OpenClipboard()) return false;
    CUtil util;
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> infos;
    Zelnora1__DataInfoList list;
    for (CommandRecord* record : view->GetSelectedCommands()) {
        infos.emplace_back(util.ToDataInfo(record));
        list.DataInfo.push_back(infos.back().get());
    }
    bool placed = false;
    if (!list.DataInfo.empty()) {
        if (std::optional<std::string> text = zelvsc::WriteListText(list)) {
            EmptyClipboard();
            placed = SetClipboardText(*text);
        }
    }
    CloseClipboard();
    return placed;
}

// Copy with no selected row leaves the clipboard as it was.
void CZelVirtualSmartCardDoc::OnEditCopy() { (void)CopySelectedToClipboard(); }

// The selected rows and records go only once the clipboard holds them, so
// that Undo can always bring them back. The remaining records keep their
// order.
void CZelVirtualSmartCardDoc::OnEditCut() {
    if (!CopySelectedToClipboard()) return;
    CCmdListViewOps* view = FindCmdListView();
    if (!view) return;
    const std::vector<CommandRecord*> cut = view->GetSelectedCommands();
    view->DeleteSelected();
    const std::unordered_set<const CommandRecord*> gone(cut.begin(), cut.end());
    std::erase_if(m_commands,
                  [&gone](const std::unique_ptr<CommandRecord>& record) { return gone.count(record.get()) != 0; });
    m_bCutPending = true;
}

// The records of the clipboard's text go at the end of the list. The text
// is consumed only when it gave at least one record: text of another program
// that holds no command list stays where the user put it.
CZelVirtualSmartCardDoc::PasteOutcome CZelVirtualSmartCardDoc::PasteFromClipboard() {
    CView* window = FindView(DocViewCmdList);
    CCmdListViewOps* view = FindCmdListView();
    if (!window || !view || !window->OpenClipboard()) return PasteOutcome::NoText;
    if (!IsClipboardFormatAvailable(CF_TEXT)) {
        CloseClipboard();
        return PasteOutcome::NoText;
    }
    bool pasted = false;
    if (HANDLE hData = GetClipboardData(CF_TEXT)) {
        zelvsc::ReadListText(ClipboardText(hData), [this, view, &pasted](const Zelnora1__DataInfoList& list) {
            if (list.DataInfo.empty()) return;
            CUtil util;
            for (const Zelnora1__DataInfoType* info : list.DataInfo) {
                CommandRecord* record = AppendCommand(std::unique_ptr<CommandRecord>(util.FromDataInfo(info)));
                view->AddCommand(record);
            }
            m_bCutPending = false;
            pasted = true;
        });
    }
    if (pasted) EmptyClipboard();
    CloseClipboard();
    return pasted ? PasteOutcome::Pasted : PasteOutcome::OtherText;
}

void CZelVirtualSmartCardDoc::OnEditPaste() { (void)PasteFromClipboard(); }

// Pastes what Cut placed on the clipboard. When the clipboard holds text
// without a record instead (another program's text replaced the cut
// records), they cannot come back: Undo is no longer pending, and that text
// is left alone.
void CZelVirtualSmartCardDoc::OnEditUndo() {
    if (PasteFromClipboard() == PasteOutcome::OtherText) m_bCutPending = false;
}
