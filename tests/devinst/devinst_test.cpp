/*
 * Exercises the device side of the installer on the fixture's private root: creating and listing
 * nodes, reading their properties and IDs, binding the driver, and the lock between installers.
 * Most tests add devices first and then call UpdateDriverForPlugAndPlayDevicesW, whose results
 * they look for in the registry, in reader.conf and in the listings. The restart test forks two
 * children that stand in for the daemon and the pcscd supervisor. Failure cases compare the last
 * error and, where nothing may change, the files below the root.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "devinst_fixture.h"
#include "platform/registry.h"

namespace zelvsc::test {
namespace {

// Lists the instance IDs of the smart card reader class in enumeration order. The flags decide
// whether nodes that are not present are included.
std::vector<std::u16string> InstanceIds(DWORD flags) {
    std::vector<std::u16string> ids;
    DevInfoSet set(SetupDiGetClassDevsW(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, flags));
    EXPECT_TRUE(set.Valid());
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.Get(), i, &data); ++i) {
        WCHAR id[260];
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(set.Get(), &data, id, 260, nullptr));
        ids.push_back(id);
    }
    // The loop ends on any failure, so the last error must show that it ran out of items rather
    // than broke off. No other call may come between the loop and this check.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    return ids;
}

TEST_F(DevinstTest, GeneratedNodesArePresentOnlyOnceRegistered) {
    EXPECT_EQ(AddDevice(kReaderIds), u"ROOT\\SMARTCARDREADER\\0000");
    EXPECT_EQ(AddDevice(kReaderIds, false), u"ROOT\\SMARTCARDREADER\\0001");
    {
        // The set lives in its own block because the node created in it is never registered and
        // must be gone once the set is destroyed.
        DevInfoSet set(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SMARTCARDREADER, nullptr));
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        ASSERT_TRUE(SetupDiCreateDeviceInfoW(set.Get(), u"SmartCardReader", &GUID_DEVCLASS_SMARTCARDREADER, nullptr,
                                             nullptr, DICD_GENERATE_ID, &data));
        EXPECT_EQ(InstanceIds(DIGCF_PRESENT).size(), 1u) << "a created node is not present before registration";
        // Flags of 0 also list the node taken out of the configuration and the one still
        // unregistered, which makes three.
        EXPECT_EQ(InstanceIds(0).size(), 3u);
        GUID other = GUID_DEVCLASS_SMARTCARDREADER;
        // Flipping one bit gives a class GUID that differs from the one the set was made for.
        other.Data1 ^= 1;
        EXPECT_FALSE(SetupDiCreateDeviceInfoW(set.Get(), u"X", &other, nullptr, nullptr, DICD_GENERATE_ID, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_MISMATCH));
        // A name with path parts is refused, as it would become part of the instance ID.
        EXPECT_FALSE(SetupDiCreateDeviceInfoW(set.Get(), u"..\\X", &GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr,
                                              DICD_GENERATE_ID, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DEVINST_NAME));
    }
    EXPECT_EQ(InstanceIds(0),
              (std::vector<std::u16string>{u"ROOT\\SMARTCARDREADER\\0000", u"ROOT\\SMARTCARDREADER\\0001"}))
        << "an unregistered node goes with its set";
    // Node 0001 was removed from the configuration, so of the two registered nodes only 0000 is
    // present.
    EXPECT_EQ(InstanceIds(DIGCF_PRESENT | DIGCF_PROFILE),
              (std::vector<std::u16string>{u"ROOT\\SMARTCARDREADER\\0000"}));
}

TEST_F(DevinstTest, PropertyAndIdBuffers) {
    AddDevice(kReaderIds);
    DevInfoSet set(SetupDiGetClassDevsExW(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, DIGCF_PRESENT, nullptr,
                                          nullptr, nullptr));
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.Get(), 0, &data));

    BYTE small[10];
    // The fill pattern lets the check below show that a buffer that is too small is left
    // untouched, not partly filled.
    std::memset(small, 0x77, sizeof small);
    DWORD type = 0, required = 0;
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyW(set.Get(), &data, SPDRP_HARDWAREID, &type, small, sizeof small, &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Counted in bytes with both NULs: 29 letters and 2 NULs make 31 units, so 62 bytes.
    EXPECT_EQ(required, kReaderIds.size() * 2);
    EXPECT_EQ(small[0], 0x77);
    std::vector<BYTE> ids(required);
    ASSERT_TRUE(
        SetupDiGetDeviceRegistryPropertyW(set.Get(), &data, SPDRP_HARDWAREID, &type, ids.data(), required, &required));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_EQ(0, std::memcmp(ids.data(), kReaderIds.data(), required));
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyW(set.Get(), &data, SPDRP_SERVICE, &type, ids.data(), required, &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << "no service before binding";

    SP_DEVINFO_DATA wrongSize = data;
    // A structure whose cbSize is not the expected size is refused, so callers must set it before
    // each first use.
    wrongSize.cbSize = 32;
    WCHAR id[200];
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set.Get(), &wrongSize, id, 200, nullptr));
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set.Get(), &data, id, 5, &required));
    // Counted in characters here, not in bytes as for the property above: 25 for
    // ROOT\SMARTCARDREADER\0000 and 1 for the NUL.
    EXPECT_EQ(required, 26u);

    SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
    detail.cbSize = sizeof detail;
    ASSERT_TRUE(SetupDiGetDeviceInfoListDetailW(set.Get(), &detail));
    EXPECT_EQ(CM_Get_Device_ID_ExW(data.DevInst, id, 200, 0, detail.RemoteMachineHandle), CR_SUCCESS);
    EXPECT_EQ(std::u16string(id), u"ROOT\\SMARTCARDREADER\\0000");
    // The error comes back as the return value in the CM calls, not through GetLastError. Ten
    // characters cannot hold the ID of 25.
    EXPECT_EQ(CM_Get_Device_ID_ExW(data.DevInst, id, 10, 0, 0), CR_BUFFER_SMALL);
    EXPECT_EQ(CM_Get_Device_ID_ExW(data.DevInst, id, 200, 1, 0), CR_INVALID_FLAG);
    EXPECT_EQ(CM_Get_Device_ID_ExW(0xFFFF, id, 200, 0, 0), CR_INVALID_DEVNODE);
    // An address that is not the handle of a set must be refused instead of being freed.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(&detail)));
}

struct DriverInfo {
    std::u16string mfg, description;
};

// Returns the first compatible driver of each present device and leaves out devices that have
// none. The caller passes the structure size, because the enumeration accepts the V1 and V2 sizes
// and fails for others, which leaves the result empty.
std::vector<DriverInfo> FirstDrivers(DWORD cbSize) {
    std::vector<DriverInfo> out;
    DevInfoSet set(
        SetupDiGetClassDevsW(&GUID_DEVCLASS_SMARTCARDREADER, nullptr, nullptr, DIGCF_PRESENT | DIGCF_PROFILE));
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.Get(), i, &data); ++i) {
        if (!SetupDiBuildDriverInfoList(set.Get(), &data, SPDIT_COMPATDRIVER)) continue;
        SP_DRVINFO_DATA_V2_W info{};
        info.cbSize = cbSize;
        if (SetupDiEnumDriverInfoW(set.Get(), &data, SPDIT_COMPATDRIVER, 0, &info))
            out.push_back({info.MfgName, info.Description});
        // The list belongs to this device within the set and is released before the loop moves on.
        SetupDiDestroyDriverInfoList(set.Get(), &data, SPDIT_COMPATDRIVER);
    }
    return out;
}

TEST_F(DevinstTest, BindingGivesEveryMatchingDeviceTheDriverAndWritesReaderEntries) {
    AddDevice(kReaderIds);
    // This device matches nothing in the INF. It sits between the two matching ones so that the
    // numbering of readers and of nodes drifts apart.
    AddDevice(std::u16string(u"OTHER\\Reader") + u'\0' + u'\0');
    AddDevice(std::u16string(u"root\\zelnoravirtualcardreader") + u'\0' + u'\0');
    // Starts as TRUE so that the check after the call proves FALSE was written.
    BOOL reboot = TRUE;
    ASSERT_TRUE(UpdateDriverForPlugAndPlayDevicesW(nullptr, u"ROOT\\ZelnoraVirtualCardReader", Wide(m_inf).c_str(),
                                                   INSTALLFLAG_FORCE, &reboot));
    EXPECT_FALSE(reboot);

    // Hardware IDs match without regard to case, as on Windows.
    auto drivers = FirstDrivers(SP_DRVINFO_DATA_V1_W_SIZE);
    ASSERT_EQ(drivers.size(), 2u);
    for (const auto& d : drivers) {
        EXPECT_EQ(d.mfg, u"Zelnora");
        EXPECT_EQ(d.description, u"Zelnora Virtual Card Reader V1");
    }
    EXPECT_EQ(FirstDrivers(sizeof(SP_DRVINFO_DATA_V2_W)).size(), 2u);
    // A size that fits neither version of the structure makes the enumeration fail, so no driver
    // is reported.
    EXPECT_TRUE(FirstDrivers(1000).empty());

    RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\SMARTCARDREADER\\0000", 0,
                            KEY_READ, key.Put()),
              ERROR_SUCCESS);
    WCHAR service[260];
    // The size goes in as bytes, not as characters.
    DWORD cb = sizeof service;
    ASSERT_EQ(RegQueryValueExW(key.Get(), u"Service", nullptr, nullptr, reinterpret_cast<BYTE*>(service), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(service), u"ZelVirtReader");

    // The entries hold the resolved path, which differs from m_infDir if the temporary directory
    // is reached through a symbolic link.
    std::string plugin = std::filesystem::canonical(m_infDir).string() + "/libifd-zelvsc.so";
    // Readers are numbered by their place among the bound devices, not by node: node 0002 becomes
    // zelvsc:1, because node 0001 is not bound.
    EXPECT_EQ(ReadAll(m_root + "/pcscd/reader.conf"),
              "FRIENDLYNAME \"Zelnora Virtual Card Reader 0\"\nDEVICENAME zelvsc:0\nLIBPATH " + plugin +
                  "\n\nFRIENDLYNAME \"Zelnora Virtual Card Reader 1\"\nDEVICENAME zelvsc:1\nLIBPATH " + plugin + "\n");
    auto readers = ListVirtualReaderDevices();
    ASSERT_EQ(readers.size(), 2u);
    EXPECT_EQ(readers[1].instanceId, u"ROOT\\SMARTCARDREADER\\0002");
}

// Covers three refusals: no device with the hardware ID, the plugin missing beside the INF, and a
// hardware ID that no device here has.
TEST_F(DevinstTest, BindingWithoutDeviceOrWithoutDriverFilesChangesNothing) {
    BOOL reboot = FALSE;
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesW(nullptr, u"ROOT\\ZelnoraVirtualCardReader", Wide(m_inf).c_str(),
                                                    INSTALLFLAG_FORCE, &reboot));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
    EXPECT_FALSE(std::filesystem::exists(m_root + "/driverstore"));

    AddDevice(kReaderIds);
    // Taken after AddDevice, which writes to the root itself.
    auto before = Snapshot(m_root);
    std::filesystem::remove(m_infDir + "/libifd-zelvsc.so");
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesW(nullptr, u"ROOT\\ZelnoraVirtualCardReader", Wide(m_inf).c_str(),
                                                    INSTALLFLAG_FORCE, &reboot));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesW(nullptr, u"ROOT\\SomethingElse", Wide(m_inf).c_str(),
                                                    INSTALLFLAG_FORCE, &reboot));
    EXPECT_EQ(Snapshot(m_root), before);
}

// Binding tells zelvscd to reload and waits for the pcscd supervisor to
// report a restart through the generation file.
TEST_F(DevinstTest, BindingSignalsDaemonAndWaitsForPcscdRestart) {
    std::string devDir = m_root + "/dev", run = m_root + "/run";
    std::filesystem::create_directories(devDir);
    std::filesystem::create_directories(run);
    WriteAll(run + "/pcscd.generation", "1\n");
    std::string hupSeen = m_root + "/daemon-got-hup";

    // Forks a child that waits for SIGHUP, runs onHup and exits. SIGHUP is blocked before the
    // fork, so the child inherits the mask and a signal that arrives before sigwait stays pending
    // instead of killing it. The parent unblocks it again afterwards.
    auto spawn = [](const std::function<void()>& onHup) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGHUP);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int sig = 0;
            sigwait(&set, &sig);
            onHup();
            // Leaves without running the exit handlers and destructors that the child inherited
            // from the test process.
            _exit(0);
        }
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        return pid;
    };
    pid_t daemon = spawn([&] { WriteAll(hupSeen, "yes"); });
    pid_t supervisor = spawn([&] {
        // The delay makes an early return visible: a call that did not wait would leave the
        // generation at 1 when the test reads it.
        usleep(200 * 1000);
        // Written aside and renamed, so that the waiting side sees either the old number or the
        // new one, never a half-written file.
        WriteAll(run + "/pcscd.generation.tmp", "2\n");
        rename((run + "/pcscd.generation.tmp").c_str(), (run + "/pcscd.generation").c_str());
    });
    // Both PID files must be in place before the binding call, since they are how it learns whom
    // to signal.
    WriteAll(devDir + "/zelvscd.pid", std::to_string(daemon) + "\n");
    WriteAll(run + "/pcscd-supervisor.pid", std::to_string(supervisor) + "\n");

    AddDevice(kReaderIds);
    auto start = std::chrono::steady_clock::now();
    // The reboot pointer may be null.
    ASSERT_TRUE(UpdateDriverForPlugAndPlayDevicesW(nullptr, u"ROOT\\ZelnoraVirtualCardReader", Wide(m_inf).c_str(),
                                                   INSTALLFLAG_FORCE, nullptr));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ReadAll(run + "/pcscd.generation"), "2\n") << "returned before the supervisor restarted pcscd";
    // The supervisor needs about 200 ms, so three seconds leave room for a slow machine while
    // still showing that the wait ended early.
    EXPECT_LT(waited, std::chrono::seconds(3));
    int status = 0;
    // Waiting for the child also makes sure that its file is complete before the test reads it
    // below.
    EXPECT_EQ(waitpid(daemon, &status, 0), daemon);
    EXPECT_EQ(waitpid(supervisor, &status, 0), supervisor);
    EXPECT_EQ(ReadAll(hupSeen), "yes");
}

TEST_F(DevinstTest, TheInstallerLockIsHeldWhileItsObjectLives) {
    const std::string lockFile = m_root + "/registry/install.lock";
    {
        InstallerLock nothing(false);
        EXPECT_FALSE(std::filesystem::exists(lockFile)) << "without create nothing is made";
    }
    std::atomic<bool> taken{false};
    // Declared outside the block so that the join comes after held is destroyed. Joining inside
    // would hang, as the thread waits for that very lock.
    std::thread other;
    {
        InstallerLock held(true);
        ASSERT_TRUE(std::filesystem::exists(lockFile));
        other = std::thread([&taken] {
            InstallerLock mine(false);
            taken = true;
        });
        // Gives the thread time to reach the lock. If it starts late, taken is still false and the
        // check below holds all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(taken) << "a second installer waits";
    }
    other.join();
    EXPECT_TRUE(taken) << "the lock goes with its object";
    // flock belongs to the open file description, so this new open conflicts with any descriptor
    // that still holds the lock, even one in the same process.
    const int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "no descriptor keeps it";
    close(fd);
}

}  // namespace
}  // namespace zelvsc::test
