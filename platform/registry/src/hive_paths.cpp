/*
 * Works out where the machine and user hives live from the state root and the environment, reading
 * the variables again on each call.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "platform/registry.h"

namespace zelvsc {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return value && *value ? std::string(value) : std::string();
}

}  // namespace

std::string MachineHivePath() { return StateRoot() + "/registry/machine.hive"; }

std::string UserHivePath() {
    if (!Env("ZELVSC_ROOT").empty()) return StateRoot() + "/registry/user-" + std::to_string(geteuid()) + ".hive";
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = Env("HOME");
        if (home.empty()) {
            // Without HOME, the effective user's account entry supplies the folder, and "/" is the
            // last resort.
            const passwd* entry = getpwuid(geteuid());
            home = entry && entry->pw_dir ? entry->pw_dir : "/";
        }
        config = home + "/.config";
    }
    return config + "/zelvsc/user.hive";
}

}  // namespace zelvsc
