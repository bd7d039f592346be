#pragma once
// Modal dialogs built from dialog templates (resources.h), with data
// exchange for edit texts.

#include <framework/resources.h>
#include <framework/wnd.h>

#include <functional>

class CDialog;

class CDataExchange {
public:
    CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls to members
    CDialog* m_pDlgWnd;
};

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Builds the dialog from its template, runs OnInitDialog, and returns
    // the code given to EndDialog (IDOK, IDCANCEL), or -1 when the template
    // is missing.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    virtual void OnOK();      // UpdateData(TRUE), then EndDialog(IDOK)
    virtual void OnCancel();  // EndDialog(IDCANCEL)
    virtual void DoDataExchange(CDataExchange* pDX);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void EndDialog(int nResult);

    // Dialog units to pixels with the template font's base units.
    void MapDialogRect(LPRECT lpRect) const;

    UINT m_nIDHelp = 0;
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    // Handles BM_CLICK of its buttons and WM_COMMAND IDOK/IDCANCEL.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Called with each dialog once it runs modally, before the user can
    // act; tests use it to fill in and press buttons. Empty: no hook.
    static void SetModalHook(std::function<void(CDialog&)> hook);

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;
    CSize m_baseUnits{0, 0};
    int m_nModalResult = -1;
    bool m_bEnded = false;

public:
    std::vector<std::unique_ptr<CWnd>> m_controls;
};

// Dialog base units of a font: (average width of "A".."Z""a".."z", cell
// height), in pixels, as Windows computes them for dialog templates.
CSize AfxGetDialogBaseUnits(LPCWSTR lpszFaceName, int nPointSize);
// x and y in dialog units to pixels: MulDiv(x, base.cx, 4), MulDiv(y, base.cy, 8).
CRect AfxDialogUnitsToPixels(const RECT& rcDialogUnits, CSize baseUnits);

// Message boxes. The text's caption is the application's title.
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);
// Tests replace the box: the hook gets the text and type and returns the
// button. Empty: the real box.
void AfxSetMessageBoxHook(std::function<int(const CString& text, UINT nType)> hook);
