#pragma once
// The card's ATR in a trace file that zelvsc-record writes: an element
// <Atr>3B 02 14 50</Atr>, the first child of ListCmd. The list reader skips
// elements of other names with their content, so File > Open shows the same
// rows; the manager's own Save writes no such element.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvsc {

// How far into a file the element is looked for: it comes right after the
// ListCmd start tag.
inline constexpr std::size_t kTraceAtrReach = 4096;

// A warm reset of the card that zelvsc-record recorded: a record of
// DataType 2 (Load) with this Description and the ATR after the reset as its
// Data. zelvsc-replay does not hand such a record over (the driver answers a
// reset with the card's ATR) and reports it as "reset".
inline constexpr char kResetDescription[] = "RESET";

// Puts the element after the ListCmd start tag of text (a list as
// WriteListFileForm gives it). false when text has no such tag or atr is
// empty.
bool InsertTraceAtr(std::string& text, const std::vector<std::uint8_t>& atr);

// The ATR of the first Atr element (any prefix) in the head of a file's
// text, before any DataInfo: nothing when there is none; an empty vector
// when there is one that holds no hex bytes.
std::optional<std::vector<std::uint8_t>> ReadTraceAtr(std::string_view head);

}  // namespace zelvsc
