#pragma once
// Where the daemon's reader list comes from. Readers are numbered 0 to
// count - 1. Called at start and on every SIGHUP.

#include <optional>
#include <string>

namespace zelvsc::daemon {

// readersOption is the value of --readers when it was given. Without it the
// count comes from the virtual reader devices installed for the driver
// (when the device store is available), else 1; never more than pcscd
// holds (kMaxReaders). Nothing, with the reason in why, when the device
// store cannot be read (a corrupt or unreadable machine hive).
std::optional<unsigned> LoadReaderCount(std::optional<unsigned> readersOption, std::string* why = nullptr);

}  // namespace zelvsc::daemon
