/*
 * Feeds INF files to the class query and to driver binding, starting from the driver's own INF and
 * changing one thing at a time. ClassOf wraps the query for the tests of syntax and of unusable
 * files. The last test binds with altered INFs and compares snapshots of the root, the INF folder
 * and a folder outside them. Each refusal thus has a nearly identical file that is accepted.
 */
#include <sys/stat.h>

#include "devinst_fixture.h"

namespace zelvsc::test {
namespace {

// Replaces the first occurrence of from in the INF.
std::string Patched(const std::string& inf, const std::string& from, const std::string& to) {
    std::string out = inf;
    size_t at = out.find(from);
    // Fails the test if the INF no longer holds the text; otherwise the case would run on an
    // unchanged file and prove nothing.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
}

// Result of one class query. The error has a meaning only when ok is false.
struct InfClass {
    bool ok;
    GUID guid;
    std::u16string name;
    DWORD error;
};

InfClass ClassOf(const std::string& path) {
    InfClass result{};
    WCHAR name[32] = {};
    result.ok = SetupDiGetINFClassW(Wide(path).c_str(), &result.guid, name, 32, nullptr);
    // Read straight after the query, before another call can change it.
    result.error = GetLastError();
    result.name = name;
    return result;
}

TEST_F(DevinstTest, InfClassOfTheDriversInf) {
    auto c = ClassOf(m_inf);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.name, u"SmartCardReader");
    EXPECT_TRUE(c.guid == GUID_DEVCLASS_SMARTCARDREADER);
    EXPECT_EQ(GuidToString(c.guid), u"{50DD5230-BA8A-11D1-BF5D-0000F805F530}");

    GUID guid;
    WCHAR tiny[4];
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetINFClassW(Wide(m_inf).c_str(), &guid, tiny, 4, &required));
    // Counted in characters: 15 for SmartCardReader and 1 for the NUL.
    EXPECT_EQ(required, 16u);
}

TEST_F(DevinstTest, InfSyntaxSubset) {
    // Continuation lines, quoted fields with "" and ';', %% and strings
    // defined after their use, in a UTF-16 file with its byte-order mark.
    std::string text =
        "[version]\r\nsignature=\"$CHICAGO$\"\r\nClass = %Cls% ; comment\r\n"
        "ClassGuid = \\\r\n {50dd5230-ba8a-11d1-bf5d-0000f805f530}\r\n"
        "[Strings]\r\nCls = \"SmartCardReader\"\r\n";
    // FF FE is the little-endian byte-order mark.
    std::string utf16 = "\xFF\xFE";
    // The text is ASCII, so each character is its own low byte followed by a zero high byte.
    for (char c : text) utf16 += std::string{c, '\0'};
    WriteAll(m_infDir + "/wide.inf", utf16);
    auto c = ClassOf(m_infDir + "/wide.inf");
    ASSERT_TRUE(c.ok) << std::hex << c.error;
    EXPECT_EQ(c.name, u"SmartCardReader");
    EXPECT_TRUE(c.guid == GUID_DEVCLASS_SMARTCARDREADER);
}

// INF files and paths that name no usable INF: each is refused with a
// defined error, promptly (a FIFO must not block).
TEST_F(DevinstTest, UnusableInfFilesAreRefused) {
    std::string good = ReadAll(m_inf);
    // The padding is made of semicolons, which start a comment, so it adds length and no entries.
    WriteAll(m_infDir + "/big.inf", good + std::string(1024 * 1024, ';'));
    WriteAll(m_infDir + "/longline.inf", good + "\n;" + std::string(5000, 'x') + "\n");
    // The length 7 is given because the NUL would otherwise end the literal after two letters.
    WriteAll(m_infDir + "/nul.inf", Patched(good, "Class ", std::string("Cl\0ass ", 7)));
    // Puts an entry ahead of the first section header.
    WriteAll(m_infDir + "/nosection.inf", "Signature=\"$Windows NT$\"\n" + good);
    WriteAll(m_infDir + "/quote.inf", Patched(good, "\"$Windows NT$\"", "\"$Windows NT$"));
    WriteAll(m_infDir + "/signature.inf", Patched(good, "$Windows NT$", "$Linux$"));
    WriteAll(m_infDir + "/badclass.inf", Patched(good, "Class       = SmartCardReader", "Class = ..\\..\\x"));
    // The first group is left with seven digits instead of eight.
    WriteAll(m_infDir + "/badguid.inf", Patched(good, "{50DD5230-", "{50DD523-"));
    // No process has this FIFO open for writing, so a plain blocking open for reading would hang
    // the test.
    mkfifo((m_infDir + "/fifo.inf").c_str(), 0600);
    // The empty name yields the path of the folder itself.
    for (const char* name : {"missing.inf", "", "big.inf", "longline.inf", "nul.inf", "nosection.inf", "quote.inf",
                             "signature.inf", "badclass.inf", "badguid.inf", "fifo.inf"}) {
        auto c = ClassOf(m_infDir + "/" + name);
        EXPECT_FALSE(c.ok) << name;
        EXPECT_NE(c.error, 0u) << name;
    }
}

