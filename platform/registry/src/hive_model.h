#pragma once
// The in-memory form of one hive: a tree of keys with typed values.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace zelvsc::reg {

// Names compare without regard to ASCII case; this is the map key.
std::u16string FoldName(const std::u16string& name);
bool SameName(const std::u16string& a, const std::u16string& b);

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct Key {
    std::u16string name;
    std::vector<Value> values;                               // in creation order
    std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // by folded name

    Value* FindValue(const std::u16string& valueName);
    const Value* FindValue(const std::u16string& valueName) const;
    Key* Child(const std::u16string& childName) const;
};

using KeyPath = std::vector<std::u16string>;

// Splits a sub-key text at backslashes. A trailing backslash is allowed;
// empty components and components longer than the name limit are not.
bool SplitPath(const WCHAR* text, KeyPath& out);

Key* FindKey(const Key& root, const KeyPath& path);
// Creates the missing keys of path; created tells whether the last one is new.
Key* CreateKey(Key& root, const KeyPath& path, bool& created);

}  // namespace zelvsc::reg
