/*
 * Both handlers open the settings key for themselves, and the class keeps no copy of the texts:
 * they go from the key into the edit fields at the start and from the fields back into the key on
 * OK. Cancel therefore leaves the stored values as they were.
 */
#include "ui/CDlgReaderName.h"

#include "DlgSettingsKey.h"
#include "res/resource.h"

IMPLEMENT_DYNAMIC(CDlgReaderName, CDialog)

namespace {

const char16_t kVendorValue[] = u"CardVendor";
const char16_t kProductValue[] = u"CardProduct";

}  // namespace

CDlgReaderName::CDlgReaderName(CWnd* pParent) : CDialog(IDD_READERNAME, pParent) {}

CDlgReaderName::~CDlgReaderName() = default;

BOOL CDlgReaderName::OnInitDialog() {
    CDialog::OnInitDialog();
    zelvsc::RegKey key = zelvsc::ui::OpenDialogSettingsKey();
    if (!key) return TRUE;
    if (std::optional<std::u16string> vendor = zelvsc::ui::QuerySettingText(key.Get(), kVendorValue))
        SetDlgItemText(IDC_VENDOR, vendor->c_str());
    if (std::optional<std::u16string> product = zelvsc::ui::QuerySettingText(key.Get(), kProductValue))
        SetDlgItemText(IDC_PRODUCT, product->c_str());
    return TRUE;
}

void CDlgReaderName::OnOK() {
    zelvsc::RegKey key = zelvsc::ui::OpenDialogSettingsKey();
    // Without the key the edits are dropped, yet the dialog still closes as confirmed.
    if (key) {
        CString vendor;
        CString product;
        GetDlgItemText(IDC_VENDOR, vendor);
        GetDlgItemText(IDC_PRODUCT, product);
        zelvsc::ui::StoreSettingText(key.Get(), kVendorValue, vendor);
        zelvsc::ui::StoreSettingText(key.Get(), kProductValue, product);
    }
    CDialog::OnOK();
}
