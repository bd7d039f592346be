#pragma once
// The recorded command of a record as --match reads it from the record's
// Description: hex digits, two a byte, with "?" for a digit that may be any
// ("??" any byte, "8?" 80 to 8F), spaces anywhere between bytes, and a "*"
// at the end for any further bytes (none included).
// "00 A4 04 00 ?? *" matches every SELECT by name.

#include <optional>
#include <string>

#include "vdriver/control_records.h"

namespace zelvsc::replay {

// The pattern of text, or nothing when text is no command pattern (empty,
// another character, an odd digit, "*" not at the end, no byte before it).
std::optional<CommandPattern> ParseCommandPattern(const std::string& text);

// A status word as --unmatched takes it: four hex digits, a space allowed
// between the two bytes ("6A82", "6A 82").
std::optional<std::uint16_t> ParseStatusWord(const std::string& text);

}  // namespace zelvsc::replay
