// The manager's --print-to option, run as a program: no window, no dialog,
// a PDF of the report, and its exit status.

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "PdfPages.h"

namespace {

using printtest::TempDir;

int RunManager(const TempDir& root, const std::string& args)
{
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ZELVSC_ROOT='" + root.Path() +
                            "' ZELVSC_DEVDIR='" + root.File("dev") + "' PCSCLITE_CSOCK_NAME='" +
                            root.File("none.comm") + "' ";
    const int status = std::system((env + ZEL_MANAGER_PATH + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PrintTo, WritesTheReportWithoutADisplayAndReportsFailure)
{
    // Reading the PDF back asks Qt where the printable area lies.
    int argc = 1;
    char name[] = "test_print_to";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    TempDir root;
    ASSERT_EQ(std::system(("mkdir -p '" + root.File("dev") + "'").c_str()), 0);
    EXPECT_EQ(RunManager(root, "--print-to '" + root.File("report.pdf") + "'"), 0);
    EXPECT_EQ(printtest::PdfPageCount(root.File("report.pdf")), 1);
    std::vector<printtest::Word> words = printtest::PdfWords(root.File("report.pdf"), 1);
    EXPECT_TRUE(printtest::Find(words, "History"));

    EXPECT_EQ(RunManager(root, "--print-to"), 2);
    EXPECT_EQ(RunManager(root, "--print-to '" + root.File("no/such/folder/x.pdf") + "'"), 1);
}

TEST(PrintTo, PrintsTheRecordsOfTheTraceFileNamed)
{
    int argc = 1;
    char name[] = "test_print_to";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    TempDir root;
    ASSERT_EQ(std::system(("mkdir -p '" + root.File("dev") + "'").c_str()), 0);
    EXPECT_EQ(RunManager(root, "--print-to '" + root.File("trace.pdf") + "' '" ZEL_EXAMPLE_TRACE "'"), 0);
    std::vector<printtest::Word> words;
    for (int page = 1; page <= printtest::PdfPageCount(root.File("trace.pdf")); ++page)
        for (const printtest::Word& word : printtest::PdfWords(root.File("trace.pdf"), page)) words.push_back(word);
    for (const char* item : {"00000001", "00000005"}) EXPECT_TRUE(printtest::Find(words, item)) << item;
    // The driver is looked for also when the manager starts with a file.
    EXPECT_TRUE(printtest::Find(words, "History"));

    EXPECT_EQ(RunManager(root, "--print-to '" + root.File("none.pdf") + "' '" + root.File("missing.xml") + "'"), 1);
}

}  // namespace
