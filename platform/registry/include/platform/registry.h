#pragma once
// The registry operations the system uses, over hive files below the state
// root. Results are Win32 error codes (LONG, ERROR_SUCCESS on success).
//
// Hives:
//   HKEY_LOCAL_MACHINE  <StateRoot>/registry/machine.hive  (0644; writable by
//                       whoever may write <StateRoot>/registry)
//   HKEY_CURRENT_USER   <StateRoot>/registry/user-<uid>.hive when ZELVSC_ROOT
//                       is set (labs, tests), otherwise
//                       ${XDG_CONFIG_HOME:-$HOME/.config}/zelvsc/user.hive (0600)
//
// Key and value names compare without regard to ASCII case and keep the case
// they were created with. Value data is stored byte for byte: a REG_SZ written
// as 10 bytes without a NUL reads back as exactly those 10 bytes.
//
// Access follows Windows: opening or creating a key with any write right
// (KEY_SET_VALUE, KEY_CREATE_SUB_KEY, DELETE, ...) in a hive the process may
// not write fails with ERROR_ACCESS_DENIED; read access still works. A handle
// used for an operation its access mask does not grant gets
// ERROR_ACCESS_DENIED too.
//
// Every change is persisted before the call returns: under an exclusive
// flock on <hive>.lock the writer re-reads the hive, applies the change,
// writes a new file beside the hive, fsyncs it and renames it over the hive. Readers never
// lock; they see the old or the new file and re-read it when it changed.
// Several processes may use one hive at once.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPBYTE = BYTE*;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// Access rights.
enum : REGSAM {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_CREATE_LINK = 0x0020,
    KEY_WOW64_64KEY = 0x0100,
    KEY_WOW64_32KEY = 0x0200,
    DELETE = 0x00010000,
    READ_CONTROL = 0x00020000,
    WRITE_DAC = 0x00040000,
    WRITE_OWNER = 0x00080000,
    KEY_READ = 0x00020019,
    KEY_WRITE = 0x00020006,
    KEY_EXECUTE = 0x00020019,
    KEY_ALL_ACCESS = 0x000F003F,
};

// Value types.
enum : DWORD {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

// RegCreateKeyExW options and dispositions.
enum : DWORD {
    REG_OPTION_NON_VOLATILE = 0,
    REG_OPTION_VOLATILE = 1,
    REG_CREATED_NEW_KEY = 1,
    REG_OPENED_EXISTING_KEY = 2,
};

// Longest key name component and value name, in characters; the largest
// value accepted, in bytes.
inline constexpr DWORD ZEL_REG_MAX_KEY_NAME = 255;
inline constexpr DWORD ZEL_REG_MAX_VALUE_NAME = 16383;
inline constexpr DWORD ZEL_REG_MAX_VALUE_DATA = 1024 * 1024;

// Opens or creates lpSubKey below hKey. A null or empty lpSubKey opens hKey
// itself again. lpClass and lpSecurityAttributes are ignored; a volatile key
// is kept like a non-volatile one. lpdwDisposition, when not null, tells
// whether the key was created or already existed.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     const void* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);

// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

LONG RegCloseKey(HKEY hKey);

// Reads a value (a null or empty name is the key's default value).
// lpType, when not null, receives the type. With lpData null and lpcbData
// not null, *lpcbData receives the data size. When *lpcbData is smaller than
// the data, the result is ERROR_MORE_DATA, *lpcbData receives the size and
// lpData is left untouched. No NUL is added to string data.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);

// Stores cbData bytes of lpData as the value, exactly as given.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Deletes a key with all its sub-keys; with a null lpSubKey, deletes the
// sub-keys and values of hKey itself.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Sub-key number dwIndex in name order. *lpcchName is the buffer size in
// characters on entry and the name length without NUL on success;
// ERROR_MORE_DATA when the name and its NUL do not fit, ERROR_NO_MORE_ITEMS
// past the last one. Class and last-write time are not kept: *lpcchClass is
// set to 0 when given and lpftLastWriteTime is not touched.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, void* lpftLastWriteTime);

// Value number dwIndex in the order the values were created.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

namespace zelvsc {

// Owns an open key and closes it when it goes.
class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) : m_hKey(key) {}
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : m_hKey(other.Release()) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~RegKey() { Reset(); }

    HKEY Get() const { return m_hKey; }
    PHKEY Put() {
        Reset();
        return &m_hKey;
    }
    HKEY Release() {
        HKEY key = m_hKey;
        m_hKey = nullptr;
        return key;
    }
    void Reset(HKEY key = nullptr) {
        if (m_hKey) RegCloseKey(m_hKey);
        m_hKey = key;
    }
    explicit operator bool() const { return m_hKey != nullptr; }

private:
    HKEY m_hKey = nullptr;
};

// One value of RegCreateNewKeyWithValues.
struct RegValueData {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Creates the key lpSubKey below hKey (and any missing key above it) holding
// exactly the given values, as one persisted change: another process, or a
// crash at any point, sees either no key or the key with all its values.
// ERROR_ALREADY_EXISTS, with nothing changed, when the key exists already.
LONG RegCreateNewKeyWithValues(HKEY hKey, LPCWSTR lpSubKey, const std::vector<RegValueData>& values);

// The hive files in use for this process's environment.
std::string MachineHivePath();
std::string UserHivePath();

}  // namespace zelvsc
