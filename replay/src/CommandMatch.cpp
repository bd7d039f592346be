#include "CommandMatch.h"
#include "platform/hex.h"

namespace zelvsc::replay {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<CommandPattern> ParseCommandPattern(const std::string& text) {
    CommandPattern pattern;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '*') {
            pattern.anyRest = true;
            ++i;
            while (i < text.size() && IsSpace(text[i])) ++i;
            if (i != text.size()) return std::nullopt;  // "*" ends the pattern
            break;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        BYTE value = 0, mask = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[i + k];
            value <<= 4;
            mask <<= 4;
            if (c == '?') continue;
            const int digit = zelvsc::HexDigitValue(c);
            if (digit < 0) return std::nullopt;
            value |= static_cast<BYTE>(digit);
            mask |= 0x0F;
        }
        pattern.value.push_back(value);
        pattern.mask.push_back(mask);
        if (pattern.value.size() > CommandPattern::kMaxBytes) return std::nullopt;
        i += 2;
    }
    // A command has at least one byte; "*" alone would answer anything.
    if (pattern.value.empty()) return std::nullopt;
    return pattern;
}

std::optional<std::uint16_t> ParseStatusWord(const std::string& text) {
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && i == 2 && digits.size() == 2) continue;
        if (zelvsc::HexDigitValue(text[i]) < 0) return std::nullopt;
        digits += text[i];
    }
    if (digits.size() != 4) return std::nullopt;
    std::uint16_t sw = 0;
    for (char c : digits) sw = static_cast<std::uint16_t>(sw << 4 | zelvsc::HexDigitValue(c));
    return sw;
}

}  // namespace zelvsc::replay
