#pragma once
// Text helpers of the installer. UTF-8 <-> UTF-16 is platform/utf.h: file
// names go strict (Utf16ToUtf8), and INF text and names read back decode
// invalid UTF-8 bytes as Latin-1 characters, as older INF files hold them.

#include <string>

#include "platform/utf.h"

namespace zelvsc::devinst {

std::u16string FoldAscii(std::u16string text);
bool SameTextNoCase(const std::u16string& a, const std::u16string& b);

}  // namespace zelvsc::devinst
