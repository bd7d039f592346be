/*
 * Looks up and creates keys and values in the in-memory tree of a hive. Sub-key text is first
 * split into components, which are then followed from the root one map lookup at a time, using the
 * folded name as map key while the key itself keeps its original spelling.
 */
#include "hive_model.h"

#include "platform/registry.h"

namespace zelvsc::reg {

// Only a to z change: "Run-é" becomes "RUN-é".
std::u16string FoldName(const std::u16string& name) {
    std::u16string folded(name);
    for (auto& unit : folded)
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    return folded;
}

bool SameName(const std::u16string& a, const std::u16string& b) { return FoldName(a) == FoldName(b); }

Value* Key::FindValue(const std::u16string& valueName) {
    for (auto& value : values)
        if (SameName(value.name, valueName)) return &value;
    return nullptr;
}

const Value* Key::FindValue(const std::u16string& valueName) const {
    return const_cast<Key*>(this)->FindValue(valueName);
}

// The returned pointer is still owned by the map.
Key* Key::Child(const std::u16string& childName) const {
    auto it = subkeys.find(FoldName(childName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

// Null text gives an empty path, which stands for the starting key. "A\B\" gives A and B, while
// "\A" and "A\\B" fail. After a failure, out may hold the components read so far.
bool SplitPath(const WCHAR* text, KeyPath& out) {
    out.clear();
    if (!text) return true;
    std::u16string current;
    const WCHAR* p = text;
    for (; *p; ++p) {
        if (*p == u'\\') {
            if (current.empty()) return false;
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(*p);
            if (current.size() > ZEL_REG_MAX_KEY_NAME) return false;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return true;
}

Key* FindKey(const Key& root, const KeyPath& path) {
    const Key* key = &root;
    for (const auto& part : path) {
        key = key->Child(part);
        if (!key) return nullptr;
    }
    return const_cast<Key*>(key);
}

Key* CreateKey(Key& root, const KeyPath& path, bool& created) {
    Key* key = &root;
    created = false;
    for (const auto& part : path) {
        Key* child = key->Child(part);
        if (!child) {
            auto fresh = std::make_unique<Key>();
            fresh->name = part;
            // Take the pointer before ownership moves into the map; the key's address does not
            // change.
            child = fresh.get();
            key->subkeys.emplace(FoldName(part), std::move(fresh));
            created = true;
        } else {
            // Reset at each step so that only the last component counts.
            created = false;
        }
        key = child;
    }
    return key;
}

}  // namespace zelvsc::reg
