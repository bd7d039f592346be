// CSCReader on a private lab: real device nodes and driver store, the real
// daemon and a private pcscd.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CLab.h"
#include "LabCards.h"
#include "driver/CDriverCom.h"
#include "install/CInstallFunct.h"
#include "platform/devinst.h"
#include "platform/pcsc.h"
#include "platform/registry.h"
#include "reader_text.h"
#include "readers/CSCReader.h"
#include "vdriver/control_records.h"

namespace fs = std::filesystem;
namespace pcsc = zelvsc::pcsc;
using namespace std::chrono_literals;

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A device node of the smart-card reader class with one hardware ID, bound to
// the driver of the INF at infPath.
void AddDevice(const std::u16string& hardwareId, const std::u16string& infPath) {
    zelvsc::DevInfoSet set(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SMARTCARDREADER, nullptr));
    ASSERT_TRUE(set.Valid());
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    ASSERT_TRUE(SetupDiCreateDeviceInfoW(set.Get(), u"SmartCardReader", &GUID_DEVCLASS_SMARTCARDREADER, nullptr,
                                         nullptr, DICD_GENERATE_ID, &device));
    std::u16string ids = hardwareId + u'\0' + u'\0';
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyW(set.Get(), &device, SPDRP_HARDWAREID,
                                                  reinterpret_cast<const BYTE*>(ids.data()),
                                                  static_cast<DWORD>(ids.size() * sizeof(char16_t))));
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set.Get(), &device));
    BOOL reboot = FALSE;
    ASSERT_TRUE(
        UpdateDriverForPlugAndPlayDevicesW(nullptr, hardwareId.c_str(), infPath.c_str(), INSTALLFLAG_FORCE, &reboot));
}

// A copy of the driver's INF for another hardware ID, with the texts changed,
// beside the plugin and the daemon as every INF must be.
std::u16string OddInf(const CLab& lab, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& changes) {
    const fs::path folder = fs::path(lab.GetRoot()) / ("odd-" + name);
    fs::create_directories(folder);
    for (const char* file : {"libifd-zelvsc.so", "zelvscd"})
        fs::create_symlink(fs::path(lab.GetBin()) / file, folder / file);
    std::string inf = ReadFile(lab.GetBin() + "/ZelVirtReader.inf");
    for (const auto& [from, to] : changes) {
        for (std::size_t at = inf.find(from); at != std::string::npos; at = inf.find(from, at + to.size()))
            inf.replace(at, from.size(), to);
    }
    const fs::path path = folder / (name + ".inf");
    std::ofstream(path) << inf;
    return Wide(path.string());
}

LONG SetService(const std::u16string& instanceId, const std::u16string* value) {
    HKEY key = nullptr;
    const std::u16string path = u"SYSTEM\\CurrentControlSet\\Enum\\" + instanceId;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return rc;
    if (value)
        rc = RegSetValueExW(key, u"Service", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                            static_cast<DWORD>((value->size() + 1) * sizeof(char16_t)));
    else rc = RegDeleteValueW(key, u"Service");
    RegCloseKey(key);
    return rc;
}

pid_t ReadPid(const std::string& path) { return static_cast<pid_t>(std::atoi(ReadFile(path).c_str())); }

}  // namespace

TEST(ReaderText, SemicolonRuleAndBoundedTexts) {
    using zelvsc::readers::CopyText;
    EXPECT_EQ(CopyText(u"Zelnora Virtual Card Reader 0"), u"Zelnora Virtual Card Reader 0");
    EXPECT_EQ(CopyText(u"@oem3.inf,%desc%;Zelnora Virtual Card Reader 0"), u"Zelnora Virtual Card Reader 0");
    EXPECT_EQ(CopyText(u"a;b;c"), u"b;c");
    EXPECT_EQ(CopyText(u"ends;"), u"");
    const WCHAR full[3] = {u'a', u'b', u'c'};  // no NUL within the buffer
    EXPECT_EQ(zelvsc::readers::TextFromChars(full, 3), u"abc");
    const BYTE bytes[] = {'S', 0, 'v', 0, 0, 0, 'x', 0};
    EXPECT_EQ(zelvsc::readers::TextFromBytes(bytes, sizeof(bytes)), u"Sv");
    EXPECT_EQ(zelvsc::readers::TextFromBytes(bytes, 3), u"S");
}

