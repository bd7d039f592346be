// The reader-name mapping between the driver's names and pcscd's.

#include "platform/pcsc.h"

namespace zelvsc::pcsc {

namespace {

bool IsUpperHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

}  // namespace

std::u16string MatchReaderName(const std::u16string& name, const std::vector<std::u16string>& names) {
    if (name.empty()) return {};
    for (const std::u16string& candidate : names)
        if (candidate == name) return candidate;
    // pcscd appends " %02X %02X": blank, two hex digits, blank, two hex digits.
    for (const std::u16string& candidate : names) {
        if (candidate.size() != name.size() + 6 || candidate.compare(0, name.size(), name) != 0) continue;
        const char16_t* s = candidate.data() + name.size();
        if (s[0] == u' ' && IsUpperHex(s[1]) && IsUpperHex(s[2]) && s[3] == u' ' && IsUpperHex(s[4]) &&
            IsUpperHex(s[5]))
            return candidate;
    }
    return {};
}

}  // namespace zelvsc::pcsc
