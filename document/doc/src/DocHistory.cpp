/*
 * Records time-stamped messages, but only while a history view exists to show them.
 */
#include "document/ZelVirtualSmartCardDoc.h"

void CZelVirtualSmartCardDoc::LogHistory(const std::u16string& text) {
    CHistoryViewOps* view = FindHistoryView();
    if (!view) return;
    auto entry = std::make_unique<HistoryEntry>();
    GetLocalTime(&entry->time);
    entry->text = text;
    view->AddEntry(entry.get());
    // The move keeps the entry's heap address, which the view was just given.
    m_history.push_back(std::move(entry));
}

HistoryEntry* CZelVirtualSmartCardDoc::GetHistoryEntry(std::size_t i) const {
    return i < m_history.size() ? m_history[i].get() : nullptr;
}
