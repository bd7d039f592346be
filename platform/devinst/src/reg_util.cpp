/*
 * Converts between registry values and the installer's strings, lists and numbers. Reads go
 * through one helper that fetches the raw bytes, and the typed readers then decode them; they
 * return false when the value cannot be read. Writers and key openers pass the registry's own
 * error code back, so callers can chain them and stop at the first failure.
 */
#include "reg_util.h"

#include "platform/utf.h"

namespace zelvsc::devinst {
namespace {

// Asks for the size first, then for the data. The last resize cuts the buffer to what the second
// call delivered, in case the value shrank in between; a failing second call makes the read fail.
bool ReadBytes(HKEY key, const char16_t* name, DWORD& type, std::vector<BYTE>& data) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    data.resize(size);
    return RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS &&
           (data.resize(size), true);
}

std::u16string Units(const std::vector<BYTE>& data) { return Utf16LeToText(data.data(), data.size()); }

}  // namespace

std::u16string EnumPath(const std::u16string& instanceId) { return std::u16string(kEnumKey) + u"\\" + instanceId; }

bool ReadText(HKEY key, const char16_t* name, std::u16string& out) {
    DWORD type;
    std::vector<BYTE> data;
    if (!ReadBytes(key, name, type, data)) return false;
    out = Units(data);
    while (!out.empty() && out.back() == 0) out.pop_back();
    return true;
}

// Splits at NULs and stops at the first empty string: A, NUL, B, NUL, NUL gives A and B. A last
// string without its NUL is kept.
bool ReadMultiText(HKEY key, const char16_t* name, std::vector<std::u16string>& out) {
    DWORD type;
    std::vector<BYTE> data;
    out.clear();
    if (!ReadBytes(key, name, type, data)) return false;
    std::u16string all = Units(data), current;
    for (char16_t c : all) {
        if (c == 0) {
            if (current.empty()) break;
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return true;
}

// The stored type is not compared, but the value must have exactly 4 bytes, lowest first: 1, 2, 0,
// 0 gives 513.
bool ReadDword(HKEY key, const char16_t* name, DWORD& out) {
    DWORD type;
    std::vector<BYTE> data;
    if (!ReadBytes(key, name, type, data) || data.size() != 4) return false;
    out = data[0] | (data[1] << 8) | (data[2] << 16) | (DWORD(data[3]) << 24);
    return true;
}

LONG WriteText(HKEY key, const char16_t* name, const std::u16string& text) {
    std::u16string withNul = text + u'\0';
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(withNul.data()),
                          static_cast<DWORD>(withNul.size() * 2));
}

LONG WriteDword(HKEY key, const char16_t* name, DWORD value) {
    BYTE data[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return RegSetValueExW(key, name, 0, REG_DWORD, data, 4);
}

std::vector<std::u16string> SubKeyNames(HKEY key) {
    std::vector<std::u16string> names;
    WCHAR name[ZEL_REG_MAX_KEY_NAME + 1];
    for (DWORD i = 0;; ++i) {
        // The call overwrites cch with the name's length, so the capacity is set again for the
        // next round.
        DWORD cch = ZEL_REG_MAX_KEY_NAME + 1;
        if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, cch);
    }
    return names;
}

LONG OpenMachineKey(const std::u16string& path, REGSAM access, RegKey& key) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.Put());
}

LONG CreateMachineKey(const std::u16string& path, RegKey& key, DWORD* disposition) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(),
                           disposition);
}

}  // namespace zelvsc::devinst
