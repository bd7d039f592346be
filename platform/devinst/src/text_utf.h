#pragma once
// UTF-8 <-> UTF-16 for file names and INF text inside the installer.

#include <string>

#include "platform/utf.h"

namespace zelvsc::devinst {

// False when the text holds an unpaired surrogate or a NUL.
inline bool Utf16ToUtf8(const std::u16string& in, std::string& out) { return zelvsc::Utf16ToUtf8(in, &out); }
// Invalid UTF-8 bytes are taken as Latin-1 characters, as older INF files hold them.
inline std::u16string Utf8ToUtf16(const std::string& in) { return zelvsc::Utf8ToUtf16(in, Utf8Invalid::Latin1); }

std::u16string FoldAscii(std::u16string text);
bool SameTextNoCase(const std::u16string& a, const std::u16string& b);

}  // namespace zelvsc::devinst
