#pragma once
// Installs and removes the root-enumerated virtual reader device through the
// device installer. Both operations are silent: they report nothing and
// return nothing a caller uses.

#include "platform/wintypes.h"

class CInstallFunct {
public:
    CInstallFunct() = default;
    virtual ~CInstallFunct();

    // Creates one more virtual reader device from the INF at infPath (its
    // full path) and installs the driver on every virtual reader device.
    void InstallDevice(LPCWSTR infPath);

    // Removes every present device whose first hardware ID is the virtual
    // reader's.
    void RemoveDevices();
};
