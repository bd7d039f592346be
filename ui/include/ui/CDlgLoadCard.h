#pragma once
// "Load card": asks for the ATR of the virtual card to insert. It opens with
// the ATR confirmed last (the "Atr" value of the settings key) and, on OK,
// stores the text typed. The text is taken as typed; whether it is good hex
// is for the caller to find out.

#include <framework/dialog.h>

class CDlgLoadCard : public CDialog {
    DECLARE_DYNAMIC(CDlgLoadCard)
public:
    explicit CDlgLoadCard(CWnd* pParent = nullptr);
    ~CDlgLoadCard() override;

    // The dialog's ATR text: after OK the text typed, after Cancel the text
    // it opened with (empty when none was stored).
    CString GetAtr() const { return m_strAtr; }

    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    CString m_strAtr;
};
