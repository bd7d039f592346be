#pragma once
// Why the driver refuses this process, in words its user can act on.
//
// zelvscd admits root, its own user and the members of its administrators'
// group (--admin-group) and refuses everyone else at connect: the open of
// the control device then fails with ERROR_ACCESS_DENIED
// (CDriverCom::GetOpenError). A client cannot ask the driver which group it
// admits, so the group is read from the command line of the daemon named in
// <device folder>/zelvscd.pid (/proc/PID/cmdline, readable by every user);
// when that cannot be read, the group is the one the Debian package runs the
// daemon with, kDefaultAdminGroup.

#include <optional>
#include <string>

namespace zelvsc::driver {

inline constexpr const char* kDefaultAdminGroup = "zelvsc";

// What the refusal is made of; AccessDeniedFacts() gathers it.
struct AccessDeniedFacts {
    std::string user;                  // this process's user name (or uid)
    std::optional<std::string> group;  // the group the daemon admits; none: it admits no group
    bool listedInGroup = false;        // the group database names user in group
    std::string daemonUser;            // the daemon's user, when it is known
    std::string socketPath;            // the control device's socket
    bool socketUnreachable = false;    // this user may not connect to it at all
};

AccessDeniedFacts GatherAccessDeniedFacts();

// One line that starts with "access denied: ", for example
// "access denied: alice is not a member of group zelvsc".
std::string AccessDeniedText(const AccessDeniedFacts& facts);

// AccessDeniedText(GatherAccessDeniedFacts()).
std::string AccessDeniedReason();

}  // namespace zelvsc::driver
