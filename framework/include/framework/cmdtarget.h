#pragma once
// Command targets, message maps and command update handlers.
//
// A class that handles commands declares DECLARE_MESSAGE_MAP() in its body
// and lists its handlers in a map in its .cpp file:
//
//   BEGIN_MESSAGE_MAP(CMyDoc, CDocument)
//       ON_COMMAND(ID_FILE_NEW, &CMyDoc::OnFileNew)
//       ON_UPDATE_COMMAND_UI(ID_FILE_NEW, &CMyDoc::OnUpdateFileNew)
//   END_MESSAGE_MAP()
//
// A map entry is looked up first in the class's own map, then in its base
// class's map. Window messages are not listed in maps: they are the virtual
// On... functions of CWnd.

#include <framework/cstring.h>
#include <framework/runtime.h>

class CCmdTarget;
class CCmdUI;

enum : UINT { CN_COMMAND = 0, CN_UPDATE_COMMAND_UI = 0xFFFFFFFF };

struct AFX_MSGMAP_ENTRY {
    enum Kind : int { End = 0, Command = 1, UpdateCommandUI = 2 };
    UINT nID;
    UINT nLastID;
    Kind kind;
    void (*pfn)(CCmdTarget* target, UINT nID, CCmdUI* pCmdUI);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Handed to update handlers. Enable/SetCheck/SetText act on every menu item
// and toolbar button that carries the command.
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;
    CCmdTarget* m_pOther = nullptr;

    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL bOn = TRUE);
    virtual void SetCheck(int nCheck = 1);
    virtual void SetText(LPCWSTR lpszText);

    // Runs the update along the route of pTarget. When no update handler
    // answers and bDisableIfNoHandler is set, the item is enabled exactly
    // when some command handler along the route handles m_nID.
    BOOL DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHandler);

    // What the handlers decided; read by the framework after DoUpdate.
    bool m_bEnableChanged = false;
    bool m_bEnabled = true;
    bool m_bCheckChanged = false;
    int m_nCheck = 0;
    bool m_bTextChanged = false;
    CString m_text;
};

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    ~CCmdTarget() override = default;

    // Routes command nID. nCode is CN_COMMAND (run the handler) or
    // CN_UPDATE_COMMAND_UI (run the update handler with pExtra, a CCmdUI*).
    // Returns TRUE when a handler was found along this target's route.
    // The base looks only in this object's own message map; windows,
    // views and frames extend the route.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra);

    // Runs the handler of this object's own maps only (no routing).
    BOOL DispatchOwn(UINT nID, int nCode, void* pExtra);

protected:
    CCmdTarget() = default;
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                  \
        using TheBaseClass = baseClass;                                               \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define ON_COMMAND(id, memberFxn)                                             \
    {static_cast<UINT>(id), static_cast<UINT>(id), AFX_MSGMAP_ENTRY::Command, \
     [](CCmdTarget* t, UINT, CCmdUI*) { (static_cast<ThisClass*>(t)->*(memberFxn))(); }},

#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                   \
    {static_cast<UINT>(id), static_cast<UINT>(idLast), AFX_MSGMAP_ENTRY::Command, \
     [](CCmdTarget* t, UINT n, CCmdUI*) { (static_cast<ThisClass*>(t)->*(memberFxn))(n); }},

#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                           \
    {static_cast<UINT>(id), static_cast<UINT>(id), AFX_MSGMAP_ENTRY::UpdateCommandUI, \
     [](CCmdTarget* t, UINT, CCmdUI* ui) { (static_cast<ThisClass*>(t)->*(memberFxn))(ui); }},

#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn)                                 \
    {static_cast<UINT>(id), static_cast<UINT>(idLast), AFX_MSGMAP_ENTRY::UpdateCommandUI, \
     [](CCmdTarget* t, UINT, CCmdUI* ui) { (static_cast<ThisClass*>(t)->*(memberFxn))(ui); }},

#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, AFX_MSGMAP_ENTRY::End, nullptr }                                                       \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP _messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &_messageMap;                                                                           \
    }
