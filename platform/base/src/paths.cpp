/*
 * Works out the system's folders from the environment, reading it afresh on every call. A variable
 * set to an empty string counts as unset; with only ZELVSC_ROOT=/tmp/z, DeviceDir gives
 * /tmp/z/dev.
 */
#include "platform/paths.h"

#include <cstdlib>

namespace zelvsc {
namespace {

std::string FromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

}  // namespace

std::string StateRoot() {
    std::string root = FromEnv("ZELVSC_ROOT");
    return root.empty() ? std::string("/var/lib/zelvsc") : root;
}

std::string DeviceDir() {
    std::string dir = FromEnv("ZELVSC_DEVDIR");
    if (!dir.empty()) return dir;
    std::string root = FromEnv("ZELVSC_ROOT");
    return root.empty() ? std::string("/run/zelvsc") : root + "/dev";
}

std::string DeviceSocketPath(const std::string& name) { return DeviceDir() + "/" + name; }

}  // namespace zelvsc
