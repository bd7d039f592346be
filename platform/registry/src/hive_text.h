#pragma once
// The hive file format: UTF-8 text, one key per section, readable with any
// editor and exact for every byte of every value.
//
//   ZELVSC REGISTRY HIVE 1
//   [SOFTWARE\Zelnora\ZelVirtualSmartCard]
//   "Atr"=sz:"3B 8F 80 01"
//   "Count"=dword:00000002
//   "HardwareID"=multi_sz:"ROOT\\ZelnoraVirtualCardReader\0\0"
//   "Odd"=hex(1):41,00,42
//
// Section lines carry the key's full path; characters outside printable
// ASCII, and '%', are written %XXXX (one UTF-16 unit in hex). Quoted texts
// write '\\', '\"', '\0' and \uXXXX for everything outside printable ASCII.
// String types appear as quoted text when their size is even, REG_DWORD and
// REG_QWORD as numbers when their size fits; everything else is hex(T) with
// the type T in hex and the bytes in hex.

#include <string>

#include "hive_model.h"

namespace zelvsc::reg {

std::string WriteHiveText(const Key& root);

// False when the text is not a well-formed hive; root is then unspecified.
bool ReadHiveText(const std::string& text, Key& root);

}  // namespace zelvsc::reg
