#include "reader_source.h"

#include <sys/stat.h>

#include "platform/devinst.h"
#include "platform/registry.h"

namespace zelvsc::daemon {

unsigned LoadReaderCount(std::optional<unsigned> readersOption) {
    if (readersOption) return *readersOption;
    // No machine hive yet means no device store: keep the single default reader.
    struct stat st;
    if (stat(MachineHivePath().c_str(), &st) != 0) return 1;
    return static_cast<unsigned>(ListVirtualReaderDevices().size());
}

}  // namespace zelvsc::daemon
