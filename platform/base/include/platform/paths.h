#pragma once
// Where the system keeps its state. Decided here and nowhere else.
//
// The state root holds the registry hives, the device store and the pcscd
// reader entries; the device folder holds the control device and card
// sockets of zelvscd. The lab and the tests set them through the
// environment; an installed system uses the fixed system paths.
//
//   ZELVSC_ROOT    state root     default /var/lib/zelvsc
//   ZELVSC_DEVDIR  device folder  default $ZELVSC_ROOT/dev when ZELVSC_ROOT
//                                 is set, otherwise /run/zelvsc

#include <string>

namespace zelvsc {

std::string StateRoot();
std::string DeviceDir();

// <DeviceDir>/<name>: the socket behind the device path \\.\<name>.
std::string DeviceSocketPath(const std::string& name);

}  // namespace zelvsc
