#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zelvsc_test/TempDir.h"
#include "platform/registry.h"

namespace {

const char16_t kKey[] = u"SOFTWARE\\Zelnora\\ZelVirtualSmartCard";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = zelvsc::test::MakeTempDir("zelvsc-reg-");
        setenv("ZELVSC_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    // Points the layer at a copy of the current state root, so that the
    // next reads parse the files from disk rather than this process's cache.
    void SwitchToCopyOfRoot() {
        std::string copy = m_root + "/copy";
        std::filesystem::create_directories(copy);
        std::filesystem::copy(m_root + "/registry", copy + "/registry");
        setenv("ZELVSC_ROOT", copy.c_str(), 1);
    }

    zelvsc::RegKey Create(HKEY hive = HKEY_LOCAL_MACHINE) {
        zelvsc::RegKey key;
        EXPECT_EQ(RegCreateKeyExW(hive, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    std::string m_root;
};

struct StoredValue {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
};

TEST_F(RegistryTest, ValuesReadBackByteExactAfterReloadFromDisk) {
    std::vector<BYTE> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<BYTE>(i);
    const std::vector<StoredValue> cases = {
        {"Atr", REG_SZ, {'3', 0, 'B', 0, ' ', 0, '8', 0, 'F', 0}},  // 5 characters, no NUL: 10 bytes
        {"Empty", REG_SZ, {}},
        {"OddSize", REG_SZ, {'A', 0, 'B'}},
        {"WithNul", REG_SZ, {'A', 0, 0, 0}},
        {"NonAscii", REG_SZ, {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, '\\', 0, '"', 0, '%', 0}},
        {"Multi", REG_MULTI_SZ, {'R', 0, 0, 0, 'S', 0, 0, 0, 0, 0}},
        {"Count", REG_DWORD, {1, 2, 3, 0x84}},
        {"ShortDword", REG_DWORD, {7}},
        {"Bytes", REG_BINARY, all},
        {"Odd type", 0x1234, {0xFF}},
    };
    {
        auto key = Create();
        for (const auto& c : cases) {
            std::u16string name(c.name, c.name + std::strlen(c.name));
            ASSERT_EQ(
                RegSetValueExW(key.Get(), name.c_str(), 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                ERROR_SUCCESS)
                << c.name;
        }
    }
    SwitchToCopyOfRoot();
    auto key = Create();
    for (const auto& c : cases) {
        std::u16string name(c.name, c.name + std::strlen(c.name));
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(size, c.data.size()) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        std::vector<BYTE> back(size + 4, 0xAA);
        DWORD cb = static_cast<DWORD>(back.size());
        ASSERT_EQ(RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr, back.data(), &cb), ERROR_SUCCESS);
        ASSERT_EQ(cb, c.data.size());
        EXPECT_EQ(std::vector<BYTE>(back.begin(), back.begin() + cb), c.data) << c.name;
        EXPECT_EQ(back[cb], 0xAA) << "no terminator may be added to " << c.name;
    }
}

TEST_F(RegistryTest, QueryRules) {
    auto key = Create();
    const BYTE atr[] = {'3', 0, 'B', 0, '0', 0, '0', 0, '1', 0};
    ASSERT_EQ(RegSetValueExW(key.Get(), u"Atr", 0, REG_SZ, atr, sizeof atr), ERROR_SUCCESS);

    BYTE small[9];
    std::memset(small, 0x5C, sizeof small);
    DWORD cb = sizeof small, type = 0;
    EXPECT_EQ(RegQueryValueExW(key.Get(), u"atr", nullptr, &type, small, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 10u);
    EXPECT_EQ(type, REG_SZ);
    for (BYTE b : small) EXPECT_EQ(b, 0x5C) << "a too-small buffer is left alone";

    cb = 0;
    EXPECT_EQ(RegQueryValueExW(key.Get(), u"Atr", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 10u);
    EXPECT_EQ(RegQueryValueExW(key.Get(), u"Atr", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key.Get(), u"Missing", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);

    zelvsc::RegKey readOnly;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\ZELNORA\\ZelVirtualSmartCard\\", 0, KEY_READ, readOnly.Put()),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(readOnly.Get(), u"Atr", 0, REG_SZ, atr, 2), ERROR_ACCESS_DENIED);
    zelvsc::RegKey writeOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, writeOnly.Put()), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(writeOnly.Get(), u"Atr", nullptr, nullptr, nullptr, &cb), ERROR_ACCESS_DENIED);

    zelvsc::RegKey missing;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nobody", 0, KEY_READ, missing.Put()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", 0, KEY_READ, missing.Put()), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&cb)), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, KeysEnumerateInNameOrderAndDeleteAsOnWindows) {
    for (const char16_t* name : {u"T\\0002", u"T\\0000", u"T\\0001\\Sub"}) {
        zelvsc::RegKey key;
        DWORD disposition = 0;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), &disposition),
            ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    }
    zelvsc::RegKey parent;
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"t", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, parent.Put(), &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    std::vector<std::u16string> names;
    WCHAR name[8];
    for (DWORD i = 0;; ++i) {
        DWORD cch = 8;
        LONG rc = RegEnumKeyExW(parent.Get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        names.emplace_back(name, cch);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"0000", u"0001", u"0002"}));
    DWORD cch = 4;
    EXPECT_EQ(RegEnumKeyExW(parent.Get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    EXPECT_EQ(RegDeleteKeyW(parent.Get(), u"0001"), ERROR_ACCESS_DENIED) << "a key with sub-keys stays";
    EXPECT_EQ(RegDeleteTreeW(parent.Get(), u"0001"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent.Get(), u"0000"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent.Get(), u"0000"), ERROR_FILE_NOT_FOUND);

    zelvsc::RegKey child;
    ASSERT_EQ(RegOpenKeyExW(parent.Get(), u"0002", 0, KEY_ALL_ACCESS, child.Put()), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"T"), ERROR_SUCCESS);
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(child.Get(), u"X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, ChangesOfAnotherProcessAreSeen) {
    auto key = Create();
    DWORD value = 1;
    ASSERT_EQ(RegSetValueExW(key.Get(), u"N", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_SUCCESS);
    pid_t child = fork();
    if (child == 0) {
        DWORD two = 2;
        zelvsc::RegKey k;
        bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, k.Put()) == ERROR_SUCCESS &&
                  RegSetValueExW(k.Get(), u"N", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4) == ERROR_SUCCESS;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    DWORD cb = 4;
    ASSERT_EQ(RegQueryValueExW(key.Get(), u"N", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cb), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    Create();
    constexpr int kWriters = 4, kValues = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t child = fork();
        if (child == 0) {
            zelvsc::RegKey k;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, k.Put()) != ERROR_SUCCESS) _exit(1);
            for (int i = 0; i < kValues; ++i) {
                std::string n = "w" + std::to_string(w) + "-" + std::to_string(i);
                std::u16string name(n.begin(), n.end());
                DWORD v = static_cast<DWORD>(i);
                if (RegSetValueExW(k.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != 0) _exit(2);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto key = Create();
    DWORD count = 0;
    WCHAR name[32];
    for (DWORD cch = 32; RegEnumValueW(key.Get(), count, name, &cch, nullptr, nullptr, nullptr, nullptr) == 0; cch = 32)
        ++count;
    EXPECT_EQ(count, static_cast<DWORD>(kWriters * kValues));
}

// Readers racing a writer see a whole hive every time, and a writer killed
// at any moment leaves one.
TEST_F(RegistryTest, WriterKilledMidWriteLeavesReadableHive) {
    auto key = Create();
    const BYTE before[] = {'o', 0, 'k', 0};
    ASSERT_EQ(RegSetValueExW(key.Get(), u"Before", 0, REG_SZ, before, sizeof before), ERROR_SUCCESS);
    std::string hive = zelvsc::MachineHivePath();
    auto readsBefore = [&](const char* when, int round) {
        zelvsc::RegKey k;
        BYTE back[4] = {};
        DWORD cb = sizeof back;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, k.Put()), ERROR_SUCCESS) << when << round;
        ASSERT_EQ(RegQueryValueExW(k.Get(), u"Before", nullptr, nullptr, back, &cb), ERROR_SUCCESS) << when << round;
        EXPECT_EQ(0, std::memcmp(back, before, 4));
    };
    for (int round = 0; round < 6; ++round) {
        pid_t child = fork();
        if (child == 0) {
            zelvsc::RegKey k;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, k.Put()) != ERROR_SUCCESS) _exit(1);
            std::vector<BYTE> big(64 * 1024);
            for (unsigned i = 0;; ++i) {
                std::fill(big.begin(), big.end(), static_cast<BYTE>(i));
                RegSetValueExW(k.Get(), u"Big", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size()));
            }
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40 + round * 9);
        while (std::chrono::steady_clock::now() < until) readsBefore("while writing, round ", round);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        // A fresh process's view: a copy read from disk.
        std::string copy = m_root + "/copy" + std::to_string(round);
        std::filesystem::create_directories(copy + "/registry");
        std::filesystem::copy_file(hive, copy + "/registry/machine.hive");
        setenv("ZELVSC_ROOT", copy.c_str(), 1);
        readsBefore("after the kill, round ", round);
        setenv("ZELVSC_ROOT", m_root.c_str(), 1);
    }
}

