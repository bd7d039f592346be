/*
 * Converts GUIDs to and from the braced text form, where the first three fields are written as
 * whole numbers and the last eight bytes one by one.
 */
#include <cstdio>

#include "platform/devinst.h"

std::u16string GuidToString(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // 32 digits, 4 dashes and 2 braces make 38 characters; the terminator is left out.
    return std::u16string(buf, buf + 38);
}

// Accepts either letter case but requires braces and dashes. guid is written only after the whole
// text has been checked.
bool GuidFromString(const std::u16string& text, GUID& guid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
    unsigned digits[32];
    int n = 0;
    for (size_t i = 1; i < 37; ++i) {
        char16_t c = text[i];
        // The dashes sit at fixed places, which leaves exactly 32 of the 36 inner positions for
        // digits.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != u'-') return false;
            continue;
        }
        if (c >= u'0' && c <= u'9') digits[n++] = c - u'0';
        else if (c >= u'A' && c <= u'F') digits[n++] = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f') digits[n++] = c - u'a' + 10;
        else return false;
    }
    auto take = [&](int from, int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = (v << 4) | digits[from + i];
        return v;
    };
    guid.Data1 = take(0, 8);
    guid.Data2 = static_cast<std::uint16_t>(take(8, 4));
    guid.Data3 = static_cast<std::uint16_t>(take(12, 4));
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(take(16 + 2 * i, 2));
    return true;
}
