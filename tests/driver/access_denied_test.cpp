// A user the driver refuses: a real zelvscd, a real non-member (nobody), and
// what every client tells that user.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "driver/DriverAccess.h"
#include "vdriver/control_wire.h"
#include "zelvsc_test/TempDir.h"

using namespace zelvsc;

namespace {

// SetUp skips the tests when this uid does not belong to a user called nobody, so the tests may
// rely on both the number and the name.
constexpr uid_t kNobody = 65534;

// Runs fn in a child that has become nobody with gid as its only group; fn's
// text comes back, or "exit N" when the child failed.
std::string AsNobody(gid_t gid, const std::function<std::string()>& fn) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    // The child leaves through _exit on each path, so it never returns into the test runner and
    // does not flush output buffers copied from the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Clearing the extra groups first leaves gid as the only one.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        const std::string text = fn();
        const bool written = ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 101);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child. Waiting first could hang, because a child
    // whose text fills the pipe blocks until someone reads. The end is seen only because the
    // parent has closed its own write end.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The number is the raw wait status, not the exit code. A child that could not change user
    // leaves with 100, which shows here on Linux as "exit 25600" (100 times 256).
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(status);
    return text;
}

// What a client learns from the refused open, as nobody sees it.
std::string RefusalAsSeen() {
    CDriverCom com;
    std::u16string version;
    // Three outcomes stay apart: admitted, refused for another reason (with its error number), and
    // access denied. A wrong outcome therefore shows in the failed comparison.
    if (com.QueryVersion(&version) == DriverOk) return "admitted";
    if (com.GetOpenError() != ERROR_ACCESS_DENIED) return "open error " + std::to_string(com.GetOpenError());
    return driver::AccessDeniedReason();
}

bool NobodyIsListedIn(const char* groupName) {
    const group* entry = ::getgrnam(groupName);
    const passwd* nobody = ::getpwuid(kNobody);
    if (!entry || !nobody) return false;
    // A group entry need not list the users who have it as their primary group, so this is checked
    // apart from the member list.
    if (nobody->pw_gid == entry->gr_gid) return true;
    // The member list ends with a null pointer.
    for (char** member = entry->gr_mem; *member; ++member)
        if (std::string(*member) == nobody->pw_name) return true;
    return false;
}

class Refused : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can take root, the
        // user nobody and the group daemon for granted.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
        const passwd* nobody = ::getpwuid(kNobody);
        if (!nobody || std::string(nobody->pw_name) != "nobody") GTEST_SKIP() << "no user nobody";
        // If nobody were in daemon, the cases that expect a refusal for want of that membership
        // would not hold. A missing group is tested separately, since NobodyIsListedIn gives false
        // for it too.
        if (!::getgrnam("daemon") || NobodyIsListedIn("daemon")) GTEST_SKIP() << "no group daemon without nobody";
        ::setenv("ZELVSC_DEVDIR", m_dir.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("ZELVSC_DEVDIR"); }

    bool Start(const std::vector<std::string>& arguments) { return m_daemon.Start(m_dir.path(), arguments); }

    // Declared before the daemon and so destroyed after it: the folder outlives the process that
    // works in it.
    test::SharedDir m_dir{"zelvsc-refused-"};  // a device folder the user nobody can reach
    test::Daemon m_daemon;
};

