/*
 * Reads and writes an application's settings as integers and strings named by section and entry.
 * SetRegistryKey picks the store: the four profile calls test m_strRegistryKey and use the
 * in-memory maps while it is empty, the registry otherwise. Values written before the key is set
 * are therefore not found afterwards. LoadStdProfileSettings and SaveStdProfileSettings are built
 * on those calls and carry the recent file list and the preview page count between the store and
 * the application object.
 */
#include <framework/app.h>

#include <platform/registry.h>

#include <QApplication>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

class QPrinter;
namespace zelvsc::fw {
// Repeats the declaration in print_private.h, so a change of signature there must be made here
// too.
QPrinter& AppPrinter();
void LoadPrinterSetup(CWinApp& app, QPrinter& printer);
}  // namespace zelvsc::fw

// Application settings: values under
// HKEY_CURRENT_USER\Software\<registry key>\<application title>\<section>.
// Without a registry key (SetRegistryKey not called) they live for the run.
namespace {

using Key = std::pair<CString, CString>;
std::map<Key, CString>& MemStrings() {
    static std::map<Key, CString> m;
    return m;
}
// Separate from the strings: an integer written under a name is not found by GetProfileString in
// memory.
std::map<Key, int>& MemInts() {
    static std::map<Key, int> m;
    return m;
}

}  // namespace

// With key "K", title "A" and section "S" this gives Software\K\A\S. A null or empty section gives
// the application's own key, Software\K\A.
static CString SectionPath(const CString& regKey, const CString& app, LPCWSTR section) {
    CString path = CString(u"Software\\") + regKey + u"\\" + app;
    if (section && *section) path += CString(u"\\") + section;
    return path;
}

// A null or empty key selects the in-memory store. The title resource is loaded only when no
// application name is set yet, because the name becomes part of every registry path.
void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey) {
    if (m_strAppName.IsEmpty()) {
        CString title;
        if (title.LoadString(AFX_IDS_APP_TITLE)) m_strAppName = title;
        m_pszAppName = m_strAppName.c_str();
    }
    m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : u"";
    // The raw pointers look into the member strings, so they must be taken again whenever those
    // strings change.
    m_pszRegistryKey = m_strRegistryKey.c_str();
    m_pszProfileName = m_pszAppName;
}

// A missing value, a failed call or a value of another type yields nDefault. Negative numbers come
// back as their unsigned equivalent: a stored -1 is returned as 4294967295, and casting it to int
// restores it.
UINT CWinApp::GetProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nDefault) {
    if (!lpszSection || !lpszEntry) return static_cast<UINT>(nDefault);
    if (m_strRegistryKey.IsEmpty()) {
        auto it = MemInts().find(Key(CString(lpszSection), CString(lpszEntry)));
        return static_cast<UINT>(it == MemInts().end() ? nDefault : it->second);
    }
    zelvsc::RegKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SectionPath(m_strRegistryKey, m_strAppName, lpszSection).c_str(), 0, KEY_READ,
                      k.Put()) != ERROR_SUCCESS)
        return static_cast<UINT>(nDefault);
    DWORD type = 0, value = 0, size = sizeof value;
    // Type and size are both checked, so a string that happens to fit in four bytes is not taken
    // for a number.
    if (RegQueryValueExW(k.Get(), lpszEntry, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return static_cast<UINT>(nDefault);
    return value;
}

BOOL CWinApp::WriteProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nValue) {
    if (!lpszSection || !lpszEntry) return FALSE;
    if (m_strRegistryKey.IsEmpty()) {
        MemInts()[Key(CString(lpszSection), CString(lpszEntry))] = nValue;
        return TRUE;
    }
    zelvsc::RegKey k;
    // Creating rather than opening makes the first write to a new section succeed.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SectionPath(m_strRegistryKey, m_strAppName, lpszSection).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, k.Put(), nullptr) != ERROR_SUCCESS)
        return FALSE;
    DWORD v = static_cast<DWORD>(nValue);
    return RegSetValueExW(k.Get(), lpszEntry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) ==
           ERROR_SUCCESS;
}

