#pragma once
// The settings key of the card and reader dialogs,
// HKEY_LOCAL_MACHINE\SOFTWARE\Zelnora\ZelVirtualSmartCard, and its text
// values in their stored form: the UTF-16 characters without a NUL, two bytes
// a character, an empty text as a value of size 0.

#include <optional>
#include <string>

#include "platform/registry.h"

namespace zelvsc::ui {

// Opens the key with full access, creating it when it is missing. An empty
// key object when that fails (for example without rights on the hive).
RegKey OpenDialogSettingsKey();

// The text of a value, read through a buffer of 520 bytes whatever its type:
// the returned data up to its returned length or a NUL within it. Nothing
// when the query fails, the value is missing or does not fit the buffer.
std::optional<std::u16string> QuerySettingText(HKEY key, const char16_t* name);

// Stores text as a REG_SZ in the stored form above; failures are not reported.
void StoreSettingText(HKEY key, const char16_t* name, const std::u16string& text);

}  // namespace zelvsc::ui