TEST_F(RegistryTest, UnreadableHiveIsNeverOverwritten) {
    Create();
    std::string hive = zelvsc::MachineHivePath();
    { std::ofstream(hive, std::ios::trunc) << "not a hive\n"; }
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_CANTREAD);
    zelvsc::RegKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, key.Put()), ERROR_CANTREAD);
    EXPECT_EQ(ReadFile(hive), "not a hive\n");
}

TEST_F(RegistryTest, AHiveThatIsNoRegularFileIsRefusedWithoutWaiting) {
    Create();
    const std::string hive = zelvsc::MachineHivePath();
    std::filesystem::copy_file(hive, hive + ".real");
    std::filesystem::remove(hive);
    ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);  // no writer: a blocking open would wait for one
    zelvsc::RegKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, key.Put()), ERROR_CANTREAD);
    std::filesystem::remove(hive);
    std::filesystem::create_symlink(hive + ".real", hive);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, key.Put()), ERROR_CANTREAD)
        << "a link is not followed";
    std::filesystem::remove(hive);
    std::filesystem::rename(hive + ".real", hive);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, key.Put()), ERROR_SUCCESS);
}

// The machine hive belongs to root; an unprivileged process reads it but is
// refused every kind of write access.
TEST_F(RegistryTest, ProcessWithoutWriteRightsGetsAccessDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    auto key = Create();
    const BYTE atr[] = {'3', 0, 'B', 0};
    ASSERT_EQ(RegSetValueExW(key.Get(), u"Atr", 0, REG_SZ, atr, sizeof atr), ERROR_SUCCESS);
    ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);

    pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(100);
        int failures = 0;
        zelvsc::RegKey k;
        for (REGSAM sam : {REGSAM(KEY_ALL_ACCESS), REGSAM(KEY_WRITE), REGSAM(KEY_SET_VALUE)}) {
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, sam, nullptr, k.Put(), nullptr) !=
                ERROR_ACCESS_DENIED)
                failures |= 1;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, sam, k.Put()) != ERROR_ACCESS_DENIED) failures |= 2;
        }
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr, k.Put(), nullptr) !=
            ERROR_ACCESS_DENIED)
            failures |= 4;
        if (RegSetValueExW(HKEY_LOCAL_MACHINE, u"X", 0, REG_SZ, atr, 2) != ERROR_ACCESS_DENIED) failures |= 8;
        BYTE back[4] = {};
        DWORD cb = sizeof back;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ, nullptr, k.Put(), nullptr) != 0 ||
            RegQueryValueExW(k.Get(), u"Atr", nullptr, nullptr, back, &cb) != 0 || cb != 4 ||
            std::memcmp(back, atr, 4) != 0)
            failures |= 16;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failure bits";
}

