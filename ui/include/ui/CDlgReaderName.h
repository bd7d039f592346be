#pragma once
// "Reader name": edits the vendor and product texts of the virtual reader's
// name, kept as "CardVendor" and "CardProduct" in the settings key. Nothing
// else in the system reads them back.

#include <framework/dialog.h>

class CDlgReaderName : public CDialog {
    DECLARE_DYNAMIC(CDlgReaderName)
public:
    explicit CDlgReaderName(CWnd* pParent = nullptr);
    ~CDlgReaderName() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
};