CString CWinApp::GetProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszDefault) {
    if (!lpszSection || !lpszEntry) return CString(lpszDefault);
    if (m_strRegistryKey.IsEmpty()) {
        auto it = MemStrings().find(Key(CString(lpszSection), CString(lpszEntry)));
        return it == MemStrings().end() ? CString(lpszDefault) : it->second;
    }
    zelvsc::RegKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SectionPath(m_strRegistryKey, m_strAppName, lpszSection).c_str(), 0, KEY_READ,
                      k.Put()) != ERROR_SUCCESS)
        return CString(lpszDefault);
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns the type and the size in bytes.
    if (RegQueryValueExW(k.Get(), lpszEntry, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return CString(lpszDefault);
    // The spare zero unit leaves room for an odd byte count and for data stored without a
    // terminator.
    std::vector<char16_t> buf(size / 2 + 1, 0);
    if (RegQueryValueExW(k.Get(), lpszEntry, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &size) !=
        ERROR_SUCCESS)
        return CString(lpszDefault);
    // Registry strings may or may not include their terminator, so the text is cut at the first
    // null. "abc" stored with one has 8 bytes: n is 4, the null is found at 3 and three characters
    // remain.
    size_t n = std::min<size_t>(size / 2, buf.size());
    CString s(buf.data(), n);
    size_t nul = s.find(u'\0');
    if (nul != CString::npos) s.resize(nul);
    return s;
}

// A null entry removes the section and a null value removes the entry. Removing something that
// does not exist counts as success.
BOOL CWinApp::WriteProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszValue) {
    if (!lpszSection) return FALSE;
    if (m_strRegistryKey.IsEmpty()) {
        if (!lpszEntry) {
            // Erasing invalidates the iterator, so the loop continues from the one that erase
            // returns.
            for (auto it = MemStrings().begin(); it != MemStrings().end();)
                it = it->first.first == CString(lpszSection) ? MemStrings().erase(it) : std::next(it);
            return TRUE;
        }
        Key key{CString(lpszSection), CString(lpszEntry)};
        if (!lpszValue) MemStrings().erase(key);
        else MemStrings()[key] = lpszValue;
        return TRUE;
    }
    CString path = SectionPath(m_strRegistryKey, m_strAppName, lpszSection);
    if (!lpszEntry) {
        LONG r = RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
        return r == ERROR_SUCCESS || r == static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    zelvsc::RegKey k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        k.Put(), nullptr) != ERROR_SUCCESS)
        return FALSE;
    if (!lpszValue) {
        LONG r = RegDeleteValueW(k.Get(), lpszEntry);
        return r == ERROR_SUCCESS || r == static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    CString v(lpszValue);
    // The size is in bytes and includes the terminator: "abc" is written as (3 + 1) * 2 = 8.
    return RegSetValueExW(k.Get(), lpszEntry, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * 2)) == ERROR_SUCCESS;
}

// Replaces the list in memory with File1, File2 and so on, up to nMaxMRU but at most 16. Gaps and
// duplicates are skipped, so a later file can move up in the list.
void CWinApp::LoadStdProfileSettings(UINT nMaxMRU) {
    m_nMaxMRU = std::min<UINT>(nMaxMRU, 16);
    m_recentFiles.clear();
    for (UINT i = 0; i < m_nMaxMRU; ++i) {
        CString entry = CString::Formatted(u"File%u", i + 1);
        CString v = GetProfileString(u"Recent File List", entry.c_str(), u"");
        if (!v.IsEmpty() && std::find(m_recentFiles.begin(), m_recentFiles.end(), v) == m_recentFiles.end())
            m_recentFiles.push_back(v);
    }
    m_nNumPreviewPages = GetProfileInt(u"Settings", u"PreviewPages", 0);
    // A QPrinter needs the application object, so without one the printer set-up is left alone.
    if (qApp) zelvsc::fw::LoadPrinterSetup(*this, zelvsc::fw::AppPrinter());
}

void CWinApp::SaveStdProfileSettings() {
    if (m_nMaxMRU == 0) return;
    // Clearing the section first removes old entries: if five files were stored and three remain,
    // File4 and File5 would otherwise come back at the next load.
    WriteProfileString(u"Recent File List", nullptr, nullptr);
    for (size_t i = 0; i < m_recentFiles.size(); ++i) {
        CString entry = CString::Formatted(u"File%u", static_cast<unsigned>(i + 1));
        WriteProfileString(u"Recent File List", entry.c_str(), m_recentFiles[i].c_str());
    }
    WriteProfileInt(u"Settings", u"PreviewPages", static_cast<int>(m_nNumPreviewPages));
}
