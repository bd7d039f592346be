/*
 * Routes command IDs to handlers through message maps and collects the state that update handlers
 * set. DoUpdate sends a CCmdUI through the same OnCmdMsg route as real commands, and its flags
 * then show what a handler has changed.
 */
#include <framework/cmdtarget.h>

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, AFX_MSGMAP_ENTRY::End, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the map from GetMessageMap first, then its bases, and stops at the first entry of the
// wanted kind whose ID range holds nID, so a derived class overrides its base. TRUE means an entry
// exists, even if a probe did not call it.
BOOL CCmdTarget::DispatchOwn(UINT nID, int nCode, void* pExtra) {
    const bool update = static_cast<UINT>(nCode) == CN_UPDATE_COMMAND_UI;
    const auto wanted = update ? AFX_MSGMAP_ENTRY::UpdateCommandUI : AFX_MSGMAP_ENTRY::Command;
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->kind != AFX_MSGMAP_ENTRY::End; ++e) {
            if (e->kind != wanted || nID < e->nID || nID > e->nLastID) continue;
            // A probe (null CCmdUI on an update, or the "is it handled"
            // question) only asks whether a handler exists.
            if (update) {
                if (pExtra) e->pfn(this, nID, static_cast<CCmdUI*>(pExtra));
            } else if (pExtra != reinterpret_cast<void*>(1)) {
                e->pfn(this, nID, nullptr);
            }
            return TRUE;
        }
        if (!map->pfnGetBaseMap) break;
    }
    return FALSE;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra) { return DispatchOwn(nID, nCode, pExtra); }

void CCmdUI::Enable(BOOL bOn) {
    m_bEnableChanged = true;
    m_bEnabled = bOn != FALSE;
}
void CCmdUI::SetCheck(int nCheck) {
    m_bCheckChanged = true;
    m_nCheck = nCheck;
}
void CCmdUI::SetText(LPCWSTR lpszText) {
    m_bTextChanged = true;
    m_text = lpszText;
}

BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHandler) {
    m_bEnableChanged = false;
    m_bCheckChanged = false;
    m_bTextChanged = false;
    if (!pTarget) return FALSE;
    if (pTarget->OnCmdMsg(m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), this)) {
        // A handler that sets only the check or text does not end the update here, so the probe
        // below can still decide the enabled state.
        if (m_bEnableChanged) return TRUE;
    }
    if (bDisableIfNoHandler) {
        // The probe value 1 asks the route whether a command handler exists.
        BOOL handled = pTarget->OnCmdMsg(m_nID, CN_COMMAND, reinterpret_cast<void*>(1));
        Enable(handled);
    }
    return TRUE;
}