TEST_F(RegistryTest, NewKeyWithValuesIsCreatedWholeOrNotAtAll) {
    const std::vector<zelvsc::RegValueData> values = {
        {u"Present", REG_DWORD, {0, 0, 0, 0}}, {u"Owner", REG_SZ, {'a', 0, 0, 0}}, {u"Empty", REG_BINARY, {}}};
    const char16_t path[] = u"SYSTEM\\Enum\\ROOT\\X\\0000";
    ASSERT_EQ(zelvsc::RegCreateNewKeyWithValues(HKEY_LOCAL_MACHINE, path, values), ERROR_SUCCESS);
    EXPECT_EQ(zelvsc::RegCreateNewKeyWithValues(HKEY_LOCAL_MACHINE, path, {{u"Present", REG_DWORD, {1, 0, 0, 0}}}),
              ERROR_ALREADY_EXISTS);
    EXPECT_EQ(
        zelvsc::RegCreateNewKeyWithValues(HKEY_LOCAL_MACHINE, u"SYSTEM\\Y", {{u"A", REG_SZ, {}}, {u"a", REG_SZ, {}}}),
        ERROR_INVALID_PARAMETER)
        << "one name twice";
    EXPECT_EQ(zelvsc::RegCreateNewKeyWithValues(HKEY_LOCAL_MACHINE, u"", values), ERROR_INVALID_PARAMETER);

    SwitchToCopyOfRoot();
    zelvsc::RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.Put()), ERROR_SUCCESS);
    for (DWORD i = 0; i < values.size(); ++i) {
        WCHAR name[32];
        DWORD cch = 32, type = 0;
        BYTE data[8];
        DWORD cb = sizeof data;
        ASSERT_EQ(RegEnumValueW(key.Get(), i, name, &cch, nullptr, &type, data, &cb), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(name), values[i].name);
        EXPECT_EQ(type, values[i].type);
        EXPECT_EQ(std::vector<BYTE>(data, data + cb), values[i].data) << "the first call's values stay";
    }
    zelvsc::RegKey other;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Y", 0, KEY_READ, other.Put()), ERROR_FILE_NOT_FOUND);

    std::string hive = zelvsc::MachineHivePath();
    { std::ofstream(hive, std::ios::trunc) << "not a hive\n"; }
    EXPECT_EQ(zelvsc::RegCreateNewKeyWithValues(HKEY_LOCAL_MACHINE, u"SYSTEM\\Z", values), ERROR_CANTREAD);
    EXPECT_EQ(ReadFile(hive), "not a hive\n");

    if (geteuid() != 0) return;
    { std::ofstream(hive, std::ios::trunc) << ""; }
    ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(zelvsc::RegCreateNewKeyWithValues(HKEY_LOCAL_MACHINE, u"SYSTEM\\Z", values) == ERROR_ACCESS_DENIED ? 0
                                                                                                                 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process that may not write is refused";
}

TEST_F(RegistryTest, UserHiveIsSeparateFromMachineHive) {
    auto user = Create(HKEY_CURRENT_USER);
    const BYTE a[] = {'u', 0};
    ASSERT_EQ(RegSetValueExW(user.Get(), u"V", 0, REG_SZ, a, 2), ERROR_SUCCESS);
    auto machine = Create(HKEY_LOCAL_MACHINE);
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueExW(machine.Get(), u"V", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    struct stat st;
    ASSERT_EQ(stat(zelvsc::UserHivePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
