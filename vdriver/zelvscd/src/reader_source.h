#pragma once
// Where the daemon's reader list comes from. Readers are numbered 0 to
// count - 1. Called at start and on every SIGHUP.

#include <optional>

namespace zelvsc::daemon {

// readersOption is the value of --readers when it was given. Without it the
// count comes from the virtual reader devices installed for the driver
// (when the device store is available), else 1.
unsigned LoadReaderCount(std::optional<unsigned> readersOption);

}  // namespace zelvsc::daemon