TEST(Readers, TwoDevicesGiveTwoRecords) {
    CLab lab(2);
    ASSERT_TRUE(lab.IsReady());
    CSCReader list;
    ASSERT_EQ(list.GetCount(), 2u);
    for (UINT i = 0; i < 2; ++i) {
        const ReaderInfo* r = list.GetReader(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->index, i);
        EXPECT_EQ(r->name, u"Zelnora Virtual Card Reader " + Wide(std::to_string(i)));
        EXPECT_EQ(r->vendor, u"Zelnora");
        EXPECT_EQ(r->product, u"Virtual Card Reader V1");
        EXPECT_EQ(r->regPath, u"ROOT\\SMARTCARDREADER\\000" + Wide(std::to_string(i)));
        EXPECT_EQ(r->service, u"ZelVirtReader");
    }
    EXPECT_EQ(list.GetReader(2), nullptr);
    EXPECT_EQ(list.EjectCard(2), EjectNoReader);

    // A key without "Service", a localisable text, and one too long for 260 characters.
    const std::u16string localised = u"@oem0.inf,%svc%;ZelVirtReader";
    const std::u16string tooLong(300, u'S');
    ASSERT_EQ(SetService(u"ROOT\\SMARTCARDREADER\\0000", nullptr), ERROR_SUCCESS);
    ASSERT_EQ(SetService(u"ROOT\\SMARTCARDREADER\\0001", &localised), ERROR_SUCCESS);
    list.Refresh();
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetReader(0)->service, u"");
    EXPECT_EQ(list.GetReader(1)->service, u"ZelVirtReader");
    ASSERT_EQ(SetService(u"ROOT\\SMARTCARDREADER\\0001", &tooLong), ERROR_SUCCESS);
    list.Refresh();
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetReader(1)->service, u"");
}

