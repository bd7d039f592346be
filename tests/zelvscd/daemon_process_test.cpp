// The daemon as a process: files, signals, options and who may connect.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>

#include "daemon_harness.h"
#include "zelvsc_test/RunTool.h"
#include "driver/CDriverCom.h"
#include "platform/devio.h"
#include "platform/devio_server.h"
#include "vdriver/control_records.h"

using namespace zelvsc::test;

namespace {

// Runs the real daemon binary in throwaway folders and checks what shows from outside: files, exit
// statuses, stderr, sockets and memory. Tests that need a serving daemon use Daemon, whose Start
// waits until it serves; starts that race or should be refused go through Spawn, and the test
// reaps them. The shared state is the environment: TempDeviceDir sets ZELVSC_DEVDIR, which
// CDriverCom clients rely on as they are given no path, so the folder has to exist before daemon
// and clients. Tests of rights run a client in a forked child and carry its result home in the
// exit code.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Forks and executes the daemon binary with its output sent to /dev/null, and returns the child's
// pid without waiting. The caller has to reap that pid. If execv fails the child leaves with 127,
// so it can't carry on running the tests as a second copy of this process.
pid_t Spawn(const std::vector<std::string>& arguments) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> args{ZELVSCD_TEST_PATH};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // execv wants a null-terminated array of char pointers. These point into the strings of
        // args, so args must not change once raw is filled.
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

// Blocks until the program ends, so it suits only invocations that end by themselves; a daemon
// that starts to serve would hold the test here. Death by a signal gives -1, which no exit code
// can equal.
int RunProgram(const std::vector<std::string>& arguments) {
    int status = 0;
    ::waitpid(Spawn(arguments), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DaemonProcess, WritesItsPidAndRemovesItsFilesOnSigterm) {
    TempDeviceDir dir;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    pid_t pid = daemon.pid();
    std::ifstream pidFile(dir.File("zelvscd.pid"));
    int written = 0;
    pidFile >> written;
    EXPECT_EQ(written, pid);

    // Stop also waits for the process, so the checks below look at the folder after the daemon has
    // ended and can't race with its cleanup.
    int status = daemon.Stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(Exists(dir.File("ZelVirtualSmartCard")));
    EXPECT_FALSE(Exists(dir.File("ZelVirtualSmartCard.card")));
    EXPECT_FALSE(Exists(dir.File("zelvscd.pid")));
}

TEST(DaemonProcess, SigintEndsItCleanlyToo) {
    TempDeviceDir dir;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    ::kill(daemon.pid(), SIGINT);
    // The signal is sent by hand because Stop would send SIGTERM. The pid file's disappearance
    // serves as the sign of the ending, polled for up to 3 s (300 tries of 10 ms); the control
    // socket has to be gone by then as well.
    for (int i = 0; i < 300 && Exists(dir.File("zelvscd.pid")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Exists(dir.File("ZelVirtualSmartCard")));
    EXPECT_FALSE(Exists(dir.File("zelvscd.pid")));
}

TEST(DaemonProcess, ASecondDaemonOnTheSameFolderGivesWay) {
    TempDeviceDir dir;
    Daemon first;
    ASSERT_TRUE(first.Start(dir.path()));
    // The second start must end with status 1 and leave the first daemon untouched: the pid file
    // still names the first, and the first still answers a query.
    EXPECT_EQ(RunProgram({"--device-dir", dir.path()}), 1);
    std::ifstream pidFile(dir.File("zelvscd.pid"));
    int written = 0;
    pidFile >> written;
    EXPECT_EQ(written, first.pid());
    CDriverCom com;
    EXPECT_EQ(com.QueryReaderName(0), u"Zelnora Virtual Card Reader 0");
}

TEST(DaemonProcess, ReplacesAStaleSocketFile) {
    TempDeviceDir dir;
    {
        // The inner scope ends this Daemon object before the next one starts. SIGKILL can't be
        // caught, so the process has no chance to remove its files.
        Daemon daemon;
        ASSERT_TRUE(daemon.Start(dir.path()));
        ::kill(daemon.pid(), SIGKILL);  // leaves its sockets behind
    }
    // Checks the test's own precondition: without a leftover socket file the second start would
    // prove nothing about replacing one.
    ASSERT_TRUE(Exists(dir.File("ZelVirtualSmartCard")));
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    EXPECT_EQ(CDriverCom().QueryReaderName(0), u"Zelnora Virtual Card Reader 0");
}

TEST(DaemonProcess, SighupKeepsServingWithTheCardsItHolds) {
    TempDeviceDir dir;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path(), {"--readers", "3"}));
    // Reader numbers start at 0, so 2 is the last of the three. The two bytes loaded here are the
    // ones the power-up after the reload has to return.
    std::vector<BYTE> load = LoadCardRequest{2, {0x3B, 0x00}}.Build();
    ASSERT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
    ::kill(daemon.pid(), SIGHUP);
    // Nothing visible marks the end of a reload that changes nothing, so the test gives the signal
    // a fixed 50 ms to be handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CDriverCom().QueryReaderName(2), u"Zelnora Virtual Card Reader 2");
    CardClient card;
    ASSERT_TRUE(card.Connect(dir.File(zelvsc::card::kSocketName)));
    ASSERT_TRUE(card.Call(zelvsc::card::kOpHelloCmd, 2));
    auto atr = card.Call(zelvsc::card::kOpPowerUp, 2);
    ASSERT_TRUE(atr);
    EXPECT_EQ(atr->payload, Bytes({0x3B, 0x00}));
}

// Bad options must give status 2, apart from the 1 of a daemon that can't have its folder, and
// exactly one known line on stderr. Both forms, "--name value" and "--name=value", go through the
// same checks, and shortened names such as --ver are refused.
TEST(DaemonProcess, OptionsAreChecked) {
    EXPECT_EQ(RunProgram({"--help"}), 0);
    struct Case {
        std::vector<std::string> args;
        const char* said;  // the line on stderr
    };
    const char* readers = "zelvscd: --readers needs a number from 0 to 16\n";
    // The limits are 2^16 and 2^28. The cases try one above the upper limit (268435457), a value
    // under the lower one, a sign, a suffix, a missing value, and 2^64 + 1, which doesn't fit in
    // 64 bits.
    const char* bytes = "zelvscd: --max-report-bytes needs a number from 65536 to 268435456\n";
    const Case cases[] = {
        {{"--readers", "17"}, readers},
        {{"--readers=17"}, readers},
        {{"--readers", "-1"}, readers},
        {{"--readers=+1"}, readers},
        {{"--readers="}, readers},
        {{"--readers"}, readers},
        {{"--admin-group", "no-such-group-zelvsc"}, "zelvscd: --admin-group needs the name of an existing group\n"},
        {{"--admin-group="}, "zelvscd: --admin-group needs the name of an existing group\n"},
        {{"--device-dir="}, "zelvscd: --device-dir needs a folder\n"},
        {{"--device-dir"}, "zelvscd: --device-dir needs a folder\n"},
        {{"--bogus"}, "zelvscd: unknown option --bogus (see --help)\n"},
        {{"--bogus=1"}, "zelvscd: unknown option --bogus=1 (see --help)\n"},
        {{"--verbose=yes"}, "zelvscd: unknown option --verbose=yes (see --help)\n"},
        {{"--ver"}, "zelvscd: unknown option --ver (see --help)\n"},  // --verbose or --version
        {{"-x"}, "zelvscd: unknown option -x (see --help)\n"},
        {{"-v", "extra"}, "zelvscd: unknown option extra (see --help)\n"},
        {{"--", "--readers=1"}, "zelvscd: unknown option --readers=1 (see --help)\n"},
        {{"--max-report-bytes", "1000"}, bytes},  // below the least
        {{"--max-report-bytes=268435457"}, bytes},
        {{"--max-report-bytes", "-1"}, bytes},
        {{"--max-report-bytes=1k"}, bytes},
        {{"--max-report-bytes=18446744073709551617"}, bytes},
        {{"--max-report-bytes"}, bytes},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{ZELVSCD_TEST_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const zelvsc::test::ToolRun run = zelvsc::test::RunTool(args);
        // The arguments are printed on failure because all cases share these two checks.
        EXPECT_EQ(run.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(run.err, c.said) << testing::PrintToString(c.args);
    }
}

TEST(DaemonProcess, OptionValuesMayFollowAnEqualsSign) {
    TempDeviceDir dir;
    Daemon daemon;
    // 65536 is the least report limit accepted, so this also tests the lower edge from the inside.
    // With three readers, number 2 has a name and number 3 gives an empty one.
    ASSERT_TRUE(daemon.Start(dir.path(), {"--readers=3", "--max-report-bytes=65536", "-v"}));
    EXPECT_EQ(CDriverCom().QueryReaderName(2), u"Zelnora Virtual Card Reader 2");
    EXPECT_EQ(CDriverCom().QueryReaderName(3), u"");
}

// Runs fn in a child that has become the user nobody (with gid as its group)
// and gives its exit code.
int AsNobody(gid_t gid, const std::function<int()>& fn) {
    // The child inherits the environment and copies of the test's objects. It leaves through
    // _exit, which runs no destructors; a normal return would let its copies of TempDeviceDir and
    // Daemon remove the folder and stop the daemon under the parent.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setgroups(0, nullptr);
        // The order matters: groups go first and the user last, because after setuid the process
        // no longer has the right to change its groups. A failed switch gives 100, which no test
        // here expects, so fn never runs with root's rights by mistake.
        if (::setgid(gid) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when the control device was opened, else the last error (capped).
int OpenControl() {
    HANDLE device = CreateFileW(u"\\\\.\\ZelVirtualSmartCard", FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The error travels home as an exit code, of which waitpid reports only 8 bits, so it is cut
    // to 7. ERROR_ACCESS_DENIED is 5 and passes unchanged, while 1167 would arrive as 15.
    if (device == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError() & 0x7F);
    CloseHandle(device);
    return 0;
}

// 0 when the card socket takes a hello, 1 when the daemon closes on us.
int HelloCard(const std::string& path) {
    CardClient card;
    // 2 keeps a socket that can't be reached apart from a daemon that accepts the connection and
    // then turns the peer away. A hello answered with a status other than kCardOk counts as 1 too.
    if (!card.Connect(path)) return 2;
    auto hello = card.Call(zelvsc::card::kOpHelloCmd, 0);
    return hello && hello->header.status == zelvsc::card::kCardOk ? 0 : 1;
}

TEST(DaemonProcess, RefusesPeersWithoutRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    // The folder is opened to 0755 below so that the other user can reach the sockets in it.
    // Otherwise the file system would refuse the connection before the daemon had a say.
    TempDeviceDir dir;
    ::chmod(dir.path().c_str(), 0755);
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    const std::string card = dir.File(zelvsc::card::kSocketName);
    EXPECT_EQ(AsNobody(65534, OpenControl), static_cast<int>(ERROR_ACCESS_DENIED));
    // 1 and not 2 is expected: the connection itself succeeds, and the refusal shows as the daemon
    // closing it.
    EXPECT_EQ(AsNobody(65534, [&] { return HelloCard(card); }), 1);
    EXPECT_EQ(OpenControl(), 0);  // root gets in
}

TEST(DaemonProcess, LogsARefusedPeerOnceWithItsUserAndProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    TempDeviceDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string log = dir.File("stderr.log");
    Daemon daemon;
    // The file applies to the next Start, so it has to be set before the daemon runs.
    daemon.SetStderr(log);
    ASSERT_TRUE(daemon.Start(dir.path()));
    const std::string card = dir.File(zelvsc::card::kSocketName);
    // A client that tries again and again, on both sockets.
    for (int i = 0; i < 5; ++i) {
        // Five rounds on two sockets make ten refused connections, each from a newly forked
        // process. One line in the log therefore means that refusals are gathered by user and not
        // by process.
        EXPECT_EQ(AsNobody(65534, OpenControl), static_cast<int>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(AsNobody(65534, [&] { return HelloCard(card); }), 1);
    }
    EXPECT_EQ(OpenControl(), 0);  // the log has been written by now
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t lines = 0;
    // The searched text stops before the pid, so a line for any of the ten processes would be
    // counted.
    for (std::size_t at = text.find("refused a connection from uid 65534 (pid "); at != std::string::npos;
         at = text.find("refused a connection from uid 65534 (pid ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
}

TEST(DaemonProcess, AdmitsTheAdministratorsGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    // getgrnam returns null when the group doesn't exist, and the daemon would refuse to start
    // with such a name, so the test is skipped.
    group* nogroup = ::getgrnam("nogroup");
    if (!nogroup) GTEST_SKIP() << "no group nogroup";
    TempDeviceDir dir;
    ::chmod(dir.path().c_str(), 0755);
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path(), {"--admin-group", "nogroup"}));
    const std::string card = dir.File(zelvsc::card::kSocketName);
    // The user is still 65534 and its extra groups have been dropped, so the group id given here
    // is all that can earn admission. The last check repeats the call with group 1 and is refused.
    EXPECT_EQ(AsNobody(nogroup->gr_gid, OpenControl), 0);
    EXPECT_EQ(AsNobody(nogroup->gr_gid, [&] { return HelloCard(card); }), 0);
    EXPECT_EQ(AsNobody(1, OpenControl), static_cast<int>(ERROR_ACCESS_DENIED));  // another group
}

}  // namespace

namespace {

// 1 when the daemon welcomed the connection, 0 when it closed it, -1 when
// neither came within the time.
int WelcomeOrClose(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    // POLLIN also reports the end of a connection, so poll wakes for a welcome and for a close
    // alike. The recv below then tells them apart: more than 0 bytes is a welcome, while 0 or an
    // error counts as closed.
    if (::poll(&pfd, 1, 3000) <= 0) return -1;
    std::uint8_t buffer[64];
    return ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0 ? 1 : 0;
}

// A file that is missing or can't be examined counts as empty.
std::size_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

TEST(DaemonProcess, AtItsDescriptorLimitRefusesExtraConnectionsKeepsServingAndRecovers) {
    TempDeviceDir dir;
    const std::string log = dir.File("stderr.log");
    Daemon daemon;
    // Each connection the daemon serves takes a descriptor, so a limit of 32 can't hold the 60
    // attempts made below, and some have to be refused.
    daemon.SetFileLimit(32);
    daemon.SetStderr(log);
    ASSERT_TRUE(daemon.Start(dir.path()));
    CDriverCom held;  // opened before the flood, used during it
    std::u16string version;
    ASSERT_EQ(held.QueryVersion(&version), 0);

    // The descriptors stay open until the recovery part. Closing a peer early would free its place
    // in the daemon, and the limit might not be reached.
    std::vector<int> peers;
    int welcomed = 0, refused = 0, hanging = 0;
    for (int i = 0; i < 60; ++i) {
        int fd = zelvsc::devio::ConnectToSocket(dir.File("ZelVirtualSmartCard"));
        // An attempt that doesn't connect at all enters none of the three tallies; the checks
        // concern only peers that the daemon's socket took.
        if (fd < 0) continue;
        peers.push_back(fd);
        switch (WelcomeOrClose(fd)) {
        case 1: ++welcomed; break;
        case 0: ++refused; break;
        default: ++hanging; break;
        }
    }
    EXPECT_GT(welcomed, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(hanging, 0);                      // every extra peer is told at once
    EXPECT_EQ(held.QueryVersion(&version), 0);  // the others are still served
    // Refusals of one burst are logged once, not per connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(FileSize(log), 1024u);

    // This gives the daemon its descriptors back, but it notices the closes in its own time, hence
    // up to 100 tries 10 ms apart. Each try uses a new CDriverCom, since the handle held from
    // before the flood would prove nothing about new connections.
    for (int fd : peers) ::close(fd);
    bool servedAgain = false;
    for (int i = 0; i < 100 && !servedAgain; ++i) {
        servedAgain = CDriverCom().QueryVersion(&version) == 0;
        if (!servedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(servedAgain);
    std::ifstream text(log);
    std::string all((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("out of file descriptors"), std::string::npos) << all;

    const int status = daemon.Stop();  // SIGTERM is still heard
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Cuts the path at its last slash: "/a/b/zelvscd" gives "/a/b". The install tool and the inf file
// are expected in the same folder as the daemon.
std::string BinDir() {
    std::string path = ZELVSCD_TEST_PATH;
    return path.substr(0, path.rfind('/'));
}

// A file that can't be opened gives an empty string, so callers can poll a log that doesn't exist
// yet.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A state root with `count` virtual reader devices bound to the driver: one
// installed by zelvsc-install, the others copies of its device node.
class InstalledReaders : public ::testing::Test {
protected:
    // Installs one device through the real tool, then keeps the hive's text and that device's
    // section as templates for WriteDevices. ZELVSC_ROOT is set in this process so that the
    // installer and the daemons started later inherit it.
    void SetUp() override {
        m_root = m_dir.File("root");
        ::setenv("ZELVSC_ROOT", m_root.c_str(), 1);
        pid_t pid = ::fork();
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            const std::string tool = BinDir() + "/zelvsc-install", inf = BinDir() + "/ZelVirtReader.inf";
            ::execl(tool.c_str(), tool.c_str(), "install", inf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        m_hive = ReadAll(Hive());
        const std::string head = "[SYSTEM\\CurrentControlSet\\Enum\\ROOT\\SMARTCARDREADER\\0000]";
        const std::size_t start = m_hive.find(head);
        ASSERT_NE(start, std::string::npos) << m_hive;
        // The section is taken to end at a blank line. m_deviceEnd is the offset of that blank
        // line in the untouched text, which is where WriteDevices puts its copies.
        const std::size_t end = m_hive.find("\n\n", start);
        m_device = m_hive.substr(start, end - start);
        m_deviceEnd = end;
    }
    // The root is removed with the fixture's folder, so later tests in this process must not find
    // the variable still pointing there.
    void TearDown() override { ::unsetenv("ZELVSC_ROOT"); }

    std::string Hive() const { return m_root + "/registry/machine.hive"; }

    // Rewrites the machine hive with `count` device nodes.
    void WriteDevices(unsigned count) {
        // Builds on the text saved by SetUp and not on the file, so calls don't add up: 2 and then
        // 3 gives three devices. The loop starts at 1 because node 0000 is already in the text,
        // and a count of 0 also leaves that one.
        std::string copies;
        for (unsigned n = 1; n < count; ++n) {
            char number[8];
            // Four digits keep the width of the "0000" being replaced: 16 becomes "0016".
            std::snprintf(number, sizeof number, "%04u", n);
            std::string copy = m_device;
            // The node's number, in its key and in its driver key's name.
            for (const char* place : {"SMARTCARDREADER\\0000]", "\\\\0000\\0\""}) {
                // The longer pattern makes sure the right zeros are changed, as the section may
                // hold "0000" elsewhere. For number 2, SMARTCARDREADER\0000] becomes
                // SMARTCARDREADER\0002]. A pattern that isn't found is left out silently.
                const std::string from = place;
                std::string to = from;
                to.replace(to.find("0000"), 4, number);
                if (std::size_t at = copy.find(from); at != std::string::npos) copy.replace(at, from.size(), to);
            }
            // The copies go in before the blank line that ends the original section, so each
            // brings its own blank line in front.
            copies += "\n\n" + copy;
        }
        std::string hive = m_hive;
        hive.insert(m_deviceEnd, copies);
        // The stream is a temporary that closes at the end of this statement, so the text is
        // written out before a caller signals the daemon.
        std::ofstream(Hive(), std::ios::trunc) << hive;
    }

    TempDeviceDir m_dir;
    std::string m_root, m_hive, m_device;
    std::size_t m_deviceEnd = 0;
};

TEST_F(InstalledReaders, TheDaemonServesAtMostSixteenWhateverTheRegistryHolds) {
    // Seventeen nodes are numbered 0 to 16, one more than the daemon serves. Start gets an empty
    // list in place of its default "--readers 1", so that the registry decides the readers.
    WriteDevices(17);
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(m_dir.path(), {}));
    CDriverCom com;
    EXPECT_EQ(com.QueryReaderName(15), u"Zelnora Virtual Card Reader 15");
    EXPECT_EQ(com.QueryReaderName(16), u"");
    std::vector<BYTE> load = LoadCardRequest{16, {0x3B, 0x00}}.Build();
    EXPECT_NE(com.LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
    CardClient card;
    ASSERT_TRUE(card.Connect(m_dir.File(zelvsc::card::kSocketName)));
    // The limit has to hold on the card socket as well as on the control device. Here the absent
    // reader is answered with a status, and the connection isn't simply closed.
    auto hello = card.Call(zelvsc::card::kOpHelloCmd, 16);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->header.status, zelvsc::card::kCardNoReader);
}

TEST_F(InstalledReaders, AReloadThatCannotReadTheHiveKeepsTheReadersAndSaysWhy) {
    WriteDevices(2);
    const std::string log = m_dir.File("stderr.log");
    Daemon daemon;
    daemon.SetStderr(log);
    ASSERT_TRUE(daemon.Start(m_dir.path(), {}));
    // A card in the second reader shows whether a failed reload keeps the readers' state and not
    // just their names: its four bytes must come back at power-up after each corruption.
    std::vector<BYTE> load = LoadCardRequest{1, {0x3B, 0x02, 0x14, 0x50}}.Build();
    ASSERT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);

    struct Corruption {
        const char* what;
        std::function<void()> apply;
    } corruptions[] = {
        {"garbage", [&] { std::ofstream(Hive(), std::ios::trunc) << "\x01garbage\xff[[[\n"; }},
        {"no read permission",
         [&] {
             // The garbage case has overwritten the hive, so a good one is written first. Lost
             // permission is then the only reason the reload can fail. Each round ends by
             // restoring mode 0644, without which the next rewrite couldn't open the file.
             WriteDevices(2);
             ::chmod(Hive().c_str(), 0);
         }},
    };
    for (const Corruption& c : corruptions) {
        if (std::string(c.what) == "no read permission" && ::geteuid() == 0) continue;  // root reads anyway
        c.apply();
        // The search for the message starts at this offset, so the line logged for an earlier
        // corruption can't pass for this one's.
        const std::size_t before = ReadAll(log).size();
        ASSERT_EQ(::kill(daemon.pid(), SIGHUP), 0);
        bool logged = false;
        for (int i = 0; i < 200 && !logged; ++i) {
            logged = ReadAll(log).find("not reloaded", before) != std::string::npos;
            if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(logged) << c.what << ": " << ReadAll(log);
        EXPECT_EQ(CDriverCom().QueryReaderName(1), u"Zelnora Virtual Card Reader 1") << c.what;
        CardClient card;
        ASSERT_TRUE(card.Connect(m_dir.File(zelvsc::card::kSocketName)));
        ASSERT_TRUE(card.Call(zelvsc::card::kOpHelloCmd, 1));
        auto atr = card.Call(zelvsc::card::kOpPowerUp, 1);
        ASSERT_TRUE(atr);
        EXPECT_EQ(atr->payload, Bytes({0x3B, 0x02, 0x14, 0x50})) << c.what;
        ::chmod(Hive().c_str(), 0644);
    }

    // A readable hive is taken again.
    WriteDevices(3);
    ASSERT_EQ(::kill(daemon.pid(), SIGHUP), 0);
    bool three = false;
    for (int i = 0; i < 200 && !three; ++i) {
        // Reader 2 didn't exist while the hive held two devices, so its name appearing proves that
        // the third node was read. The wait is bounded at about 2 s.
        three = CDriverCom().QueryReaderName(2) == u"Zelnora Virtual Card Reader 2";
        if (!three) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(three);
}

}  // namespace

namespace {

// Starts that race on one fresh folder, round after round: exactly one
// daemon serves, with both sockets and its pid file, and every other exits 1.
// The race went wrong about once in a hundred rounds, hence so many (about
// 2 s in all).
TEST(DaemonProcess, OfDaemonsStartingAtOnceOnOneFolderExactlyOneServes) {
    constexpr int kRounds = 200, kStarters = 4;
    for (int round = 0; round < kRounds; ++round) {
        // A new folder each round means no leftovers from the last winner, and it moves
        // ZELVSC_DEVDIR along for the queries below.
        TempDeviceDir dir;
        std::vector<pid_t> pids;
        for (int i = 0; i < kStarters; ++i) pids.push_back(Spawn({"--device-dir", dir.path(), "--readers", "1"}));
        // The losers end at once; the winner keeps running.
        std::vector<pid_t> running = pids;
        int losers = 0, badExits = 0;
        // Reaps without blocking until one process is left, for at most about 1.5 s. If two
        // daemons serve, two stay in running; if all give up, it becomes empty. The check for a
        // size of 1 catches both.
        for (int wait = 0; wait < 300 && running.size() > 1; ++wait) {
            for (auto it = running.begin(); it != running.end();) {
                int status = 0;
                // With WNOHANG, waitpid gives 0 for a child that still runs and its pid once it
                // has ended. An ended child leaves the list at once, so it isn't waited for twice.
                if (::waitpid(*it, &status, WNOHANG) == *it) {
                    ++losers;
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) ++badExits;
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
            if (running.size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(running.size(), 1u) << "round " << round;
        EXPECT_EQ(losers, kStarters - 1) << "round " << round;
        EXPECT_EQ(badExits, 0) << "round " << round;
        const pid_t winner = running.front();
        bool serving = false;
        // The last loser may end before the winner has finished starting, so the winner gets up to
        // about 1 s to answer and to write its pid file.
        for (int i = 0; i < 200 && !serving; ++i) {
            std::u16string version;
            serving = CDriverCom().QueryVersion(&version) == 0 && Exists(dir.File("zelvscd.pid"));
            if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(serving) << "round " << round;
        EXPECT_TRUE(Exists(dir.File("ZelVirtualSmartCard.card"))) << "round " << round;
        std::ifstream pidFile(dir.File("zelvscd.pid"));
        int written = 0;
        pidFile >> written;
        EXPECT_EQ(written, winner) << "round " << round;
        ::kill(winner, SIGTERM);
        int status = 0;
        ::waitpid(winner, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        // One bad round settles the matter, so the remaining rounds are not run.
        if (HasFailure()) break;
    }
}

TEST(DaemonProcess, FilesPlantedAsLinksAreReplacedNotFollowed) {
    TempDeviceDir dir;
    TempDeviceDir elsewhere;  // the files a link would turn the daemon against
    // Both the text and the mode 0600 of these files are compared later: the text shows a write or
    // truncation through a link, the mode a chmod through one.
    const std::string victim = elsewhere.File("victim"), other = elsewhere.File("other");
    for (const std::string& path : {victim, other}) {
        std::ofstream(path) << "keep me\n";
        ::chmod(path.c_str(), 0600);
    }
    ASSERT_EQ(::symlink(victim.c_str(), dir.File("zelvscd.pid.new").c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), dir.File("zelvscd.pid").c_str()), 0);
    ::setenv("ZELVSC_DEVDIR", dir.path().c_str(), 1);
    // Creating the second TempDeviceDir moved ZELVSC_DEVDIR to its folder, so the line above sets
    // it back to the one the daemon uses.
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    for (const std::string& path : {victim, other}) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "keep me") << path;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
    }
    struct stat pid {};
    // lstat looks at the name itself. stat would follow a surviving link and report the regular
    // file behind it, and the check would pass wrongly.
    ASSERT_EQ(::lstat(dir.File("zelvscd.pid").c_str(), &pid), 0);
    EXPECT_TRUE(S_ISREG(pid.st_mode));
    std::ifstream pidFile(dir.File("zelvscd.pid"));
    int written = 0;
    pidFile >> written;
    EXPECT_EQ(written, daemon.pid());
    // The sockets are open to anyone (peers are checked by credentials).
    for (const char* name : {"ZelVirtualSmartCard", "ZelVirtualSmartCard.card"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(dir.File(name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode)) << name;
        EXPECT_EQ(info.st_mode & 0777, 0666u) << name;
    }
}

TEST(DaemonProcess, RefusesADeviceFolderOtherUsersCanWriteInto) {
    // Mode and owner decide together. In a sticky folder users can't remove or rename each other's
    // files, which makes 01777 acceptable when the folder is ours. The folder's owner is exempt
    // from that rule, so the same mode under another user is refused.
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;  // (uid_t)-1: ours
        bool serves;
    } cases[] = {
        {"ours, 0755", 0755, static_cast<uid_t>(-1), true},
        {"ours, 0700", 0700, static_cast<uid_t>(-1), true},
        {"ours, sticky and world-writable", 01777, static_cast<uid_t>(-1), true},
        {"world-writable", 0777, static_cast<uid_t>(-1), false},
        {"group-writable", 0775, static_cast<uid_t>(-1), false},
        {"another user's, 0755", 0755, 65534, false},
        {"another user's, sticky and world-writable", 01777, 65534, false},
    };
    for (const Case& c : cases) {
        if (c.owner != static_cast<uid_t>(-1) && ::geteuid() != 0) continue;  // needs root to give it away
        TempDeviceDir dir;
        if (c.owner != static_cast<uid_t>(-1)) {
            ASSERT_EQ(::chown(dir.path().c_str(), c.owner, -1), 0);
        }
        ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
        if (c.serves) {
            Daemon daemon;
            EXPECT_TRUE(daemon.Start(dir.path())) << c.what;
            EXPECT_EQ(CDriverCom().QueryReaderName(0), u"Zelnora Virtual Card Reader 0") << c.what;
        } else {
            // Spawn with a bounded wait of about 3 s is used instead of RunProgram, which would
            // block for good if the daemon served the folder.
            const pid_t pid = Spawn({"--device-dir", dir.path()});
            int status = 0;
            for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // If the loop has already reaped the child, this call gives -1 and status keeps the
            // exit found there. 0 means it still runs; it is then killed, and a death by signal
            // fails the check on WIFEXITED below.
            if (::waitpid(pid, &status, WNOHANG) == 0) {  // it serves the folder after all
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what;
            std::error_code ignored;
            // is_empty gives false on an error, so a folder that can't be read fails the check
            // too.
            EXPECT_TRUE(std::filesystem::is_empty(dir.path(), ignored)) << c.what;  // touched nothing
        }
    }
}

}  // namespace

namespace {

// Reads the resident size from /proc, where it stands in kB: "VmRSS:   5120 kB" gives 5242880.
// stoul skips the leading spaces and stops at the unit. A process that is gone gives 0.
std::size_t ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// The release of memory counts what a record costs, not its data bytes: a
// queue of a million 3-byte records (the entry limit) gives its memory back
// when StopMonitor drops it, as a run's reports do once read.
TEST(DaemonProcess, MemoryOfDroppedRecordsComesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory for itself";
#endif
    TempDeviceDir dir;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    const std::size_t idle = ResidentBytes(daemon.pid());
    CDriverCom com;
    std::vector<DriverCommandRecord> batch;
    // 16 batches of 65536 make 1048576 records. Their data comes to only 3 MiB, while the check
    // below expects growth of over 50 MiB, about 50 bytes a record, so nearly all the memory is
    // the cost of keeping records.
    for (DWORD id = 0; id < 65536; ++id) batch.push_back(DriverCommandRecord{0, id, {0x01, 0x90, 0x00}});
    for (int round = 0; round < 16; ++round) ASSERT_EQ(com.InsertCommands(batch), 0) << round;
    const std::size_t full = ResidentBytes(daemon.pid());
    ASSERT_EQ(com.StopMonitor(), 0);
    ASSERT_EQ(com.QueryReaderName(0), u"Zelnora Virtual Card Reader 0");  // the stop has been served
    const std::size_t dropped = ResidentBytes(daemon.pid());
    // Without this check the next one could pass for the wrong reason, with a queue that never
    // grew. The 8 MiB allowed after the drop leaves room for what the allocator and the daemon
    // keep.
    EXPECT_GT(full, idle + (50u << 20));
    EXPECT_LT(dropped, idle + (8u << 20)) << "idle " << idle << ", full " << full;
}

}  // namespace
