#include "DlgSettingsKey.h"

namespace zelvsc::ui {

namespace {

const char16_t kSettingsKey[] = u"SOFTWARE\\Zelnora\\ZelVirtualSmartCard";
constexpr DWORD kQueryBufferBytes = 520;

}  // namespace

RegKey OpenDialogSettingsKey() {
    RegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        key.Put(), nullptr) != ERROR_SUCCESS)
        key.Reset();
    return key;
}

std::optional<std::u16string> QuerySettingText(HKEY key, const char16_t* name) {
    char16_t buffer[kQueryBufferBytes / 2] = {};
    DWORD size = kQueryBufferBytes;
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::u16string_view text(buffer, size / 2);
    return std::u16string(text.substr(0, text.find(u'\0')));
}

void StoreSettingText(HKEY key, const char16_t* name, const std::u16string& text) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                   static_cast<DWORD>(text.size() * sizeof(char16_t)));
}

}  // namespace zelvsc::ui
