#pragma once
// Text conversions between the system's UTF-16 and pcsc-lite's UTF-8.

#include <string>

#include "platform/pcsc.h"

namespace zelvsc::pcsc {

// False for a text that has a NUL or a lone surrogate.
bool ToUtf8(const std::u16string& text, std::string* out);
// Invalid bytes become U+FFFD.
std::u16string FromUtf8(const std::string& text);

}  // namespace zelvsc::pcsc
