#pragma once
// The file-open and file-save dialogs.

#include <framework/dialog.h>

#include <optional>

enum : DWORD {
    OFN_READONLY = 0x1,
    OFN_OVERWRITEPROMPT = 0x2,
    OFN_HIDEREADONLY = 0x4,
    OFN_NOCHANGEDIR = 0x8,
    OFN_PATHMUSTEXIST = 0x800,
    OFN_FILEMUSTEXIST = 0x1000,
};

class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)
public:
    // lpszFilter: "Name|pattern|Name|pattern||". lpszDefExt: appended (as
    // ".ext", a leading "*." or "." is dropped) to a saved name without
    // extension.
    CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt = nullptr, LPCWSTR lpszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR lpszFilter = nullptr,
                CWnd* pParentWnd = nullptr);
    ~CFileDialog() override;

    INT_PTR DoModal() override;
    CString GetPathName() const { return m_strPath; }

    BOOL m_bOpenFileDialog;
    CString m_strDefExt;
    CString m_strFilter;
    CString m_strPath;
    DWORD m_dwFlags;

    // Tests replace the dialog: the hook returns the chosen path, or
    // nothing for Cancel.
    static void SetHook(std::function<std::optional<CString>(const CFileDialog&)> hook);
};
