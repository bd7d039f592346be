#pragma once
// Conversions between UTF-16 and the ANSI code page.
//
// The ANSI code page is Windows-1252 unless the environment variable
// ZELVSC_CODEPAGE names another single-byte code page, by number ("1251",
// "28605") or by iconv name ("CP1251", "ISO-8859-15", "KOI8-R"). A name that
// is unknown or not single-byte is reported once on stderr and Windows-1252 is
// used. iconv supplies the tables.
//
// A character the code page cannot represent becomes '?', the default
// character; a character outside the Basic Multilingual Plane becomes one '?'.
// A byte the code page leaves undefined stands for the code point of the same
// value (as Windows' own table does for 0x81 in Windows-1252), so every byte
// string survives a round trip.

#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace zelvsc {

std::string WideToAnsi(std::u16string_view text);
std::u16string AnsiToWide(std::string_view text);

// The iconv name of the code page in use, e.g. "CP1252".
std::string AnsiCodePageName();

// Switches the process's ANSI code page; false (nothing changed) when the
// name is unknown or not single-byte. For settings and tests.
bool SetAnsiCodePage(const std::string& name);

// Reads ZELVSC_CODEPAGE again (the code page is otherwise chosen once, at
// first use).
void ReloadAnsiCodePage();

}  // namespace zelvsc

// The number of the ANSI code page in use (1252 by default), or 0 when the
// code page was named without a number.
UINT GetACP();
