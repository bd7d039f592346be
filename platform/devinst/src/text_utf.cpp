/*
 * Compares UTF-16 text by upper-casing ASCII letters in copies of both sides.
 */
#include "text_utf.h"

namespace zelvsc::devinst {

// Only a-z change, so "é" and "É" stay different.
std::u16string FoldAscii(std::u16string text) {
    for (auto& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

bool SameTextNoCase(const std::u16string& a, const std::u16string& b) { return FoldAscii(a) == FoldAscii(b); }

}  // namespace zelvsc::devinst
