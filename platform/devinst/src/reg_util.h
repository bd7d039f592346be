#pragma once
// Small typed helpers over the registry layer for the installer's keys.

#include <string>
#include <vector>

#include "platform/registry.h"

namespace zelvsc::devinst {

inline const char16_t kEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum";
inline const char16_t kClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class";
inline const char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";
inline const char16_t kPackagesKey[] = u"SYSTEM\\DriverDatabase\\DriverPackages";

std::u16string EnumPath(const std::u16string& instanceId);

// Text values are stored with their NUL, as SetupAPI stores them; reading
// drops trailing NULs.
bool ReadText(HKEY key, const char16_t* name, std::u16string& out);
bool ReadMultiText(HKEY key, const char16_t* name, std::vector<std::u16string>& out);
bool ReadDword(HKEY key, const char16_t* name, DWORD& out);
LONG WriteText(HKEY key, const char16_t* name, const std::u16string& text);
LONG WriteDword(HKEY key, const char16_t* name, DWORD value);

std::vector<std::u16string> SubKeyNames(HKEY key);

// Opens below HKEY_LOCAL_MACHINE.
LONG OpenMachineKey(const std::u16string& path, REGSAM access, RegKey& key);
LONG CreateMachineKey(const std::u16string& path, RegKey& key, DWORD* disposition = nullptr);

}  // namespace zelvsc::devinst
