// The manager's --print-to option, run as a program: no window, no dialog,
// a PDF of the report, and its exit status.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <platform/registry.h>

#include "PdfPages.h"

namespace {

using zelvsc::test::print::TempDir;

// The manager's exit status; its output goes to *output when given. With
// asUser, root runs it as the user nobody (whose permissions are checked)
// in a root that nobody owns.
int RunManager(const TempDir& root, const std::string& args, std::string* output = nullptr, bool asUser = false) {
    std::string prefix;
    std::optional<zelvsc::test::SharedDir> shared;  // the build may lie where the user nobody may not go
    std::string manager = ZEL_MANAGER_PATH;
    if (asUser && geteuid() == 0) {
        if (std::system(("chown -R nobody '" + root.path() + "'").c_str()) != 0) return -2;
        prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
        manager = shared.emplace().CopyProgram(manager);
    }
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ZELVSC_ROOT='" + root.path() +
                            "' ZELVSC_DEVDIR='" + root.File("dev") + "' PCSCLITE_CSOCK_NAME='" +
                            root.File("none.comm") + "' ";
    const std::string log = root.File("manager.log");
    const int status = std::system((prefix + env + manager + " " + args + " >'" + log + "' 2>&1").c_str());
    if (output) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PrintTo, WritesTheReportWithoutADisplayAndReportsFailure) {
    // Reading the PDF back asks Qt where the printable area lies.
    int argc = 1;
    char name[] = "test_print_to";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    TempDir root;
    ASSERT_EQ(std::system(("mkdir -p '" + root.File("dev") + "'").c_str()), 0);
    EXPECT_EQ(RunManager(root, "--print-to '" + root.File("report.pdf") + "'"), 0);
    EXPECT_EQ(zelvsc::test::print::PdfPageCount(root.File("report.pdf")), 1);
    std::vector<zelvsc::test::print::Word> words = zelvsc::test::print::PdfWords(root.File("report.pdf"), 1);
    EXPECT_TRUE(zelvsc::test::print::Find(words, "History"));

    EXPECT_EQ(RunManager(root, "--print-to"), 2);
    EXPECT_EQ(RunManager(root, "--print-to '" + root.File("no/such/folder/x.pdf") + "'"), 1);
}

TEST(PrintTo, PrintsTheRecordsOfTheTraceFileNamed) {
    int argc = 1;
    char name[] = "test_print_to";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    TempDir root;
    ASSERT_EQ(std::system(("mkdir -p '" + root.File("dev") + "'").c_str()), 0);
    EXPECT_EQ(RunManager(root, "--print-to '" + root.File("trace.pdf") + "' '" ZEL_EXAMPLE_TRACE "'"), 0);
    std::vector<zelvsc::test::print::Word> words;
    for (int page = 1; page <= zelvsc::test::print::PdfPageCount(root.File("trace.pdf")); ++page)
        for (const zelvsc::test::print::Word& word : zelvsc::test::print::PdfWords(root.File("trace.pdf"), page))
            words.push_back(word);
    for (const char* item : {"00000001", "00000005"}) EXPECT_TRUE(zelvsc::test::print::Find(words, item)) << item;
    // The driver is looked for also when the manager starts with a file.
    EXPECT_TRUE(zelvsc::test::print::Find(words, "History"));

    EXPECT_EQ(RunManager(root, "--print-to '" + root.File("none.pdf") + "' '" + root.File("missing.xml") + "'"), 1);
}

// A target that exists but takes no PDF fails with status 1, says why, and
// an existing file keeps its contents.
TEST(PrintTo, TargetThatCannotBeWrittenFailsWithTheReason) {
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"read-only.pdf", "Permission denied"},
        {"folder.pdf", "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        std::filesystem::create_directories(root.File("dev"));
        const std::string target = root.File(c.name);
        if (std::string(c.reason) == "Is a directory") {
            std::filesystem::create_directory(target);
        } else {
            std::ofstream(target) << "old contents";
            std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
        }
        std::string output;
        EXPECT_EQ(RunManager(root, "--print-to '" + target + "'", &output, true), 1) << output;
        EXPECT_NE(output.find(std::string("cannot write ") + target + ": " + c.reason), std::string::npos) << output;
        if (std::filesystem::is_regular_file(target)) {
            std::ifstream in(target);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), "old contents");
        }
    }
}

