#include "ui/CDlgLoadCard.h"

#include "DlgSettingsKey.h"
#include "res/resource.h"

IMPLEMENT_DYNAMIC(CDlgLoadCard, CDialog)

namespace {

const char16_t kAtrValue[] = u"Atr";

}  // namespace

CDlgLoadCard::CDlgLoadCard(CWnd* pParent) : CDialog(IDD_LOADCARD, pParent) {}

CDlgLoadCard::~CDlgLoadCard() = default;

BOOL CDlgLoadCard::OnInitDialog() {
    CDialog::OnInitDialog();
    zelvsc::RegKey key = zelvsc::ui::OpenDialogSettingsKey();
    if (key) {
        if (std::optional<std::u16string> atr = zelvsc::ui::QuerySettingText(key.Get(), kAtrValue)) {
            SetDlgItemText(IDC_ATR, atr->c_str());
            m_strAtr = *atr;
        }
    }
    return TRUE;
}

// The text typed is the ATR to insert even when the settings key cannot be
// opened; it is then only not remembered for the next time.
void CDlgLoadCard::OnOK() {
    GetDlgItemText(IDC_ATR, m_strAtr);
    zelvsc::RegKey key = zelvsc::ui::OpenDialogSettingsKey();
    if (key) zelvsc::ui::StoreSettingText(key.Get(), kAtrValue, m_strAtr);
    CDialog::OnOK();
}
