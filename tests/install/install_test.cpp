/*
 * Checks device installation and removal from end to end, by calling CInstallFunct in this process
 * and by running the install program, and the manager where it is built, as children. Results are
 * read back from three places that have to agree: the device nodes SetupDi enumerates, the readers
 * ListVirtualReaderDevices reports, and the entries in pcscd/reader.conf below m_root. A node that
 * shows up in the first but not in the second is the leftover of an unfinished install. Later
 * tests produce such leftovers by killing installs, and also run installs in parallel, against a
 * broken hive and without root rights.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "devinst_fixture.h"
#include "driver/CDriverCom.h"
#include "install/CInstallFunct.h"
#include "platform/registry.h"

namespace zelvsc::test {
namespace {

// The manager's /Register switches are checked where the manager is built
// (ZELVSC_BUILD_UI); without it the installer's own checks still run.
#ifdef ZELVSC_MANAGER_PATH
constexpr const char* kManagerPath = ZELVSC_MANAGER_PATH;
#else
constexpr const char* kManagerPath = nullptr;
#endif

// DIGCF_PRESENT restricts the set to devices marked present; AllNodes below asks without that
// flag.
std::vector<std::u16string> PresentDevices() {
    std::vector<std::u16string> ids;
    DevInfoSet set(SetupDiGetClassDevsW(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, DIGCF_PRESENT));
    SP_DEVINFO_DATA data{};
    // SetupAPI checks cbSize, so it has to be set before the first enumeration call.
    data.cbSize = sizeof data;
    // Any FALSE ends the loop, so an error reads the same as the end of the list.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.Get(), i, &data); ++i) {
        WCHAR id[260];
        if (SetupDiGetDeviceInstanceIdW(set.Get(), &data, id, 260, nullptr)) ids.push_back(id);
    }
    return ids;
}

// Polls the daemon until reader `index` has the expected name.
bool ReaderNameBecomes(DWORD index, const std::u16string& expected) {
    // 300 rounds with 10 ms pauses give the daemon about 3 s. Each round opens a new CDriverCom,
    // so one failed attempt does not affect the next. An empty expected name waits for a reader to
    // disappear.
    for (int i = 0; i < 300; ++i) {
        CDriverCom driver;
        if (driver.QueryReaderName(index) == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs a program and gives its exit status, or -1 when a signal ended it. args[0] must be a path,
// because execv does not search PATH; 127 means that the program could not be started.
int RunTool(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers the child copied from the test process,
        // which would otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstallTest : public DevinstTest {
protected:
    void TearDown() override {
        // The check matters because kill with a pid of -1 signals every process the caller may
        // reach. The daemon is stopped and reaped before the base class tears down, since its
        // folder lies below m_root.
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            waitpid(m_daemon, nullptr, 0);
        }
        DevinstTest::TearDown();
    }

    void StartDaemon() {
        std::string devDir = m_root + "/dev";
        std::filesystem::create_directories(devDir);
        // Set before the fork, so that the daemon and the clients in this process, and programs
        // started later, share one device folder.
        setenv("ZELVSC_DEVDIR", devDir.c_str(), 1);
        m_daemon = fork();
        if (m_daemon == 0) {
            execl(ZELVSCD_PATH, ZELVSCD_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        // Waits up to about 3 s for the pid file. The check after it relies on the device entry
        // being there by the time the pid file is.
        for (int i = 0; i < 300 && !std::filesystem::exists(devDir + "/zelvscd.pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(devDir + "/ZelVirtualSmartCard"));
    }

    // Stays -1 in tests that start no daemon, which tells TearDown that there is nothing to stop.
    pid_t m_daemon = -1;
};

TEST_F(InstallTest, InstallTwiceGivesTwoReadersThatTheDaemonServesAndOneRemovalTakesAll) {
    StartDaemon();
    CInstallFunct installer;
    // One install goes through the class and the next through the program, so both ways have to
    // draw from the same numbering: 0000, then 0001.
    installer.InstallDevice(Wide(m_inf).c_str());
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "install", m_inf}), 0);
    EXPECT_EQ(PresentDevices(),
              (std::vector<std::u16string>{u"ROOT\\SMARTCARDREADER\\0000", u"ROOT\\SMARTCARDREADER\\0001"}));
    // The running daemon notices new readers in its own time, so the newest one is polled for.
    // Once reader 1 has its name, reader 0 and the unused index 2 can be asked just once.
    EXPECT_TRUE(ReaderNameBecomes(1, u"Zelnora Virtual Card Reader 1"));
    EXPECT_EQ(CDriverCom().QueryReaderName(0), u"Zelnora Virtual Card Reader 0");
    EXPECT_EQ(CDriverCom().QueryReaderName(2), u"");
    EXPECT_NE(ReadAll(m_root + "/pcscd/reader.conf").find("DEVICENAME zelvsc:1\n"), std::string::npos);

    installer.RemoveDevices();
    EXPECT_TRUE(PresentDevices().empty());
    // Polled again, because the daemon also needs a moment to drop its readers after the removal.
    EXPECT_TRUE(ReaderNameBecomes(0, u""));
    EXPECT_EQ(ReadAll(m_root + "/pcscd/reader.conf"), "");
    // Removing when nothing is installed counts as success. An install without an INF path gives
    // 2, which keeps wrong usage apart from the 1 of a failed install.
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "remove"}), 0);
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "install"}), 2);
}

TEST_F(InstallTest, RemovalTakesOnlyPresentDevicesWhoseFirstIdIsTheVirtualReaders) {
    // A literal would be cut at its first NUL when turned into a string, so the separators are
    // added as a one-character string. Each ID ends in one NUL and the list in a further one.
    const std::u16string nul(1, u'\0');
    // The reader's ID comes first, so size alone decides this case. It takes 30 units with its NUL
    // and each padding entry 11; the loop stops after 370 entries at 4100 units, and the final NUL
    // makes 4101 units, or 8202 bytes, just over 8192.
    std::u16string large = u"ROOT\\ZelnoraVirtualCardReader" + nul;
    while (large.size() * 2 <= 8192) large += u"PADDING\\ID" + nul;
    large += nul;
    struct Case {
        const char* what;
        std::u16string ids;
        bool present;
        bool removed;
    };
    // The first ID has to match exactly: another case, a longer name or a match in second place
    // leaves the device alone, while further IDs after a matching first one do no harm.
    const std::vector<Case> cases = {
        {"the reader's ID alone", kReaderIds, true, true},
        {"the ID only second", u"OTHER\\Device" + nul + u"ROOT\\ZelnoraVirtualCardReader" + nul + nul, true, false},
        {"the ID in another case", u"root\\ZELNORAvirtualcardreader" + nul + nul, true, false},
        {"a longer ID", u"ROOT\\ZelnoraVirtualCardReader2" + nul + nul, true, false},
        {"not present", kReaderIds, false, false},
        {"a list over 8192 bytes", large, true, false},
        {"the reader's ID, then another", u"ROOT\\ZelnoraVirtualCardReader" + nul + u"X" + nul + nul, true, true},
    };
    std::vector<std::u16string> ids;
    for (const auto& c : cases) ids.push_back(AddDevice(c.ids, c.present));

    CInstallFunct().RemoveDevices();
    for (size_t i = 0; i < cases.size(); ++i) {
        RegKey key;
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (u"SYSTEM\\CurrentControlSet\\Enum\\" + ids[i]).c_str(), 0,
                                KEY_READ, key.Put());
        // Only a missing key counts as removed. Any other result, including a different error,
        // counts as a device that stayed.
        EXPECT_EQ(rc == ERROR_FILE_NOT_FOUND, cases[i].removed) << cases[i].what;
    }
}

TEST_F(InstallTest, InfPathThatNamesNoReadableInfChangesNothing) {
    std::filesystem::create_directories(m_infDir + "/folder.inf");
    WriteAll(m_infDir + "/garbage.inf", "\x01\x02 this is no INF\n");
    WriteAll(m_infDir + "/noclass.inf", "[Version]\nSignature=\"$Windows NT$\"\n");
    // Taken after the bad INF files are written, so that they belong to the expected state and
    // only changes made by the installs show up.
    auto before = Snapshot(m_top);
    CInstallFunct installer;
    for (const std::string& path : {m_infDir + "/missing.inf", m_infDir + "/folder.inf", m_infDir + "/garbage.inf",
                                    m_infDir + "/noclass.inf", std::string()})
        installer.InstallDevice(Wide(path).c_str());
    // A null path has to be turned down as quietly as the empty one in the list above.
    installer.InstallDevice(nullptr);
    EXPECT_EQ(Snapshot(m_top), before);
    // Stricter than the snapshot alone: a refused path may not even create the state folders below
    // m_root.
    EXPECT_TRUE(std::filesystem::is_empty(m_root));
}

// Every device node below Enum\ROOT\SMARTCARDREADER, present or not.
std::vector<std::u16string> AllNodes() {
    std::vector<std::u16string> ids;
    // With no flags the set also holds devices that are not present, which is what makes the nodes
    // of unfinished installs visible.
    DevInfoSet set(SetupDiGetClassDevsW(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, 0));
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.Get(), i, &data); ++i) {
        WCHAR id[260];
        if (SetupDiGetDeviceInstanceIdW(set.Get(), &data, id, 260, nullptr)) ids.push_back(id);
    }
    return ids;
}

// The instance IDs a gapless numbering from zero must give: Numbered(2) is
// ROOT\SMARTCARDREADER\0000 and 0001. Comparing against it checks count, numbers and order at
// once.
std::vector<std::u16string> Numbered(size_t count) {
    std::vector<std::u16string> ids;
    for (size_t i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "ROOT\\SMARTCARDREADER\\%04zu", i);
        ids.push_back(Wide(name));
    }
    return ids;
}

// What the installer itself regards as readers. Tests compare this with AllNodes, and the two
// differ while a half-made node is around.
std::vector<std::u16string> ReaderIds() {
    std::vector<std::u16string> ids;
    for (const auto& reader : ListVirtualReaderDevices()) ids.push_back(reader.instanceId);
    return ids;
}

struct ToolRun {
    // Stays -1 for a program that did not exit by itself, as in RunTool.
    int status = -1;
    std::string err;
};

// Runs a program in folder cwd and collects its stderr (and stdout).
ToolRun RunCaptured(const std::vector<std::string>& args, const std::string& cwd = "/") {
    // A file takes output of any length without a reader on the other end, so waiting for the
    // child cannot block on a full pipe. mkstemp writes the final name into this array, so it must
    // be writable.
    char path[] = "/tmp/zelvsc-install-out-XXXXXX";
    int out = mkstemp(path);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        // 126 keeps a failed change of folder apart from the 127 of a failed start. The folder
        // matters to the manager, which is given no INF path here.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Lets a Qt program start on a machine without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    // Read only after waitpid, when the program has finished writing, and before the file is
    // unlinked.
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(path)};
    unlink(path);
    return run;
}

// Counts the readers in a reader.conf by their FRIENDLYNAME keys; an empty file gives 0.
size_t Entries(const std::string& conf) {
    size_t n = 0;
    for (size_t at = conf.find("FRIENDLYNAME"); at != std::string::npos; at = conf.find("FRIENDLYNAME", at + 1)) ++n;
    return n;
}

TEST_F(InstallTest, AnInstallThatCannotBindLeavesNothingAndFailsLoudlyOrSilently) {
    ASSERT_TRUE(CInstallFunct().InstallDevice(Wide(m_inf).c_str()));
    // The state after one good install, against which the failed ones below are compared.
    std::string conf = ReadAll(m_root + "/pcscd/reader.conf");

    // Binding fails: the daemon the INF names is not beside it.
    std::filesystem::rename(m_infDir + "/zelvscd", m_top + "/zelvscd");
    EXPECT_FALSE(CInstallFunct().InstallDevice(Wide(m_inf).c_str()));
    // Read straight after the failed install, because a later call may replace the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ToolRun tool = RunCaptured({ZELVSC_INSTALL_PATH, "install", m_inf});
    EXPECT_EQ(tool.status, 1);
    EXPECT_NE(tool.err.find("zelvsc-install: cannot read " + m_inf), std::string::npos) << tool.err;
    if (kManagerPath) {
        ToolRun manager = RunCaptured({kManagerPath, "/Register"}, m_infDir);
        EXPECT_EQ(manager.status, 1);
        // Looks for the product's own text rather than for empty output, since the Qt libraries
        // may print something themselves.
        EXPECT_EQ(manager.err.find("Zel"), std::string::npos) << "the switch says nothing: " << manager.err;
        // No INF in the folder at all.
        EXPECT_EQ(RunCaptured({kManagerPath, "/Register"}, m_top).status, 1);
    }
    EXPECT_EQ(RunCaptured({ZELVSC_INSTALL_PATH, "install", m_top + "/ZelVirtReader.inf"}).status, 1);

    // Several installs have failed by now through different programs, yet only the node of the
    // first good one may exist.
    EXPECT_EQ(AllNodes(), Numbered(1)) << "no node of a failed install stays";
    EXPECT_EQ(ReadAll(m_root + "/pcscd/reader.conf"), conf);

    // The next install that works adds exactly one reader, with the next number.
    std::filesystem::rename(m_top + "/zelvscd", m_infDir + "/zelvscd");
    if (kManagerPath) {
        EXPECT_EQ(RunCaptured({kManagerPath, "/Register"}, m_infDir).status, 0);
    } else {
        EXPECT_EQ(RunCaptured({ZELVSC_INSTALL_PATH, "install", m_inf}).status, 0);
    }
    // The new reader gets 0001, so the failed attempts used up no number.
    EXPECT_EQ(ReaderIds(), Numbered(2));
    EXPECT_EQ(AllNodes(), Numbered(2));
}

TEST_F(InstallTest, TheSeventeenthReaderIsRefused) {
    // Fifteen installs here and one by the program fill the limit of 16; the next has to be
    // refused by the program, the manager and the class alike.
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(CInstallFunct().InstallDevice(Wide(m_inf).c_str()));
    EXPECT_EQ(RunCaptured({ZELVSC_INSTALL_PATH, "install", m_inf}).status, 0) << "the 16th is fine";
    ToolRun tool = RunCaptured({ZELVSC_INSTALL_PATH, "install", m_inf});
    EXPECT_EQ(tool.status, 1);
    EXPECT_NE(tool.err.find("zelvsc-install: 16 virtual readers are installed, the most pcscd can hold"),
              std::string::npos)
        << tool.err;
    if (kManagerPath) {
        // Uses a different spelling of the register switch, with a dash and in capitals, and again
        // expects only the exit status to tell of the failure.
        ToolRun manager = RunCaptured({kManagerPath, "-REGSERVER"}, m_infDir);
        EXPECT_EQ(manager.status, 1);
        EXPECT_EQ(manager.err.find("16"), std::string::npos) << manager.err;
    }
    EXPECT_FALSE(CInstallFunct().InstallDevice(Wide(m_inf).c_str()));
    EXPECT_EQ(GetLastError(), kErrorReaderLimit);
    EXPECT_EQ(AllNodes(), Numbered(16));
    EXPECT_EQ(Entries(ReadAll(m_root + "/pcscd/reader.conf")), 16u);

    // A 17th device that got there by another road is not handed to pcscd.
    AddDevice(kReaderIds);
    // Binding the driver directly goes around the limit that InstallDevice checks. The device then
    // counts as the 17th reader, but reader.conf stays at 16 entries; as names count from 0, the
    // extra one would have been "Reader 16".
    std::u16string id = u"ROOT\\ZelnoraVirtualCardReader";
    BOOL reboot = FALSE;
    ASSERT_TRUE(
        UpdateDriverForPlugAndPlayDevicesW(nullptr, id.c_str(), Wide(m_inf).c_str(), INSTALLFLAG_FORCE, &reboot));
    EXPECT_EQ(ReaderIds().size(), 17u);
    std::string conf = ReadAll(m_root + "/pcscd/reader.conf");
    EXPECT_EQ(Entries(conf), 16u);
    EXPECT_EQ(conf.find("Reader 16"), std::string::npos);

    // Removal is not bound by the limit and has to take all 17.
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "remove"}), 0);
    EXPECT_TRUE(AllNodes().empty());
}

TEST_F(InstallTest, RemoveOnAnUnreadableMachineHiveFails) {
    // A good install first, so that there is a real hive to replace with garbage.
    ASSERT_TRUE(CInstallFunct().InstallDevice(Wide(m_inf).c_str()));
    const std::string hive = MachineHivePath();
    const std::string garbage = "\x01\x02 not a hive [[[\n\xff\xfe";
    WriteAll(hive, garbage);
    ToolRun tool = RunCaptured({ZELVSC_INSTALL_PATH, "remove"});
    EXPECT_EQ(tool.status, 1);
    EXPECT_NE(tool.err.find("not a valid hive"), std::string::npos) << tool.err;
    if (kManagerPath) {
        EXPECT_EQ(RunCaptured({kManagerPath, "/Unregister"}, m_infDir).status, 1);
    }
    EXPECT_FALSE(CInstallFunct().RemoveDevices());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANTREAD));
    EXPECT_EQ(RunCaptured({ZELVSC_INSTALL_PATH, "install", m_inf}).status, 1);
    // Compared byte for byte after the removals and the install have all failed, so none of them
    // may have replaced the file with a fresh, empty hive.
    EXPECT_EQ(ReadAll(hive), garbage) << "an unreadable hive is never overwritten";
}

TEST_F(InstallTest, RemoveWithoutTheRightToWriteFailsAndSaysWhy) {
    ASSERT_TRUE(CInstallFunct().InstallDevice(Wide(m_inf).c_str()));
    // The user nobody must be able to enter these folders. Otherwise reading would fail already,
    // and the test would not reach the refusal to write.
    chmod(m_top.c_str(), 0755);
    chmod(m_root.c_str(), 0755);
    SharedDir shared;  // the build may lie where the user nobody may not go
    const std::string installer = shared.CopyProgram(ZELVSC_INSTALL_PATH);
    pid_t child = fork();
    if (child == 0) {
        // Rights of nobody: reading the registry works, writing does not.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        ToolRun tool = RunCaptured({installer, "remove"});
        bool said = tool.err.find("installing and removing need root") != std::string::npos;
        ToolRun install = RunCaptured({installer, "install", m_inf});
        // A failed EXPECT in the forked child would not reach the parent's results, so the outcome
        // travels in the exit status.
        _exit(tool.status == 1 && said && install.status == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReaderIds(), Numbered(1));
}

// Runs `count` installs at once; the number that succeeded.
int ConcurrentInstalls(const std::string& inf, int count) {
    // All children are started before the first is waited for, so that the installs really
    // overlap.
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child == 0) {
            execl(ZELVSC_INSTALL_PATH, ZELVSC_INSTALL_PATH, "install", inf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(child);
    }
    int succeeded = 0;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return succeeded;
}

TEST_F(InstallTest, ConcurrentInstallsNeitherSweepEachOtherNorPassSixteen) {
    // An install clears away half-made nodes, so without waiting for each other, eight at once
    // could delete nodes that are still being built.
    EXPECT_EQ(ConcurrentInstalls(m_inf, 8), 8) << "installs wait for each other";
    EXPECT_EQ(ReaderIds(), Numbered(8));
    EXPECT_EQ(AllNodes(), Numbered(8));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(CInstallFunct().InstallDevice(Wide(m_inf).c_str()));
    // 8 and 6 make 14 readers, so of four installs competing for the two free places exactly two
    // may succeed.
    EXPECT_EQ(ConcurrentInstalls(m_inf, 4), 2);
    EXPECT_EQ(ReaderIds(), Numbered(16));
    EXPECT_EQ(AllNodes(), Numbered(16));
    EXPECT_EQ(Entries(ReadAll(m_root + "/pcscd/reader.conf")), 16u);
}

// The install's own steps, in a child that is killed (SIGKILL) after `steps`
// of them: 1 creates the node, 2 sets its hardware ID, 3 registers it.
void InstallKilledAfter(const std::string& inf, int steps) {
    pid_t child = fork();
    if (child == 0) {
        GUID guid{};
        WCHAR name[32] = {};
        SetupDiGetINFClassW(Wide(inf).c_str(), &guid, name, 32, nullptr);
        HDEVINFO set = SetupDiCreateDeviceInfoList(&guid, nullptr);
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        // DICD_GENERATE_ID picks the next free number below the class name. The steps add up: a
        // value of 2 creates the node and sets its ID.
        SetupDiCreateDeviceInfoW(set, name, &guid, nullptr, nullptr, DICD_GENERATE_ID, &data);
        if (steps >= 2)
            SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID,
                                              reinterpret_cast<const BYTE*>(kReaderIds.data()),
                                              static_cast<DWORD>(kReaderIds.size() * 2));
        if (steps >= 3) SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data);
        // SIGKILL cannot be caught, so no destructor or handler gets to tidy up, and the device
        // set stays open on purpose.
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Proves that the child really died by the signal and did not leave early in some other way.
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(InstallTest, AnInstallKilledMidwayIsInvisibleAndGoesWithTheNextInstallOrRemove) {
    for (int steps = 1; steps <= 3; ++steps) {
        SCOPED_TRACE("killed after step " + std::to_string(steps));
        ASSERT_TRUE(CInstallFunct().InstallDevice(Wide(m_inf).c_str()));
        InstallKilledAfter(m_inf, steps);
        EXPECT_EQ(AllNodes(), Numbered(2)) << "the killed install left its node";
        EXPECT_EQ(ReaderIds(), Numbered(1)) << "which is no reader";
        EXPECT_EQ(Entries(ReadAll(m_root + "/pcscd/reader.conf")), 1u);

        EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "install", m_inf}), 0);
        // The leftover held 0001. The install clears it first and then takes that number, so both
        // lists end at 0001.
        EXPECT_EQ(ReaderIds(), Numbered(2)) << "the next reader takes the number the leftover had";
        EXPECT_EQ(AllNodes(), Numbered(2));

        InstallKilledAfter(m_inf, steps);
        // Two readers and a new leftover at 0002 make three nodes.
        EXPECT_EQ(AllNodes(), Numbered(3));
        EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "remove"}), 0);
        EXPECT_TRUE(AllNodes().empty()) << "remove takes the leftover too";
    }

    // What such a kill left before nodes named their installer: a node that
    // is not present and has no hardware ID.
    {
        // Written straight into the registry, because such a node can no longer be made by
        // installing.
        RegKey node;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\SMARTCARDREADER\\0000",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, node.Put(), nullptr),
                  ERROR_SUCCESS);
        const BYTE zero[4] = {0, 0, 0, 0};
        ASSERT_EQ(RegSetValueExW(node.Get(), u"Present", 0, REG_DWORD, zero, 4), ERROR_SUCCESS);
    }
    AddDevice(kReaderIds, false);  // a reader not present at the moment stays
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "remove"}), 0);
    // The bare node 0000 is gone. The reader added after it got 0001 and survives, because it has
    // a hardware ID even though it is not present.
    EXPECT_EQ(AllNodes(), std::vector<std::u16string>{u"ROOT\\SMARTCARDREADER\\0001"});
}

TEST_F(InstallTest, InstallsKilledAtRandomPointsLeaveOnlyWholeReadersNumberedWithoutGaps) {
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTool({ZELVSC_INSTALL_PATH, "install", m_inf}), 0);
    // One undisturbed install is timed to spread the kills over its whole length; the removal
    // after it gives the loop an empty start.
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(RunTool({ZELVSC_INSTALL_PATH, "remove"}), 0);

    const int kKills = 24;
    int leftovers = 0;
    for (int i = 0; i < kKills; ++i) {
        pid_t child = fork();
        if (child == 0) {
            execl(ZELVSC_INSTALL_PATH, ZELVSC_INSTALL_PATH, "install", m_inf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Each round waits 1/24 of the measured time longer. If an install took 24000 us, the
        // kills come after 1000, 2000 and so on up to 24000 us. A child that finished earlier
        // stays a zombie until waitpid, so its pid cannot belong to another process yet.
        std::this_thread::sleep_for(took * (i + 1) / kKills);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        leftovers += AllNodes().size() > ReaderIds().size();
        // A round adds at most one reader, so clearing at 12 keeps the loop away from the limit of
        // 16, where installs would fail for another reason.
        if (ReaderIds().size() >= 12) {
            ASSERT_EQ(RunTool({ZELVSC_INSTALL_PATH, "remove"}), 0);
        }
    }
    // A last undisturbed install has to clear what the final kill may have left, so the checks
    // below can demand that nodes, readers and entries agree.
    ASSERT_EQ(RunTool({ZELVSC_INSTALL_PATH, "install", m_inf}), 0);
    size_t readers = ReaderIds().size();
    EXPECT_GE(readers, 1u);
    std::printf("one install took %lld us; %d of %d kills left a node behind; %zu reader(s) at the end\n",
                static_cast<long long>(took.count()), leftovers, kKills, readers);
    EXPECT_EQ(ReaderIds(), Numbered(readers));
    EXPECT_EQ(AllNodes(), Numbered(readers)) << "every node is a whole reader";
    EXPECT_EQ(Entries(ReadAll(m_root + "/pcscd/reader.conf")), readers);
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "remove"}), 0);
    EXPECT_TRUE(AllNodes().empty());
}

}  // namespace
}  // namespace zelvsc::test