// Runs a shell command line; its exit status, its output in *output.
int RunShell(const std::string& command, const std::string& log, std::string* output) {
    const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    *output = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A target where the PDF does not fit: status 1 with the reason, no file
// (whole or part) under the target's name, an existing file as it was, and
// nothing else left behind. The full disk is a tmpfs of 8 KiB (one report
// takes about 12 KiB), mounted in a mount namespace of the run's own.
TEST(PrintTo, AFullDiskFailsWithTheReasonAndLeavesNoBrokenFile) {
    TempDir root;
    std::filesystem::create_directories(root.File("dev"));
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ZELVSC_ROOT='" + root.path() +
                            "' ZELVSC_DEVDIR='" + root.File("dev") + "' PCSCLITE_CSOCK_NAME='" +
                            root.File("none.comm") + "' ";
    const std::string manager = env + "'" + ZEL_MANAGER_PATH + "' --print-to ";
    std::string output;

    EXPECT_EQ(RunShell(manager + "/dev/full", root.File("log"), &output), 1) << output;
    EXPECT_NE(output.find("cannot write /dev/full: No space left on device"), std::string::npos) << output;

    const std::string disk = root.File("disk");
    std::filesystem::create_directories(disk);
    if (std::system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for the small disk";
    const struct {
        const char* name;
        const char* before;  // the file's contents before the run, or null for none
    } cases[] = {{"new.pdf", nullptr}, {"old.pdf", "old contents"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string steps = "mount -t tmpfs -o size=8k tmpfs '" + disk + "'";
        if (c.before) steps += " && printf '" + std::string(c.before) + "' >'" + disk + "/" + c.name + "'";
        steps += " && " + manager + "'" + disk + "/" + c.name + "'";
        steps += "; status=\\$?; ls -A '" + disk + "' >'" + root.File("names") + "'";
        if (c.before) steps += "; cat '" + disk + "/" + c.name + "' >'" + root.File("after") + "'";
        steps += "; exit \\$status";
        EXPECT_EQ(RunShell("unshare -rm sh -c \"" + steps + "\"", root.File("log"), &output), 1) << output;
        EXPECT_NE(output.find("cannot write " + disk + "/" + c.name + ": No space left on device"), std::string::npos)
            << output;
        std::ifstream names(root.File("names"));
        std::stringstream listed;
        listed << names.rdbuf();
        EXPECT_EQ(listed.str(), c.before ? std::string(c.name) + "\n" : "");
        if (c.before) {
            std::ifstream after(root.File("after"));
            std::stringstream text;
            text << after.rdbuf();
            EXPECT_EQ(text.str(), c.before);
        }
    }
    EXPECT_EQ(FolderNames(disk), std::vector<std::string>{}) << "the small disk lived in the run's namespace only";
}

// A trace file of n records without data, numbered from 1.
void WriteEmptyRecords(const std::string& path, int n) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListCmd "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:Zelnora1=\"http://www.zelnora.com/2000/DataType\">";
    for (int i = 1; i <= n; ++i)
        out << "<DataInfo><CmdId>" << i << "</CmdId><DataType>0</DataType><Data></Data></DataInfo>";
    out << "</ListCmd>";
}

// File > Print Setup's choice in the user's settings below root: paper of
// 100 x 52 mm with 2 mm margins (181 units high, 117 of them for blocks),
// where one record without data (106 units) fills a page and the history's
// few lines fit on one.
void StoreSmallPaper(const TempDir& root) {
    ASSERT_EQ(::setenv("ZELVSC_ROOT", root.path().c_str(), 1), 0);
    zelvsc::RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              u"Software\\Local AppWizard-Generated Applications\\ZelVirtualSmartCard\\Print Setup", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    const std::pair<const char16_t*, DWORD> values[] = {
        {u"PageWidth", 10000}, {u"PageHeight", 5200}, {u"Landscape", 0},     {u"MarginLeft", 200},
        {u"MarginTop", 200},   {u"MarginRight", 200}, {u"MarginBottom", 200}};
    for (const auto& [name, value] : values)
        ASSERT_EQ(RegSetValueExW(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
    ::unsetenv("ZELVSC_ROOT");
}

std::string PageText(const std::string& pdf, int page) {
    return zelvsc::test::print::Joined(zelvsc::test::print::PdfWords(pdf, page));
}

// Reports around the 65,535 pages a page range of 16 bits can name: every
// record on a page of its own, then the history on the last page; the
// report ends there and is not cut short.
class PrintToEveryPage : public ::testing::TestWithParam<int> {};

TEST_P(PrintToEveryPage, LastRecordAndHistoryArePrinted) {
    const int records = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // An instrumented manager takes more than a quarter of an hour for 65,536
    // pages; the page loop it would check is the one the short row runs.
    if (records > 1000) GTEST_SKIP() << "too slow under AddressSanitizer";
#endif
    int argc = 1;
    char name[] = "test_print_to";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    TempDir root;
    std::filesystem::create_directories(root.File("dev"));
    StoreSmallPaper(root);
    WriteEmptyRecords(root.File("list.xml"), records);
    std::string output;
    ASSERT_EQ(RunManager(root, "--print-to '" + root.File("list.pdf") + "' '" + root.File("list.xml") + "'", &output),
              0)
        << output;
    const std::string pdf = root.File("list.pdf");
    ASSERT_EQ(zelvsc::test::print::PdfPageCount(pdf), records + 1);
    char item[32];
    std::snprintf(item, sizeof item, "Item: %08d", records);
    const std::string lastRecordPage = PageText(pdf, records);
    EXPECT_NE(lastRecordPage.find(item), std::string::npos) << lastRecordPage;
    EXPECT_NE(lastRecordPage.find("Page: " + std::to_string(records)), std::string::npos) << lastRecordPage;
    const std::string historyPage = PageText(pdf, records + 1);
    EXPECT_EQ(historyPage.find("Item:"), std::string::npos) << historyPage;
    EXPECT_NE(historyPage.find("History Time: "), std::string::npos) << historyPage;
    EXPECT_NE(historyPage.find("Page: " + std::to_string(records + 1)), std::string::npos) << historyPage;
}

// A short report, exactly 65,535 pages (the old cap), and one page more.
INSTANTIATE_TEST_SUITE_P(AroundTheOldCap, PrintToEveryPage, ::testing::Values(3, 65534, 65535));

}  // namespace