// What an INF names may only mean files beside it and keys of the hive:
// none of these may write anything outside the state root or even stage.
TEST_F(DevinstTest, HostileInfWritesNothingOutsideTheRoot) {
    std::string good = ReadAll(m_inf);
    std::filesystem::create_directories(m_top + "/outside");
    // The files outside do exist, so a refusal of a path that leads there cannot be put down to a
    // missing file.
    WriteAll(m_top + "/outside/libifd-zelvsc.so", "x");
    WriteAll(m_top + "/outside/zelvscd", "x");
    // Each pair is a text of the good INF and its replacement: paths that climb out or are
    // absolute, service names with backslashes or a space, and a comment line of 4101 characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"IfdHandler = libifd-zelvsc.so", "IfdHandler = ../outside/libifd-zelvsc.so"},
        {"IfdHandler = libifd-zelvsc.so", "IfdHandler = " + m_top + "/outside/libifd-zelvsc.so"},
        {"IfdHandler = libifd-zelvsc.so", "IfdHandler = .."},
        {"ServiceBinary = zelvscd", "ServiceBinary = ../outside/zelvscd"},
        {"ServiceBinary = zelvscd", "ServiceBinary = /bin/sh"},
        {"AddService = ZelVirtReader,", "AddService = ..\\..\\..\\Evil,"},
        {"AddService = ZelVirtReader,", "AddService = \"Evil Name\","},
        {"[Strings]", "[Strings]\n;" + std::string(4100, 'A')},
    };
    // A matching device has to exist, or each call would fail for lack of one before the INF
    // mattered.
    AddDevice(kReaderIds);
    auto rootBefore = Snapshot(m_root);
    auto outsideBefore = Snapshot(m_top + "/outside");
    int n = 0;
    for (const auto& [from, to] : cases) {
        std::string path = m_infDir + "/hostile" + std::to_string(n++) + ".inf";
        WriteAll(path, Patched(good, from, to));
        // Taken after the altered INF is written, so that this file does not count as a change.
        auto infBefore = Snapshot(m_infDir);
        EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesW(nullptr, u"ROOT\\ZelnoraVirtualCardReader", Wide(path).c_str(),
                                                        INSTALLFLAG_FORCE, nullptr))
            << to;
        EXPECT_EQ(Snapshot(m_root), rootBefore) << to;
        EXPECT_EQ(Snapshot(m_infDir), infBefore) << to;
    }
    EXPECT_EQ(Snapshot(m_top + "/outside"), outsideBefore);
    // The same device and folder work with the unchanged INF, so the refusals above came from the
    // replacements.
    EXPECT_TRUE(UpdateDriverForPlugAndPlayDevicesW(nullptr, u"ROOT\\ZelnoraVirtualCardReader", Wide(m_inf).c_str(),
                                                   INSTALLFLAG_FORCE, nullptr))
        << "the unpatched INF binds";
    // Everything that did get written lies below the root or is ours.
    for (const auto& [path, content] : Snapshot(m_top))
        EXPECT_TRUE(path.rfind(m_root, 0) == 0 || path.rfind(m_infDir, 0) == 0 ||
                    path.rfind(m_top + "/outside", 0) == 0)
            << path;
}

}  // namespace
}  // namespace zelvsc::test
