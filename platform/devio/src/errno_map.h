#pragma once
// errno to Win32 error, in one place for the devio layer.

#include "platform/wintypes.h"

namespace zelvsc::devio {

DWORD Win32ErrorFromErrno(int error);

}  // namespace zelvsc::devio