TEST_F(Refused, TheReasonNamesTheUserAndTheDaemonsGroup) {
    const std::string socket = m_dir.File(kDriverDeviceName);
    struct Case {
        const char* name;
        std::vector<std::string> daemonArguments;
        gid_t gid;
        // Runs after Start, because the pid file and the socket whose modes it changes exist only
        // then. A null function means no change.
        std::function<void()> before;  // changes the daemon's folder before nobody asks
        std::string reason;
    } cases[] = {
        {"a member of no group the daemon admits",
         {"--admin-group", "daemon"},
         kNobody,
         nullptr,
         "access denied: nobody is not a member of group daemon"},
        {"listed in the group but not in this session",
         {"--admin-group", "nogroup"},
         1,
         nullptr,
         "access denied: nobody is not a member of group nogroup in this session (the membership is newer than the "
         "login: log out and in again, or run newgrp nogroup)"},
        {"a daemon that admits no group",
         {},
         kNobody,
         nullptr,
         "access denied: nobody may not use the driver: zelvscd admits only root (it runs without --admin-group)"},
        {"a pid file the user nobody cannot read: the package's group",
         {"--admin-group", "daemon"},
         kNobody,
         [&] { ::chmod(m_dir.File("zelvscd.pid").c_str(), 0600); },
         std::string("access denied: nobody is not a member of group ") + driver::kDefaultAdminGroup},
        {"a socket the user nobody may not connect to",
         {"--admin-group", "daemon"},
         kNobody,
         [&] { ::chmod(socket.c_str(), 0600); },
         "access denied: nobody may not connect to " + socket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This case needs nobody to be in nogroup by the user database while the child runs with
        // group 1 alone. Elsewhere the expected reason would not apply, so the case is passed
        // over.
        if (c.gid == 1 && !NobodyIsListedIn("nogroup")) continue;  // nobody's own group is another here
        ASSERT_TRUE(Start(c.daemonArguments));
        if (c.before) c.before();
        // An EXPECT, not an ASSERT, so that after a mismatch the daemon is still stopped before
        // the next round starts one in the same folder.
        EXPECT_EQ(AsNobody(c.gid, RefusalAsSeen), c.reason);
        EXPECT_EQ(m_daemon.Stop(), 0);  // exited with status 0
    }
}

// Each client program, run as nobody, says why and fails.
TEST_F(Refused, EveryClientSaysWhy) {
    test::SharedDir shared;  // the build may lie where the user nobody may not go
    const std::string out = shared.File("out");
    // The umask can take bits away from the mode given to mkdir, so chmod sets them afterwards.
    // The shell run as nobody has to create its log files here.
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    ::chmod(out.c_str(), 0777);
    {
        // The trace is well formed, so that the refused driver is what makes the replay fail. The
        // inner block closes the stream, and thereby writes the file out, before a client reads
        // it.
        std::ofstream trace(shared.File("trace.xml"), std::ios::binary);
        trace << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListCmd><DataInfo><CmdId>1</CmdId><DataType>0</DataType>"
                 "<Data>90 00</Data><Description>one</Description></DataInfo></ListCmd>";
    }
    struct Client {
        std::string program;
        std::vector<std::string> arguments;
        int status;
    } clients[] = {
        {shared.CopyProgram(ZELVSC_QUERY_PATH), {}, 1},
        {shared.CopyProgram(ZELVSC_QUERY_PATH), {"--load-card", "0", "3B 02 14 50"}, 1},
        {shared.CopyProgram(ZELVSC_REPLAY_PATH), {shared.File("trace.xml")}, 2},
        {shared.CopyProgram(ZELVSC_RECORD_PATH), {"--through", "Some Real Reader 00 00", "--out", out + "/t.xml"}, 1},
    };
    ASSERT_TRUE(Start({"--admin-group", "daemon"}));
    for (const Client& client : clients) {
        // The file name alone serves twice: for the log file and as the prefix expected in front
        // of the message.
        const std::string name = client.program.substr(client.program.rfind('/') + 1);
        SCOPED_TRACE(name + (client.arguments.empty() ? "" : " " + client.arguments[0]));
        // Both runs of the query program share one log. The shell empties it at each start, so
        // only the last run's words are compared.
        const std::string log = out + "/" + name + ".log";
        const std::string said = AsNobody(kNobody, [&] {
            std::string command = "ZELVSC_ROOT='" + shared.path() + "' '" + client.program + "'";
            // The quotes keep an argument such as "3B 02 14 50" one word for the shell. They would
            // not protect an argument that itself holds a single quote.
            for (const std::string& argument : client.arguments) command += " '" + argument + "'";
            const int status = std::system((command + " 2>'" + log + "' </dev/null >/dev/null").c_str());
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Status and text come back as one string, since AsNobody carries only text. The
            // replay program, for example, must give "2:" followed by its name and the reason.
            return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ":" + text;
        });
        EXPECT_EQ(said, std::to_string(client.status) + ":" + name +
                            ": access denied: nobody is not a member of group daemon\n");
    }
}

}  // namespace
