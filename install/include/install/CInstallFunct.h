#pragma once
// Installs and removes the root-enumerated virtual reader device through the
// device installer. Both operations are silent: they report nothing. Their
// result says whether they did what was asked, with the thread's last error
// (GetLastError) telling why not.

#include "platform/wintypes.h"

class CInstallFunct {
public:
    CInstallFunct() = default;
    virtual ~CInstallFunct();

    // Creates one more virtual reader device from the INF at infPath (its
    // full path) and installs the driver on every virtual reader device.
    // True when the new device is a virtual reader. Otherwise nothing of it
    // stays: a device that cannot be bound is removed again. The 17th reader
    // is refused (kErrorReaderLimit): pcscd holds at most 16. A reader that
    // was installed but that the system's pcscd will not answer with gives
    // false with kErrorPcscdNotBack; the reader stays.
    bool InstallDevice(LPCWSTR infPath);

    // Removes every present device whose first hardware ID is the virtual
    // reader's. True when each of them was removed; false when the machine
    // hive cannot be read (ERROR_CANTREAD) or a removal failed, and with
    // kErrorPcscdNotBack when the system's pcscd will not come back.
    bool RemoveDevices();
};
