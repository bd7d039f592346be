/*
 * Keeps the program's menus, accelerators, toolbars, strings and dialogs in tables keyed by
 * resource ID, and finds bitmap and icon files in Qt's resource tree. The register functions fill
 * the tables and the find functions look in them, both through T(). Registering an ID again
 * replaces its earlier content.
 */
#include <framework/resources.h>

#include <QFile>
#include <QString>

#include <map>
#include <mutex>

namespace {
struct Tables {
    std::map<UINT, MenuResource> menus;
    std::map<UINT, std::vector<AccelResource>> accels;
    std::map<UINT, ToolBarResource> toolbars;
    std::map<UINT, CString> strings;
    std::map<UINT, DialogResource> dialogs;
};
// The function-local static is built on first call, so registration also works from the static
// initialisers of other source files.
Tables& T() {
    static Tables t;
    return t;
}

// The order of exts is the order of preference. For "bmp" and ID 101, :/res/bmp/101.bmp is tried
// before :/res/bmp/101.png. An empty result means that none exists.
CString FirstExisting(const char* dir, UINT nID, std::initializer_list<const char*> exts) {
    for (const char* ext : exts) {
        QString path = QStringLiteral(":/res/%1/%2.%3").arg(QLatin1String(dir)).arg(nID).arg(QLatin1String(ext));
        if (QFile::exists(path)) return CString(reinterpret_cast<const char16_t*>(path.utf16()));
    }
    return CString();
}
}  // namespace

void AfxRegisterMenu(UINT nID, MenuResource menu) { T().menus[nID] = std::move(menu); }
void AfxRegisterAccelerators(UINT nID, std::vector<AccelResource> table) { T().accels[nID] = std::move(table); }
void AfxRegisterToolBar(UINT nID, ToolBarResource toolbar) { T().toolbars[nID] = std::move(toolbar); }
void AfxRegisterString(UINT nID, CString text) { T().strings[nID] = std::move(text); }
void AfxRegisterDialog(UINT nID, DialogResource dialog) { T().dialogs[nID] = std::move(dialog); }

// The pointer refers to the entry inside the map. Adding other IDs does not move it, but
// registering the same ID changes what it points to.
const MenuResource* AfxFindMenu(UINT nID) {
    auto it = T().menus.find(nID);
    return it == T().menus.end() ? nullptr : &it->second;
}
const std::vector<AccelResource>* AfxFindAccelerators(UINT nID) {
    auto it = T().accels.find(nID);
    return it == T().accels.end() ? nullptr : &it->second;
}
const ToolBarResource* AfxFindToolBar(UINT nID) {
    auto it = T().toolbars.find(nID);
    return it == T().toolbars.end() ? nullptr : &it->second;
}
const DialogResource* AfxFindDialog(UINT nID) {
    auto it = T().dialogs.find(nID);
    return it == T().dialogs.end() ? nullptr : &it->second;
}
std::optional<CString> AfxFindString(UINT nID) {
    auto it = T().strings.find(nID);
    if (it == T().strings.end()) return std::nullopt;
    return it->second;
}

CString AfxFindBitmapPath(UINT nID) { return FirstExisting("bmp", nID, {"bmp", "png"}); }
CString AfxFindIconPath(UINT nID) { return FirstExisting("ico", nID, {"ico", "png", "svg"}); }

// Counts fields from 0: field 1 of "a,b,c" is "b". Too high an index gives an empty string, just
// as an empty field does, so the caller cannot tell them apart.
CString AfxExtractSubString(const CString& full, int iSubString, char16_t chSep) {
    size_t start = 0;
    for (int i = 0; i < iSubString; ++i) {
        size_t p = full.find(chSep, start);
        if (p == CString::npos) return CString();
        start = p + 1;
    }
    size_t end = full.find(chSep, start);
    return CString(full.substr(start, end == CString::npos ? CString::npos : end - start));
}
