#include "reader_text.h"

#include "platform/utf.h"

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
    return Utf16LeToText(bytes, size, Utf16LeEnd::AtNul);
}

}  // namespace zelvsc::readers
