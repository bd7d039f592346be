/*
 * Turns command numbers, data bytes and status codes into UTF-16 cell text, without touching any
 * control.
 */
#include "ui/CmdListText.h"

#include <cstdio>

namespace {

std::u16string Widen(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return out;
}

}  // namespace

std::u16string FormatItemNumber(std::uint32_t cmdId) {
    char buf[16];
    // Formatted as signed, padded to eight characters including the sign: 42 gives 00000042,
    // 0xFFFFFFFF gives -0000001.
    std::snprintf(buf, sizeof buf, "%08d", static_cast<int>(static_cast<std::int32_t>(cmdId)));
    return Widen(buf);
}

std::u16string FormatDataBytes(const std::vector<std::uint8_t>& data) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out;
    // Without this return, the reserve size 0 * 3 - 1 would wrap to a huge value.
    if (data.empty()) return out;
    out.reserve(data.size() * 3 - 1);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out.push_back(u' ');
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

std::optional<std::u16string> StatusCellText(std::uint32_t status) {
    switch (status) {
    case 0: return std::u16string(u"Process");
    case 1: return std::u16string(u"Not process");
    case 2: return std::u16string(u"Data load");
    // No value lets callers tell an unknown status from an empty text.
    default: return std::nullopt;
    }
}
