#include <framework/app.h>

#include <map>
#include <utility>

// Application settings. Until the registry layer is linked in, the values
// live for the run only.
namespace {
using Key = std::pair<CString, CString>;
std::map<Key, CString>& Strings() {
    static std::map<Key, CString> m;
    return m;
}
std::map<Key, int>& Ints() {
    static std::map<Key, int> m;
    return m;
}
}  // namespace

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey) {
    m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : u"";
    m_pszRegistryKey = m_strRegistryKey.c_str();
    m_pszProfileName = m_pszAppName;
}

void CWinApp::SetRegistryKey(UINT nIDRegistryKey) {
    CString s;
    s.LoadString(nIDRegistryKey);
    SetRegistryKey(s.c_str());
}

UINT CWinApp::GetProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nDefault) {
    auto it = Ints().find(Key(CString(lpszSection), CString(lpszEntry)));
    return static_cast<UINT>(it == Ints().end() ? nDefault : it->second);
}

BOOL CWinApp::WriteProfileInt(LPCWSTR lpszSection, LPCWSTR lpszEntry, int nValue) {
    if (!lpszSection || !lpszEntry) return FALSE;
    Ints()[Key(CString(lpszSection), CString(lpszEntry))] = nValue;
    return TRUE;
}

CString CWinApp::GetProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszDefault) {
    auto it = Strings().find(Key(CString(lpszSection), CString(lpszEntry)));
    return it == Strings().end() ? CString(lpszDefault) : it->second;
}

BOOL CWinApp::WriteProfileString(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszValue) {
    if (!lpszSection) return FALSE;
    if (!lpszEntry) {
        for (auto it = Strings().begin(); it != Strings().end();)
            it = it->first.first == CString(lpszSection) ? Strings().erase(it) : std::next(it);
        return TRUE;
    }
    Key k{CString(lpszSection), CString(lpszEntry)};
    if (!lpszValue) Strings().erase(k);
    else Strings()[k] = lpszValue;
    return TRUE;
}

void CWinApp::LoadStdProfileSettings(UINT nMaxMRU) {
    m_nMaxMRU = std::min<UINT>(nMaxMRU, 16);
    m_recentFiles.clear();
    for (UINT i = 0; i < m_nMaxMRU; ++i) {
        CString entry = CString::Formatted(u"File%u", i + 1);
        CString v = GetProfileString(u"Recent File List", entry.c_str(), u"");
        if (!v.IsEmpty()) m_recentFiles.push_back(v);
    }
    GetProfileInt(u"Settings", u"PreviewPages", 0);
}

void CWinApp::SaveStdProfileSettings() {
    if (m_nMaxMRU == 0) return;
    WriteProfileString(u"Recent File List", nullptr, nullptr);
    for (size_t i = 0; i < m_recentFiles.size(); ++i) {
        CString entry = CString::Formatted(u"File%u", static_cast<unsigned>(i + 1));
        WriteProfileString(u"Recent File List", entry.c_str(), m_recentFiles[i].c_str());
    }
}
