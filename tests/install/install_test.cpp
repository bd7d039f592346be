#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "devinst_fixture.h"
#include "driver/CDriverCom.h"
#include "install/CInstallFunct.h"
#include "platform/registry.h"

namespace zelvsc::test {
namespace {

std::vector<std::u16string> PresentDevices() {
    std::vector<std::u16string> ids;
    DevInfoSet set(SetupDiGetClassDevsW(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, DIGCF_PRESENT));
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.Get(), i, &data); ++i) {
        WCHAR id[260];
        if (SetupDiGetDeviceInstanceIdW(set.Get(), &data, id, 260, nullptr)) ids.push_back(id);
    }
    return ids;
}

// Polls the daemon until reader `index` has the expected name.
bool ReaderNameBecomes(DWORD index, const std::u16string& expected) {
    for (int i = 0; i < 300; ++i) {
        CDriverCom driver;
        if (driver.QueryReaderName(index) == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int RunTool(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstallTest : public DevinstTest {
protected:
    void TearDown() override {
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            waitpid(m_daemon, nullptr, 0);
        }
        DevinstTest::TearDown();
    }

    void StartDaemon() {
        std::string devDir = m_root + "/dev";
        std::filesystem::create_directories(devDir);
        setenv("ZELVSC_DEVDIR", devDir.c_str(), 1);
        m_daemon = fork();
        if (m_daemon == 0) {
            execl(ZELVSCD_PATH, ZELVSCD_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 300 && !std::filesystem::exists(devDir + "/zelvscd.pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(devDir + "/ZelVirtualSmartCard"));
    }

    pid_t m_daemon = -1;
};

TEST_F(InstallTest, InstallTwiceGivesTwoReadersThatTheDaemonServesAndOneRemovalTakesAll) {
    StartDaemon();
    CInstallFunct installer;
    installer.InstallDevice(Wide(m_inf).c_str());
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "install", m_inf}), 0);
    EXPECT_EQ(PresentDevices(), (std::vector<std::u16string>{u"ROOT\\SMARTCARDREADER\\0000", u"ROOT\\SMARTCARDREADER\\0001"}));
    EXPECT_TRUE(ReaderNameBecomes(1, u"Zelnora Virtual Card Reader 1"));
    EXPECT_EQ(CDriverCom().QueryReaderName(0), u"Zelnora Virtual Card Reader 0");
    EXPECT_EQ(CDriverCom().QueryReaderName(2), u"");
    EXPECT_NE(ReadAll(m_root + "/pcscd/reader.conf").find("DEVICENAME zelvsc:1\n"), std::string::npos);

    installer.RemoveDevices();
    EXPECT_TRUE(PresentDevices().empty());
    EXPECT_TRUE(ReaderNameBecomes(0, u""));
    EXPECT_EQ(ReadAll(m_root + "/pcscd/reader.conf"), "");
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "remove"}), 0);
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "install"}), 2);
}

TEST_F(InstallTest, RemovalTakesOnlyPresentDevicesWhoseFirstIdIsTheVirtualReaders) {
    const std::u16string nul(1, u'\0');
    std::u16string large = u"ROOT\\ZelnoraVirtualCardReader" + nul;
    while (large.size() * 2 <= 8192) large += u"PADDING\\ID" + nul;
    large += nul;
    struct Case {
        const char* what;
        std::u16string ids;
        bool present;
        bool removed;
    };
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
        EXPECT_EQ(rc == ERROR_FILE_NOT_FOUND, cases[i].removed) << cases[i].what;
    }
}

TEST_F(InstallTest, InfPathThatNamesNoReadableInfChangesNothing) {
    std::filesystem::create_directories(m_infDir + "/folder.inf");
    WriteAll(m_infDir + "/garbage.inf", "\x01\x02 this is no INF\n");
    WriteAll(m_infDir + "/noclass.inf", "[Version]\nSignature=\"$Windows NT$\"\n");
    auto before = Snapshot(m_top);
    CInstallFunct installer;
    for (const std::string& path : {m_infDir + "/missing.inf", m_infDir + "/folder.inf", m_infDir + "/garbage.inf",
                                    m_infDir + "/noclass.inf", std::string()})
        installer.InstallDevice(Wide(path).c_str());
    installer.InstallDevice(nullptr);
    EXPECT_EQ(Snapshot(m_top), before);
    EXPECT_TRUE(std::filesystem::is_empty(m_root));
}

TEST_F(InstallTest, DeviceStaysRegisteredWithoutDriverWhenBindingFails) {
    std::filesystem::remove(m_infDir + "/zelvscd");
    CInstallFunct().InstallDevice(Wide(m_inf).c_str());
    EXPECT_EQ(PresentDevices().size(), 1u);
    EXPECT_TRUE(ListVirtualReaderDevices().empty());
    EXPECT_EQ(RunTool({ZELVSC_INSTALL_PATH, "install", m_inf}), 1) << "the tool reports that no reader came";
    CInstallFunct().RemoveDevices();
    EXPECT_TRUE(PresentDevices().empty());
}

}  // namespace
}  // namespace zelvsc::test
