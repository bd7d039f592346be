/*
 * Works out why a user was refused by the driver's device socket and puts it into one sentence.
 * GatherAccessDeniedFacts does all the system queries: the effective user, write access to the
 * socket, the running daemon's command line and owner under /proc, and the group database.
 * AccessDeniedText then only formats those facts, so it can run on facts filled in by hand. The
 * admin group ties the two together: a missing one means that the daemon was found running without
 * the option.
 */
#include "driver/DriverAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "vdriver/control_wire.h"

namespace zelvsc::driver {
namespace {

// At most this much of a /proc file or the pid file is read.
constexpr std::size_t kMaxRead = 64 * 1024;

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Files in /proc report a size of 0, so this reads into a full buffer and trims it to the
    // bytes received. Hitting the end early is the normal case, not a failure.
    std::string text(kMaxRead, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// A uid without an account entry comes back as its digits, such as "1000".
std::string UserName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
    return std::to_string(uid);
}

// The pid of the daemon that serves the device folder, when its pid file
// names a live zelvscd.
std::optional<pid_t> DaemonPid() {
    std::optional<std::string> text = ReadSmallFile(DeviceSocketPath("zelvscd.pid"));
    if (!text) return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would reject
    // a good pid.
    errno = 0;
    const long pid = std::strtol(text->c_str(), &end, 10);
    if (errno || end == text->c_str() || pid <= 0 || (*end != '\n' && *end != '\0')) return std::nullopt;
    // A pid file can outlive its process and the number can be reused, so the process name must
    // match too. The kernel ends comm with a newline.
    std::optional<std::string> comm = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm");
    if (!comm || *comm != "zelvscd\n") return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The value of --admin-group on a command line (NUL-separated arguments),
// given as "--admin-group NAME" or "--admin-group=NAME"; the last one counts.
std::optional<std::string> AdminGroupOf(const std::string& cmdline) {
    // These views point into cmdline; the result is copied out as a string.
    std::vector<std::string_view> args;
    for (std::size_t at = 0; at < cmdline.size();) {
        // The last argument may lack its NUL; find then gives npos, which min cuts to the end of
        // the text.
        const std::size_t end = std::min(cmdline.find('\0', at), cmdline.size());
        args.emplace_back(cmdline.data() + at, end - at);
        at = end + 1;
    }
    constexpr std::string_view kOption = "--admin-group";
    std::optional<std::string> group;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--") break;
        // Taking the name advances i, so it is not examined as an option itself. A trailing option
        // without a name, or "--admin-group=" with nothing after it, leaves the earlier value.
        if (args[i] == kOption && i + 1 < args.size()) group = std::string(args[++i]);
        else if (args[i].size() > kOption.size() + 1 && args[i].substr(0, kOption.size()) == kOption &&
                 args[i][kOption.size()] == '=')
            group = std::string(args[i].substr(kOption.size() + 1));
    }
    return group;
}

// Asks the group database, not the running process's credentials, so it also sees a membership
// added after login.
bool ListedInGroup(const std::string& user, const std::string& groupName) {
    const struct group* entry = ::getgrnam(groupName.c_str());
    if (!entry) return false;
    // A user's primary group usually does not list them in gr_mem, so its gid is compared
    // separately.
    if (const passwd* account = ::getpwnam(user.c_str()); account && account->pw_gid == entry->gr_gid) return true;
    for (char** member = entry->gr_mem; member && *member; ++member)
        if (user == *member) return true;
    return false;
}

}  // namespace

AccessDeniedFacts GatherAccessDeniedFacts() {
    AccessDeniedFacts facts;
    facts.user = UserName(::geteuid());
    facts.socketPath = DeviceSocketPath(kDriverDeviceName);
    // connect() needs write permission on the socket and search permission
    // on its folders; without them no group membership helps.
    facts.socketUnreachable = ::faccessat(AT_FDCWD, facts.socketPath.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
    // Stays in place when no live daemon is found or its command line cannot be read.
    facts.group = kDefaultAdminGroup;
    if (std::optional<pid_t> pid = DaemonPid()) {
        const std::string proc = "/proc/" + std::to_string(*pid);
        // An empty command line is a daemon that is ending: nothing to learn.
        if (std::optional<std::string> cmdline = ReadSmallFile(proc + "/cmdline"); cmdline && !cmdline->empty()) {
            facts.group = AdminGroupOf(*cmdline);
            struct stat owner {};
            if (::stat(proc.c_str(), &owner) == 0) facts.daemonUser = UserName(owner.st_uid);
        }
    }
    if (facts.group) facts.listedInGroup = ListedInGroup(facts.user, *facts.group);
    return facts;
}

std::string AccessDeniedText(const AccessDeniedFacts& facts) {
    std::string text = "access denied: " + facts.user;
    // Tested first, since group membership is beside the point when the socket cannot be reached.
    if (facts.socketUnreachable) return text + " may not connect to " + facts.socketPath;
    if (!facts.group) {
        text += " may not use the driver: zelvscd admits only root";
        if (!facts.daemonUser.empty() && facts.daemonUser != "root") text += " and " + facts.daemonUser;
        return text + " (it runs without --admin-group)";
    }
    text += " is not a member of group " + *facts.group;
    if (facts.listedInGroup)
        text += " in this session (the membership is newer than the login: log out and in again, or run newgrp " +
                *facts.group + ")";
    return text;
}

std::string AccessDeniedReason() { return AccessDeniedText(GatherAccessDeniedFacts()); }

}  // namespace zelvsc::driver
