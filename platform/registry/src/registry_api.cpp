// The Reg* entry points: handles, access checks and argument rules, on top
// of the hive store.

#include <cstring>
#include <mutex>
#include <set>

#include "hive_model.h"
#include "hive_store.h"
#include "platform/registry.h"

using zelvsc::reg::Change;
using zelvsc::reg::Key;
using zelvsc::reg::KeyPath;

// What an open handle stands for: a hive, a path in it and the rights asked for at opening, not a
// pointer into a loaded tree. Each call looks the path up again, so a handle can outlive its key;
// calls through it then give ERROR_KEY_DELETED. privateHive is passed on to WriteHive and is true
// only below HKEY_CURRENT_USER.
struct HKEY__ {
    std::string hivePath;
    bool privateHive = false;
    KeyPath path;
    REGSAM access = 0;
};

namespace {

// Asking for any one of these on a hive that MayWriteHive refuses fails when the key is opened,
// not at the first write.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Guards g_handles and the objects it points to. RegCloseKey deletes under this lock, so a handle
// may be read only while holding it.
std::mutex g_handleMutex;
std::set<HKEY> g_handles;

// Gives the caller its own copy of the handle's contents, so the hive work that follows needs no
// lock and is not disturbed when another thread closes the handle.
bool Resolve(HKEY key, HKEY__& out) {
    // The predefined keys are constants, not objects in g_handles, so they are recognised before
    // the lookup. Their empty path means the hive's root.
    if (key == HKEY_LOCAL_MACHINE) {
        out = HKEY__{zelvsc::MachineHivePath(), false, {}, KEY_ALL_ACCESS};
        return true;
    }
    if (key == HKEY_CURRENT_USER) {
        out = HKEY__{zelvsc::UserHivePath(), true, {}, KEY_ALL_ACCESS};
        return true;
    }
    std::lock_guard lock(g_handleMutex);
    // Only the pointer's value is compared; nothing is read through it until it is found in the
    // set.
    if (!key || !g_handles.count(key)) return false;
    out = *key;
    return true;
}

// The new handle inherits the hive of its base, and its rights are those passed in. The object
// lives until RegCloseKey deletes it.
HKEY NewHandle(const HKEY__& base, KeyPath path, REGSAM access) {
    auto* handle = new HKEY__{base.hivePath, base.privateHive, std::move(path), access};
    std::lock_guard lock(g_handleMutex);
    g_handles.insert(handle);
    return handle;
}

KeyPath Join(const KeyPath& base, const KeyPath& sub) {
    KeyPath full = base;
    full.insert(full.end(), sub.begin(), sub.end());
    return full;
}

// A null name means the same as an empty one, the key's default value.
std::u16string NameOf(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

// Reads the key that a handle names; ERROR_KEY_DELETED when it is gone.
template <typename F>
DWORD WithKey(const HKEY__& handle, F&& use) {
    return zelvsc::reg::ReadHive(handle.hivePath, [&](const Key& root) -> DWORD {
        const Key* key = zelvsc::reg::FindKey(root, handle.path);
        return key ? use(*key) : ERROR_KEY_DELETED;
    });
}

// The writing counterpart of WithKey. The edit returns a Change: the result code, and whether it
// altered the tree. An edit that leaves everything as it was must report false.
template <typename F>
DWORD ChangeKey(const HKEY__& handle, F&& edit) {
    return zelvsc::reg::WriteHive(handle.hivePath, handle.privateHive, [&](Key& root) -> Change {
        Key* key = zelvsc::reg::FindKey(root, handle.path);
        if (!key) return Change{ERROR_KEY_DELETED, false};
        return edit(root, *key);
    });
}

// Follows the Win32 size protocol. With 10 bytes of data, a null lpData gives success and a size
// of 10; a 4-byte buffer gives ERROR_MORE_DATA and a size of 10, with nothing copied.
LONG CopyData(const std::vector<BYTE>& data, LPBYTE lpData, LPDWORD lpcbData) {
    DWORD size = static_cast<DWORD>(data.size());
    if (!lpcbData) return ERROR_SUCCESS;
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    // The size test keeps memcpy away from the possibly null data() of an empty vector.
    if (lpData && size) std::memcpy(lpData, data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// The count includes the terminator on entry but not on return: "Atr" needs at least 4 and leaves
// 3. When the buffer is too small the count stays unchanged, unlike in CopyData.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD cch) {
    if (*cch < name.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
    buffer[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

// Opens the key or creates it when it is absent. The unnamed parameters are accepted for the Win32
// signature and have no effect.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, const void*, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    HKEY__ base;
    if (!Resolve(hKey, base)) return ERROR_INVALID_HANDLE;
    KeyPath sub;
    if (!zelvsc::reg::SplitPath(lpSubKey, sub)) return ERROR_INVALID_PARAMETER;
    KeyPath full = Join(base.path, sub);
    bool mayWrite = zelvsc::reg::MayWriteHive(base.hivePath);
    if ((samDesired & kWriteRights) && !mayWrite) return ERROR_ACCESS_DENIED;

    // Looking first with a plain read lets a caller open an existing key without the right to
    // create one and without a writable hive.
    bool exists = false;
    DWORD err = WithKey(base, [&](const Key& key) -> DWORD {
        exists = zelvsc::reg::FindKey(key, sub) != nullptr;
        return ERROR_SUCCESS;
    });
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);
    bool created = false;
    if (!exists) {
        // Two separate conditions: the base handle must carry the right to create, and the hive
        // itself must be writable.
        if (!(base.access & KEY_CREATE_SUB_KEY) || !mayWrite) return ERROR_ACCESS_DENIED;
        err = ChangeKey(base, [&](Key&, Key& key) -> Change {
            // created is settled inside the write, not by the earlier look. If another caller made
            // the key between the two steps, the disposition says it was opened and the Change
            // reports no alteration.
            zelvsc::reg::CreateKey(key, sub, created);
            return Change{ERROR_SUCCESS, created};
        });
        if (err != ERROR_SUCCESS) return static_cast<LONG>(err);
    }
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(base, std::move(full), samDesired);
    return ERROR_SUCCESS;
}

// Never creates anything. A missing sub-key gives ERROR_FILE_NOT_FOUND, while a base key that has
// vanished gives ERROR_KEY_DELETED from WithKey.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    HKEY__ base;
    if (!Resolve(hKey, base)) return ERROR_INVALID_HANDLE;
    KeyPath sub;
    if (!zelvsc::reg::SplitPath(lpSubKey, sub)) return ERROR_INVALID_PARAMETER;
    if ((samDesired & kWriteRights) && !zelvsc::reg::MayWriteHive(base.hivePath)) return ERROR_ACCESS_DENIED;
    DWORD err = WithKey(base, [&](const Key& key) -> DWORD {
        return zelvsc::reg::FindKey(key, sub) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);
    *phkResult = NewHandle(base, Join(base.path, sub), samDesired);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    // The predefined keys own nothing, so closing them succeeds and they stay usable.
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    std::lock_guard lock(g_handleMutex);
    // Erasing first makes the set decide who deletes: of two threads closing the same handle, one
    // gets ERROR_INVALID_HANDLE.
    if (!hKey || !g_handles.erase(hKey)) return ERROR_INVALID_HANDLE;
    delete hKey;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    HKEY__ handle;
    if (!Resolve(hKey, handle)) return ERROR_INVALID_HANDLE;
    if (!(handle.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::u16string name = NameOf(lpValueName);
    // Kept apart from the code that passes through ReadHive: err tells whether the value was
    // reached, result whether it fitted the buffer. The type is delivered even with
    // ERROR_MORE_DATA.
    LONG result = ERROR_SUCCESS;
    DWORD err = WithKey(handle, [&](const Key& key) -> DWORD {
        const auto* value = key.FindValue(name);
        if (!value) return ERROR_FILE_NOT_FOUND;
        if (lpType) *lpType = value->type;
        result = CopyData(value->data, lpData, lpcbData);
        return ERROR_SUCCESS;
    });
    return err != ERROR_SUCCESS ? static_cast<LONG>(err) : result;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    if (cbData > ZEL_REG_MAX_VALUE_DATA) return ERROR_INVALID_PARAMETER;
    std::u16string name = NameOf(lpValueName);
    if (name.size() > ZEL_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
    HKEY__ handle;
    if (!Resolve(hKey, handle)) return ERROR_INVALID_HANDLE;
    if (!(handle.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // A null lpData gets here only with a zero size and gives an empty vector.
    std::vector<BYTE> data(lpData, lpData + cbData);
    return static_cast<LONG>(ChangeKey(handle, [&](Key&, Key& key) -> Change {
        if (auto* value = key.FindValue(name)) {
            // Writing the same type and bytes again counts as no change.
            if (value->type == dwType && value->data == data) return Change{ERROR_SUCCESS, false};
            value->type = dwType;
            // An existing value keeps its stored name and its position; a new one goes to the end.
            value->data = std::move(data);
        } else {
            key.values.push_back(zelvsc::reg::Value{name, dwType, std::move(data)});
        }
        return Change{ERROR_SUCCESS, true};
    }));
}

// Later values move down one place, which shifts the indexes RegEnumValueW uses: after deleting
// index 0, the old index 1 is the new 0.
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    HKEY__ handle;
    if (!Resolve(hKey, handle)) return ERROR_INVALID_HANDLE;
    if (!(handle.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::u16string name = NameOf(lpValueName);
    return static_cast<LONG>(ChangeKey(handle, [&](Key&, Key& key) -> Change {
        for (auto it = key.values.begin(); it != key.values.end(); ++it) {
            if (zelvsc::reg::SameName(it->name, name)) {
                key.values.erase(it);
                // Has to leave the loop at once, because erase has invalidated the iterator.
                return Change{ERROR_SUCCESS, true};
            }
        }
        return Change{ERROR_FILE_NOT_FOUND, false};
    }));
}

namespace {

// Removes the key at path below parent (path not empty). With wholeTree
// false a key that has sub-keys stays and the result is access denied.
Change RemoveKey(Key& top, const KeyPath& path, bool wholeTree) {
    // The entry can be erased only from the parent's map, so the path is split into parent and
    // last name.
    KeyPath parentPath(path.begin(), path.end() - 1);
    Key* parent = zelvsc::reg::FindKey(top, parentPath);
    Key* victim = parent ? parent->Child(path.back()) : nullptr;
    if (!victim) return Change{ERROR_FILE_NOT_FOUND, false};
    if (!wholeTree && !victim->subkeys.empty()) return Change{ERROR_ACCESS_DENIED, false};
    // The map is keyed by folded names, so the name as given might not match. victim is dangling
    // after this line.
    parent->subkeys.erase(zelvsc::reg::FoldName(path.back()));
    return Change{ERROR_SUCCESS, true};
}

}  // namespace

// With an empty sub-path the victim is the handle's own key, whose parent lies above what
// ChangeKey hands out. So this edits from the root with the full path.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    HKEY__ handle;
    if (!Resolve(hKey, handle)) return ERROR_INVALID_HANDLE;
    KeyPath sub;
    if (!zelvsc::reg::SplitPath(lpSubKey, sub)) return ERROR_INVALID_PARAMETER;
    KeyPath full = Join(handle.path, sub);
    // The hive's root has no parent to be removed from, and RemoveKey needs a path that is not
    // empty.
    if (full.empty()) return ERROR_ACCESS_DENIED;
    return static_cast<LONG>(zelvsc::reg::WriteHive(handle.hivePath, handle.privateHive, [&](Key& root) -> Change {
        // Tells a handle whose key has vanished from a sub-key that was never there.
        if (!zelvsc::reg::FindKey(root, handle.path)) return Change{ERROR_KEY_DELETED, false};
        return RemoveKey(root, full, false);
    }));
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    HKEY__ handle;
    if (!Resolve(hKey, handle)) return ERROR_INVALID_HANDLE;
    KeyPath sub;
    if (!zelvsc::reg::SplitPath(lpSubKey, sub)) return ERROR_INVALID_PARAMETER;
    return static_cast<LONG>(ChangeKey(handle, [&](Key&, Key& key) -> Change {
        // Without a sub-path the key is emptied but stays, so the handle remains valid. A key that
        // was empty already reports no change.
        if (sub.empty()) {
            bool had = !key.subkeys.empty() || !key.values.empty();
            key.subkeys.clear();
            key.values.clear();
            return Change{ERROR_SUCCESS, had};
        }
        return RemoveKey(key, sub, true);
    }));
}

// The index is a position in the map's order at the time of this call, so keys added or removed
// between calls can make an enumeration skip or repeat.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR, LPDWORD lpcchClass,
                   void*) {
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    HKEY__ handle;
    if (!Resolve(hKey, handle)) return ERROR_INVALID_HANDLE;
    if (!(handle.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    LONG result = ERROR_SUCCESS;
    DWORD err = WithKey(handle, [&](const Key& key) -> DWORD {
        if (dwIndex >= key.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = key.subkeys.begin();
        std::advance(it, dwIndex);
        // Returns the name as stored, not the folded form that is the map's key.
        result = CopyName(it->second->name, lpName, lpcchName);
        return ERROR_SUCCESS;
    });
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);
    // Keys store no class here, so its length is always given as zero.
    if (result == ERROR_SUCCESS && lpcchClass) *lpcchClass = 0;
    return result;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    HKEY__ handle;
    if (!Resolve(hKey, handle)) return ERROR_INVALID_HANDLE;
    if (!(handle.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    LONG result = ERROR_SUCCESS;
    DWORD err = WithKey(handle, [&](const Key& key) -> DWORD {
        if (dwIndex >= key.values.size()) return ERROR_NO_MORE_ITEMS;
        const auto& value = key.values[dwIndex];
        result = CopyName(value.name, lpValueName, lpcchValueName);
        // A name that does not fit ends the call before type and data are written. When only the
        // data does not fit, name and type have already been delivered.
        if (result != ERROR_SUCCESS) return ERROR_SUCCESS;
        if (lpType) *lpType = value.type;
        result = CopyData(value.data, lpData, lpcbData);
        return ERROR_SUCCESS;
    });
    return err != ERROR_SUCCESS ? static_cast<LONG>(err) : result;
}

// Creates a key together with its values in one WriteHive call, and fails when the key exists,
// unlike RegCreateKeyExW. All values are checked beforehand, so a bad one cannot leave a
// half-filled key.
LONG zelvsc::RegCreateNewKeyWithValues(HKEY hKey, LPCWSTR lpSubKey, const std::vector<RegValueData>& values) {
    HKEY__ base;
    if (!Resolve(hKey, base)) return ERROR_INVALID_HANDLE;
    if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    KeyPath sub;
    if (!lpSubKey || !zelvsc::reg::SplitPath(lpSubKey, sub) || sub.empty()) return ERROR_INVALID_PARAMETER;
    for (const auto& value : values) {
        if (value.data.size() > ZEL_REG_MAX_VALUE_DATA || value.name.size() > ZEL_REG_MAX_VALUE_NAME)
            return ERROR_INVALID_PARAMETER;
        // The values are appended below without a lookup, so two with the same name would both end
        // up in the key.
        for (const auto& other : values)
            if (&other != &value && zelvsc::reg::SameName(other.name, value.name)) return ERROR_INVALID_PARAMETER;
    }
    return static_cast<LONG>(ChangeKey(base, [&](Key&, Key& key) -> Change {
        // Checked in the same write that creates the key, leaving no gap between test and
        // creation.
        if (zelvsc::reg::FindKey(key, sub)) return Change{ERROR_ALREADY_EXISTS, false};
        bool created = false;
        Key* fresh = zelvsc::reg::CreateKey(key, sub, created);
        for (const auto& value : values)
            fresh->values.push_back(zelvsc::reg::Value{value.name, value.type, value.data});
        return Change{ERROR_SUCCESS, true};
    }));
}
