// The manager's --print-to option, run as a program: no window, no dialog,
// a PDF of the report, and its exit status.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <QGuiApplication>

#include <gtest/gtest.h>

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

}  // namespace
