#pragma once
// List positions (POSITION) of the framework's lists: an index, stored one
// higher so that null means "no element" and ends a walk.

#include <framework/afxtypes.h>

#include <cstddef>

namespace zelvsc::fw {

inline POSITION PositionOf(std::size_t index) { return reinterpret_cast<POSITION>(static_cast<UINT_PTR>(index + 1)); }

// The index of a position; SIZE_MAX for null.
inline std::size_t IndexOf(POSITION pos) { return static_cast<std::size_t>(reinterpret_cast<UINT_PTR>(pos)) - 1; }

// The first position of a list of n elements, null when it is empty.
inline POSITION FirstPosition(std::size_t n) { return n ? PositionOf(0) : nullptr; }

// The element at pos in list, moving pos on (null after the last); null
// (and pos null) for a position that is not in the list.
template <class List>
auto NextAt(const List& list, POSITION& pos) -> decltype(&*list[0]) {
    const std::size_t i = IndexOf(pos);
    if (i >= list.size()) {
        pos = nullptr;
        return nullptr;
    }
    pos = i + 1 < list.size() ? PositionOf(i + 1) : nullptr;
    return &*list[i];
}

}  // namespace zelvsc::fw
