#include "reader_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "options.h"
#include "platform/devinst.h"
#include "platform/registry.h"

namespace zelvsc::daemon {

std::optional<unsigned> LoadReaderCount(std::optional<unsigned> readersOption, std::string* why) {
    if (readersOption) return *readersOption;
    // No machine hive yet means no device store: keep the single default reader.
    const std::string hive = MachineHivePath();
    struct stat st;
    if (stat(hive.c_str(), &st) != 0) {
        if (errno == ENOENT) return 1;
        if (why) *why = hive + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The device list reads as empty when the hive cannot be read; that must
    // not pass for "no devices".
    // (The probe's key is closed at the end of the statement.)
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ, RegKey().Put());
    if (opened != ERROR_SUCCESS && opened != ERROR_FILE_NOT_FOUND) {
        if (why)
            *why = hive + (opened == ERROR_CANTREAD ? ": cannot be parsed" : ": cannot be read") + " (error " +
                   std::to_string(opened) + ")";
        return std::nullopt;
    }
    // pcscd holds at most kMaxReaders readers: a device beyond them would be
    // served here and listed by the manager, yet no PC/SC client could see it.
    return static_cast<unsigned>(std::min<std::size_t>(ListVirtualReaderDevices().size(), kMaxReaders));
}

}  // namespace zelvsc::daemon