TEST(Readers, EjectCardRemovesTheCardAndClientsSeeIt) {
    CLab lab(2);
    ASSERT_TRUE(lab.IsReady());
    CSCReader list;
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.EjectCard(1), EjectFailed);  // no card in the reader

    ASSERT_TRUE(LabLoadCard(1, {0x3B, 0x02, 0x14, 0x50}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 1", true, 2000ms));
    EXPECT_EQ(list.EjectCard(1), EjectOk);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 1", false, 2000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(list.EjectCard(1), EjectFailed);

    // The eject closes its connection again: with a new card in the reader,
    // another client may connect exclusively while the list (and its
    // context) lives on.
    ASSERT_TRUE(LabLoadCard(1, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 1", true, 2000ms));
    ASSERT_EQ(list.EjectCard(1), EjectOk);
    ASSERT_TRUE(LabLoadCard(1, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 1", true, 2000ms));
    pcsc::SCARDCONTEXT context = 0;
    ASSERT_EQ(pcsc::SCardEstablishContext(pcsc::SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), 0);
    pcsc::SCARDHANDLE card = 0;
    std::uint32_t protocol = 0;
    EXPECT_EQ(pcsc::SCardConnectW(context, u"Zelnora Virtual Card Reader 1", pcsc::SCARD_SHARE_EXCLUSIVE,
                                  pcsc::SCARD_PROTOCOL_T0 | pcsc::SCARD_PROTOCOL_T1, &card, &protocol),
              pcsc::SCARD_S_SUCCESS);
    if (card) pcsc::SCardDisconnect(card, pcsc::SCARD_LEAVE_CARD);
    pcsc::SCardReleaseContext(context);
}

TEST(Readers, OnlyTheExactDriverIsListedAndSkipsTakeNoNumber) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    struct Odd {
        const char* name;
        std::vector<std::pair<std::string, std::string>> changes;
    } odds[] = {
        {"case", {{"= \"Zelnora\"", "= \"ZELNORA\""}}},
        {"digit", {{"Reader V1\"", "Reader V12\""}}},
        {"blank", {{"Reader V1\"", "Reader V1 \""}}},
    };
    for (const Odd& odd : odds) {
        std::vector<std::pair<std::string, std::string>> changes = odd.changes;
        const std::string id = std::string("ROOT\\Odd") + odd.name;
        changes.push_back({"ROOT\\ZelnoraVirtualCardReader", id});
        AddDevice(Wide(id), OddInf(lab, odd.name, changes));
    }
    CInstallFunct().InstallDevice(Wide(lab.GetBin() + "/ZelVirtReader.inf").c_str());

    CSCReader list;
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetReader(0)->regPath, u"ROOT\\SMARTCARDREADER\\0000");
    EXPECT_EQ(list.GetReader(1)->regPath, u"ROOT\\SMARTCARDREADER\\0004");
    EXPECT_EQ(list.GetReader(1)->index, 1u);
    EXPECT_EQ(list.GetReader(1)->name, u"Zelnora Virtual Card Reader 1");
}

TEST(Readers, DeviceWhoseDriverDoesNotAnswerIsNotListed) {
    CLab lab(2);
    ASSERT_TRUE(lab.IsReady());
    // The lab's daemon gives way to one that serves reader 0 only.
    const std::string pidFile = lab.GetRoot() + "/dev/zelvscd.pid";
    const pid_t labDaemon = ReadPid(pidFile);
    ASSERT_GT(labDaemon, 0);
    ASSERT_EQ(::kill(labDaemon, SIGTERM), 0);
    for (int i = 0; i < 300 && ::kill(labDaemon, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    {
        CSCReader list;
        EXPECT_EQ(list.GetCount(), 0u);  // no driver at all
        EXPECT_EQ(list.EjectCard(0), EjectNoReader);
    }
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        const std::string program = lab.GetBin() + "/zelvscd";
        ::execl(program.c_str(), "zelvscd", "--readers", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(daemon, 0);
    for (int i = 0; i < 500 && ReadPid(pidFile) != daemon; ++i) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 500 && !fs::exists(lab.GetRoot() + "/dev/ZelVirtualSmartCard"); ++i)
        std::this_thread::sleep_for(10ms);
    {
        CSCReader list;
        ASSERT_EQ(list.GetCount(), 1u);
        EXPECT_EQ(list.GetReader(0)->regPath, u"ROOT\\SMARTCARDREADER\\0000");
    }
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
}

TEST(Readers, NoContextOrNoReaderGivesAnEmptyList) {
    {
        CLab lab(0);
        ASSERT_TRUE(lab.IsReady());
        CSCReader list;
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_EQ(list.GetReader(0), nullptr);
        EXPECT_EQ(list.EjectCard(0), EjectNoReader);
    }
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    lab.DetachPcsc();
    CSCReader list;
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.EjectCard(0), EjectNoReader);
    // A later Refresh needs no context, but without one no card can be ejected.
    list.Refresh();
    ASSERT_EQ(list.GetCount(), 1u);
    ASSERT_TRUE(lab.AttachPcsc());
    ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 0", true, 2000ms));
    EXPECT_EQ(list.EjectCard(0), EjectFailed);
    // The next Refresh (File > New) establishes the missing context.
    list.Refresh();
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.EjectCard(0), EjectOk);
}

// pcscd restarts under a running list (the installer restarts it on every
// install and removal): the context the list holds dies with the old pcscd.
TEST(Readers, EjectCardWorksAfterPcscdRestarts) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    const std::u16string reader = u"Zelnora Virtual Card Reader 0";
    CSCReader list;
    ASSERT_EQ(list.GetCount(), 1u);
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(lab.RestartPcscd());
        ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
        ASSERT_TRUE(LabClientSeesCard(reader, true, 5000ms));
        EXPECT_EQ(list.EjectCard(0), EjectOk);
        EXPECT_TRUE(LabClientSeesCard(reader, false, 2000ms));
    }

    // A restart while this process cannot reach pcscd: the eject fails, and
    // the next one, once pcscd answers again, works without a Refresh.
    ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
    lab.DetachPcsc();
    ASSERT_TRUE(lab.RestartPcscd());
    EXPECT_EQ(list.EjectCard(0), EjectFailed);
    ASSERT_TRUE(lab.AttachPcsc());
    ASSERT_TRUE(LabClientSeesCard(reader, true, 5000ms));
    EXPECT_EQ(list.EjectCard(0), EjectOk);

    // Refresh (File > New) after a restart lists the reader and ejects too.
    ASSERT_TRUE(lab.RestartPcscd());
    list.Refresh();
    ASSERT_EQ(list.GetCount(), 1u);
    ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(reader, true, 5000ms));
    EXPECT_EQ(list.EjectCard(0), EjectOk);
}
