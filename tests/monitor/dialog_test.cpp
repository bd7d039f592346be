// The "Load card" and "Reader name" dialogs and what they keep under
// HKEY_LOCAL_MACHINE\SOFTWARE\Zelnora\ZelVirtualSmartCard.

#include <gtest/gtest.h>

#include <filesystem>

#include "MonitorFixture.h"
#include "platform/registry.h"
#include "res/resource.h"
#include "ui/CDlgLoadCard.h"
#include "ui/CDlgReaderName.h"

using namespace zelvsc::test::monitor;

namespace {

const char16_t kKey[] = u"SOFTWARE\\Zelnora\\ZelVirtualSmartCard";

struct Stored {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

std::optional<Stored> Query(const char16_t* name) {
    zelvsc::RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return std::nullopt;
    Stored stored;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), name, nullptr, &stored.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    stored.bytes.resize(size);
    RegQueryValueExW(key.Get(), name, nullptr, &stored.type, stored.bytes.data(), &size);
    return stored;
}

void Store(const char16_t* name, const std::u16string& text) {
    zelvsc::RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                   static_cast<DWORD>(text.size() * 2));
}

std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    return {p, p + text.size() * 2};
}

// Runs "Load card": shown gets the edit text it opened with; the dialog is
// then answered with typed and button. Gives GetAtr.
std::u16string RunLoadCard(const std::u16string& typed, int button, std::u16string* shown = nullptr) {
    DialogAnswers answers([&](CDialog& dialog) {
        if (shown) *shown = dialog.GetDlgItem(IDC_ATR)->GetWindowText();
        SetItemText(dialog, IDC_ATR, typed);
        return button;
    });
    CDlgLoadCard dialog;
    EXPECT_EQ(dialog.DoModal(), button);
    return dialog.GetAtr();
}

class CardDialogs : public ::testing::Test {
protected:
    void SetUp() override { RegisterZelResources(); }
    TempStateRoot m_root;
};

TEST_F(CardDialogs, FirstUseCreatesTheKeyAndOpensEmpty) {
    ASSERT_FALSE(Query(u"Atr"));
    std::u16string shown = u"unset";
    EXPECT_EQ(RunLoadCard(u"", IDCANCEL, &shown), u"");
    EXPECT_EQ(shown, u"");
    zelvsc::RegKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, key.Put()), ERROR_SUCCESS);
    EXPECT_FALSE(Query(u"Atr"));
}

TEST_F(CardDialogs, TheAtrIsStoredWithoutANulAndShownAgain) {
    EXPECT_EQ(RunLoadCard(u"3B 00", IDOK), u"3B 00");
    auto stored = Query(u"Atr");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored->bytes, Utf16Bytes(u"3B 00"));  // 10 bytes
    std::u16string shown;
    EXPECT_EQ(RunLoadCard(u"3B 00", IDCANCEL, &shown), u"3B 00");
    EXPECT_EQ(shown, u"3B 00");
}

TEST_F(CardDialogs, AnEmptyAtrIsStoredAsAnEmptyValue) {
    Store(u"Atr", u"3B 00");
    EXPECT_EQ(RunLoadCard(u"", IDOK), u"");
    auto stored = Query(u"Atr");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->bytes.empty());
}

TEST_F(CardDialogs, CancelKeepsTheStoredAtr) {
    Store(u"Atr", u"3B 00");
    EXPECT_EQ(RunLoadCard(u"FF FF", IDCANCEL), u"3B 00");
    EXPECT_EQ(Query(u"Atr")->bytes, Utf16Bytes(u"3B 00"));
}

TEST_F(CardDialogs, AValueTooLongForTheQueryBufferOpensEmpty) {
    Store(u"Atr", std::u16string(261, u'A'));
    std::u16string shown = u"unset";
    EXPECT_EQ(RunLoadCard(u"", IDCANCEL, &shown), u"");
    EXPECT_EQ(shown, u"");
    Store(u"Atr", std::u16string(260, u'A'));
    EXPECT_EQ(RunLoadCard(u"", IDCANCEL, &shown), std::u16string(260, u'A'));
}

// The ATR typed is what the user asked to insert, also when it cannot be
// remembered.
TEST_F(CardDialogs, WithoutTheKeyTheTypedAtrIsStillGiven) {
    std::filesystem::create_directories(m_root.path());
    std::filesystem::remove_all(m_root.path() + "/registry");
    {
        std::FILE* blocker = std::fopen((m_root.path() + "/registry").c_str(), "w");
        std::fclose(blocker);
    }
    zelvsc::RegKey probe;
    ASSERT_NE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, probe.Put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RunLoadCard(u"3B 00", IDOK), u"3B 00");
}

TEST_F(CardDialogs, ReaderNameOpensWithWhatIsStoredAndStoresBoth) {
    Store(u"CardProduct", u"Product 1");
    std::u16string vendor = u"unset", product;
    {
        DialogAnswers answers([&](CDialog& dialog) {
            vendor = dialog.GetDlgItem(IDC_VENDOR)->GetWindowText();
            product = dialog.GetDlgItem(IDC_PRODUCT)->GetWindowText();
            SetItemText(dialog, IDC_VENDOR, u"Vendor A");
            return IDOK;
        });
        CDlgReaderName dialog;
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
    EXPECT_EQ(vendor, u"");
    EXPECT_EQ(product, u"Product 1");
    EXPECT_EQ(Query(u"CardVendor")->bytes, Utf16Bytes(u"Vendor A"));
    EXPECT_EQ(Query(u"CardProduct")->bytes, Utf16Bytes(u"Product 1"));

    DialogAnswers answers([](CDialog& dialog) {
        SetItemText(dialog, IDC_PRODUCT, u"changed");
        return IDCANCEL;
    });
    CDlgReaderName dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(Query(u"CardProduct")->bytes, Utf16Bytes(u"Product 1"));
}

}  // namespace
