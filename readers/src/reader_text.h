#pragma once
// The text rules of the reader list.

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

namespace zelvsc::readers {

// A record's copy of a text: what follows the first semicolon when there is
// one (a localisable registry text "@file,-id;text" becomes its text),
// otherwise the whole text.
std::u16string CopyText(const std::u16string& text);
// The text in a buffer of at most capacity characters, up to its first NUL.
std::u16string TextFromChars(const WCHAR* chars, std::size_t capacity);
// The UTF-16 text in size bytes of registry data, up to its first NUL; an odd
// last byte is dropped.
std::u16string TextFromBytes(const BYTE* bytes, std::size_t size);

}  // namespace zelvsc::readers
