/*
 * Gives the device installation tests a fresh directory tree each, points the library at it
 * through the environment, and removes it afterwards. AddDevice goes through the SetupDi calls in
 * the order they need: create the node, set its hardware IDs, register it. The file helpers let a
 * test write input, read results and compare whole directories before and after a call.
 */
#pragma once
// A private state root with a folder holding the driver's INF and stand-ins
// for the plugin and the daemon it names.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "zelvsc_test/TempDir.h"
#include "platform/devinst.h"

namespace zelvsc::test {

inline std::string ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a caller cannot tell it from an
    // empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
    // The stream is a temporary, so the text is flushed and the file closed by the end of this
    // statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Widens char by char, which is right for ASCII only; a UTF-8 sequence would come out as unrelated
// units.
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class DevinstTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_top = zelvsc::test::MakeTempDir("zelvsc-devinst-");
        m_root = m_top + "/root";
        m_infDir = m_top + "/driver";
        std::filesystem::create_directories(m_root);
        std::filesystem::create_directories(m_infDir);
        setenv("ZELVSC_ROOT", m_root.c_str(), 1);
        // Cleared so that a value inherited from the calling shell cannot reach the test.
        unsetenv("ZELVSC_DEVDIR");
        m_inf = m_infDir + "/ZelVirtReader.inf";
        std::filesystem::copy_file(ZELVSC_INF_SOURCE, m_inf);
        // Binding fails with ERROR_FILE_NOT_FOUND when the plugin is not beside the INF, so the
        // content does not matter but the file must exist.
        WriteAll(m_infDir + "/libifd-zelvsc.so", "plugin");
        WriteAll(m_infDir + "/zelvscd", "daemon");
    }
    void TearDown() override { std::filesystem::remove_all(m_top); }

    // Creates and registers one device with the given hardware-ID bytes.
    std::u16string AddDevice(const std::u16string& multiSz, bool present = true) {
        DevInfoSet set(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SMARTCARDREADER, nullptr));
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        EXPECT_TRUE(SetupDiCreateDeviceInfoW(set.Get(), u"SmartCardReader", &GUID_DEVCLASS_SMARTCARDREADER, nullptr,
                                             nullptr, DICD_GENERATE_ID, &data));
        // The size is in bytes, two per unit, and includes the terminating NULs that the caller
        // put into multiSz.
        EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyW(set.Get(), &data, SPDRP_HARDWAREID,
                                                      reinterpret_cast<const BYTE*>(multiSz.data()),
                                                      static_cast<DWORD>(multiSz.size() * 2)));
        if (present) {
            EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set.Get(), &data));
        }
        WCHAR id[260] = {};
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(set.Get(), &data, id, 260, nullptr));
        if (!present) {
            // Registered, then taken out of the current configuration.
            EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set.Get(), &data));
            // The removal is limited to the configuration, so the node stays known: a listing
            // without DIGCF_PRESENT still returns it.
            SP_REMOVEDEVICE_PARAMS params{
                {sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, DI_REMOVEDEVICE_CONFIGSPECIFIC, 0};
            EXPECT_TRUE(SetupDiSetClassInstallParamsW(set.Get(), &data, &params.ClassInstallHeader, sizeof params));
            EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set.Get(), &data));
        }
        return id;
    }

    std::string m_top, m_root, m_infDir, m_inf;
};

// The first NUL ends the one ID and the second ends the list.
inline const std::u16string kReaderIds = std::u16string(u"ROOT\\ZelnoraVirtualCardReader") + u'\0' + u'\0';

// Every file below dir, with its content.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
    // The map is sorted by path, so comparing two snapshots shows files added, removed or changed;
    // a new empty directory does not show.
    std::map<std::string, std::string> files;
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files[entry.path().string()] = ReadAll(entry.path().string());
    return files;
}

}  // namespace zelvsc::test
