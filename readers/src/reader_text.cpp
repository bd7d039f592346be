#include "reader_text.h"

namespace zelvsc::readers {

std::u16string CopyText(const std::u16string& text) {
    const std::size_t semicolon = text.find(u';');
    return semicolon == std::u16string::npos ? text : text.substr(semicolon + 1);
}

std::u16string TextFromChars(const WCHAR* chars, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && chars[length]) ++length;
    return std::u16string(chars, length);
}

std::u16string TextFromBytes(const BYTE* bytes, std::size_t size) {
    std::u16string text;
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        const char16_t c = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

}  // namespace zelvsc::readers
