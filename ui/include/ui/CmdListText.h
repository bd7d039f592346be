#pragma once
// The cell texts of the command list and the search over its sorted rows.
// Plain functions, so that the rules are the same for the view and its tests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// "%08d" of the item number read as a signed 32-bit number, so that item
// numbers of 2^31 and above show with a minus sign (4294967295 is "-0000001").
std::u16string FormatItemNumber(std::uint32_t cmdId);

// Each byte as two upper-case hex digits, bytes separated by one blank.
std::u16string FormatDataBytes(const std::vector<std::uint8_t>& data);

// "Process", "Not process" or "Data load"; nothing for any other status.
std::optional<std::u16string> StatusCellText(std::uint32_t status);

// Rows are kept in ascending item-number order, so the row that a walk from
// the top would find is found by bisection. keyAt(row) gives the item number
// of a row. InsertionRow: the first row whose item number is greater than
// key (or count). FirstRowWithItem: the first row whose item number equals
// key, or -1.
template <typename KeyAt>
std::size_t InsertionRow(std::size_t count, std::uint32_t key, KeyAt keyAt) {
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (keyAt(mid) > key) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

template <typename KeyAt>
long long FirstRowWithItem(std::size_t count, std::uint32_t key, KeyAt keyAt) {
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (keyAt(mid) < key) lo = mid + 1;
        else hi = mid;
    }
    if (lo < count && keyAt(lo) == key) return static_cast<long long>(lo);
    return -1;
}
