// Start-up: the install and remove switches of the real program, which end
// without a window (and without a display); the start without arguments,
// whose first history message is the driver detection, alone and on a lab
// with the real daemon and pcscd.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include "zelvsc_test/TempDir.h"
#include "CLab.h"
#include "support/ManagerWindow.h"

namespace fs = std::filesystem;

namespace {

std::string g_bin;

struct RunResult {
    int status = -1;  // exit status, or -1 when it had to be killed
    std::string output;
};

// Runs the program with the environment given (nothing else inherited but
// PATH and HOME), in folder cwd, for at most `seconds` seconds.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd, const std::vector<std::string>& env,
                     int seconds = 20) {
    RunResult result;
    std::string outPath = fs::temp_directory_path() / ("zelvsc-app-out." + std::to_string(getpid()));
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<std::string> environment = env;
        for (const char* keep : {"PATH", "HOME"})
            if (const char* v = getenv(keep)) environment.push_back(std::string(keep) + "=" + v);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    std::ifstream in(outPath);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    fs::remove(outPath);
    return result;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempRoot {
public:
    TempRoot() {
        m_path = zelvsc::test::MakeTempDir("zelvsc-apptest.");
        fs::create_directories(m_path / "dev");
    }
    ~TempRoot() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }
    std::vector<std::string> Env() const {
        return {"ZELVSC_ROOT=" + m_path.string(), "ZELVSC_DEVDIR=" + (m_path / "dev").string()};
    }

private:
    fs::path m_path;
};

TEST(StartUp, SwitchesInstallAndRemoveWithoutAWindowOrADisplay) {
    TempRoot root;
    const fs::path conf = root.Path() / "pcscd" / "reader.conf";
    const std::string program = g_bin + "/ZelVirtualSmartCard";

    RunResult install = RunProgram({program, "/Register"}, g_bin, root.Env());
    EXPECT_EQ(install.status, 0) << install.output;
    EXPECT_NE(ReadFile(conf).find("FRIENDLYNAME \"Zelnora Virtual Card Reader 0\""), std::string::npos);

    RunResult again = RunProgram({program, "-regserver"}, g_bin, root.Env());
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(ReadFile(conf).find("Zelnora Virtual Card Reader 1"), std::string::npos);

    RunResult remove = RunProgram({program, "-UNREGSERVER"}, g_bin, root.Env());
    EXPECT_EQ(remove.status, 0) << remove.output;
    EXPECT_EQ(ReadFile(conf).find("FRIENDLYNAME"), std::string::npos);

    RunResult removeAgain = RunProgram({program, "/Unregister"}, g_bin, root.Env());
    EXPECT_EQ(removeAgain.status, 0) << removeAgain.output;
}

TEST(StartUp, RegisterWithoutAnInfInTheFolderInstallsNothing) {
    TempRoot root;
    RunResult install = RunProgram({g_bin + "/ZelVirtualSmartCard", "/register"}, root.Path().string(), root.Env());
    EXPECT_EQ(install.status, 1) << "silent, but the status tells";
    EXPECT_EQ(ReadFile(root.Path() / "pcscd" / "reader.conf").find("FRIENDLYNAME"), std::string::npos);
}

TEST(StartUp, HelpAndTheMissingDisplayAreExplained) {
    TempRoot root;
    RunResult help = RunProgram({g_bin + "/ZelVirtualSmartCard", "--help"}, root.Path().string(), root.Env());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("/Register"), std::string::npos);
    RunResult window = RunProgram({g_bin + "/ZelVirtualSmartCard"}, root.Path().string(), root.Env());
    EXPECT_EQ(window.status, 2);
    EXPECT_NE(window.output.find("xvfb-run -a"), std::string::npos) << window.output;
    // A display that is named but cannot be opened (no server there): the
    // same status and advice, not an abort.
    std::vector<std::string> env = root.Env();
    env.push_back("DISPLAY=:9876");
    RunResult unreachable = RunProgram({g_bin + "/ZelVirtualSmartCard"}, root.Path().string(), env);
    EXPECT_EQ(unreachable.status, 2) << unreachable.output;
    EXPECT_NE(unreachable.output.find("cannot open display :9876"), std::string::npos) << unreachable.output;
    EXPECT_NE(unreachable.output.find("xvfb-run -a"), std::string::npos) << unreachable.output;
}

// The manager's own switches, read the GNU way (the framework's "/Register"
// and the like have their tests above): each form of a value, "--", and
// what is refused before any window or print job.
TEST(StartUp, OwnSwitchesTakeEveryFormAndRefuseTheUnknown) {
    TempRoot root;
    const fs::path trace = root.Path() / "list.xml";
    fs::copy_file(ZELVSC_EXAMPLE_TRACE, trace);
    const std::string bin = g_bin + "/ZelVirtualSmartCard";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;  // in the output
        const char* pdf;   // written in the folder, or null
    };
    const Case cases[] = {
        {{"-h"}, 0, "usage: ZelVirtualSmartCard", nullptr},
        {{"--he"}, 0, "usage: ZelVirtualSmartCard", nullptr},
        {{"--bogus"}, 2, "ZelVirtualSmartCard: unknown option --bogus (see --help)", nullptr},
        {{trace.string(), "--bogus=1"}, 2, "unknown option --bogus=1", nullptr},
        {{"--help=yes"}, 2, "unknown option --help=yes", nullptr},
        {{"--print-to"}, 2, "--print-to needs the name of a PDF file", nullptr},
        {{"--print-to=", trace.string()}, 2, "--print-to needs the name of a PDF file", nullptr},
        {{"--print-to=equals.pdf", trace.string()}, 0, "", "equals.pdf"},
        {{trace.string(), "--print-to", "-after.pdf"}, 0, "", "-after.pdf"},
        {{"--print-to", "ended.pdf", "--", trace.string()}, 0, "", "ended.pdf"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{bin};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = RunProgram(args, root.Path(), root.Env());
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << testing::PrintToString(c.args) << run.output;
        if (c.pdf) {
            EXPECT_EQ(ReadFile(root.Path() / c.pdf).rfind("%PDF", 0), 0u) << c.pdf;
        }
    }
    std::vector<std::string> pdfs;
    for (const auto& entry : fs::directory_iterator(root.Path()))
        if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path().filename().string());
    std::sort(pdfs.begin(), pdfs.end());
    EXPECT_EQ(pdfs, (std::vector<std::string>{"-after.pdf", "ended.pdf", "equals.pdf"}));
}

TEST(StartUp, InfPathIsFormedWithin260Characters) {
    TempRoot root;
    const fs::path before = fs::current_path();
    fs::current_path(root.Path());
    EXPECT_EQ(CZelVirtualSmartCardApp::InfPathInCurrentFolder(),
              CString::FromUtf8((root.Path() / "ZelVirtReader.inf").string()));
    fs::path deep = root.Path();
    while (deep.string().size() < 250) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    fs::current_path(deep);
    EXPECT_TRUE(CZelVirtualSmartCardApp::InfPathInCurrentFolder().IsEmpty());
    fs::current_path(before);
}

// A file name that is not UTF-8 (here Latin-1) on the command line names
// that file: the start opens it, --print-to prints it, and a PDF name of
// that kind (or one that Qt reads otherwise) is written under its own bytes,
// nothing beside it.
TEST(StartUp, CommandLineNamesThatAreNotUtf8ReachTheFileSystemUnchanged) {
    TempRoot root;
    const fs::path trace = root.Path() / "caf\xE9.xml";
    fs::copy_file(ZELVSC_EXAMPLE_TRACE, trace);
    const std::string bin = g_bin + "/ZelVirtualSmartCard";

    const fs::path pdf = root.Path() / "r\xE9sum\xE9.pdf";
    RunResult printed = RunProgram({bin, "--print-to", pdf.string(), trace.string()}, root.Path(), root.Env());
    EXPECT_EQ(printed.status, 0) << printed.output;
    EXPECT_EQ(ReadFile(pdf).rfind("%PDF", 0), 0u);
    const fs::path text = root.Path() / "report.txt";
    ASSERT_EQ(std::system(("pdftotext '" + pdf.string() + "' '" + text.string() + "'").c_str()), 0);
    EXPECT_NE(ReadFile(text).find("00000005"), std::string::npos) << "the records of the file";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.Path()))
        if (entry.path().extension() == ".pdf") names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"r\xE9sum\xE9.pdf"});
    // A name that starts with a byte-order mark, which Qt's text of it drops.
    RunResult marked = RunProgram({bin, "--print-to", "\xEF\xBB\xBFplan.pdf", trace.string()}, root.Path(), root.Env());
    EXPECT_EQ(marked.status, 0) << marked.output;
    EXPECT_EQ(ReadFile(root.Path() / "\xEF\xBB\xBFplan.pdf").rfind("%PDF", 0), 0u);
    EXPECT_FALSE(fs::exists(root.Path() / "plan.pdf"));

    // Without --print-to the window opens (the run is ended after 3 s);
    // a name of no file is refused at once.
    std::vector<std::string> env = root.Env();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    RunResult started = RunProgram({bin, trace.string()}, root.Path(), env, 3);
    EXPECT_EQ(started.status, -1) << started.output;
    EXPECT_EQ(started.output.find("cannot read"), std::string::npos) << started.output;
    RunResult missing = RunProgram({bin, (root.Path() / "caf\xE8.xml").string()}, root.Path(), env);
    EXPECT_NE(missing.status, -1);
    EXPECT_NE(missing.output.find("cannot read " + (root.Path() / "caf\xE8.xml").string()), std::string::npos)
        << missing.output;
}

// A file on the command line that cannot be opened ends the start with
// status 1 and the reason; without a screen for the framework's message box
// (here the offscreen platform) the reason goes to stderr.
TEST(StartUp, AFileThatCannotBeOpenedEndsTheStartWithTheReason) {
    TempRoot root;
    const fs::path fifo = root.Path() / "fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {
        {root.Path() / "missing.xml", "No such file or directory"},
        {root.Path() / "dev", "Is a directory"},
        {fifo, "Not a regular file"},
        {root.Path() / "missing" / "five.xml", "No such file or directory"},
    };
    std::vector<std::string> env = root.Env();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        RunResult run = RunProgram({g_bin + "/ZelVirtualSmartCard", c.path.string()}, root.Path(), env);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("ZelVirtualSmartCard: cannot read " + c.path.string() + ": " + c.reason),
                  std::string::npos)
            << run.output;
    }
}

TEST(StartUp, WithoutADriverTheFirstHistoryMessageSaysSo) {
    TempRoot root;
    setenv("ZELVSC_ROOT", root.Path().c_str(), 1);
    setenv("ZELVSC_DEVDIR", (root.Path() / "dev").c_str(), 1);
    zelvsc::test::ManagerWindow window;
    ASSERT_TRUE(window.Started());
    ASSERT_NE(window.Doc()->GetHistoryEntry(0), nullptr);
    EXPECT_EQ(window.Doc()->GetHistoryEntry(0)->text, u"ZelSmartCard driver not found !");
    EXPECT_EQ(window.History()->GetListCtrl().GetItemText(0, 1), u"ZelSmartCard driver not found !");
    EXPECT_EQ(window.Tree()->GetTreeCtrl().GetCount(), 0u);
}

TEST(StartUp, OnTheLabTheTreeShowsTheReaderAndTheDriverIsFound) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    std::u16string version;
    ASSERT_EQ(CDriverCom().QueryVersion(&version), DriverOk);

    zelvsc::test::ManagerWindow window;
    ASSERT_TRUE(window.Started());
    EXPECT_EQ(window.Doc()->GetHistoryEntry(0)->text, u"ZelSmartCard driver found ! (Version: " + version + u")");
    CTreeCtrl& tree = window.Tree()->GetTreeCtrl();
    HTREEITEM reader = tree.GetRootItem();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(tree.GetItemText(reader), u"Zelnora Virtual Card Reader 0");
    EXPECT_EQ(tree.GetNextSiblingItem(reader), nullptr);
    std::vector<std::u16string> rows;
    for (HTREEITEM row = tree.GetChildItem(reader); row; row = tree.GetNextSiblingItem(row))
        rows.push_back(tree.GetItemText(row));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], u"Vendor: Zelnora");
    EXPECT_EQ(rows[1], u"Product: Virtual Card Reader V1");
    EXPECT_EQ(rows[2].rfind(u"Reg. path: ROOT\\SMARTCARDREADER\\", 0), 0u);
    EXPECT_EQ(rows[3].rfind(u"Service: ", 0), 0u);
    EXPECT_EQ(window.Tree()->GetSelectedReader(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_bin = ZELVSC_BIN_DIR;
    // Nothing of the machine's state: a private root until a test sets its own.
    TempRoot processRoot;
    setenv("ZELVSC_ROOT", processRoot.Path().c_str(), 1);
    setenv("ZELVSC_DEVDIR", (processRoot.Path() / "dev").c_str(), 1);
    CLab::UseProcessSocket();
    QApplication app(argc, argv);
    for (const char* face : {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Arial"})
        QFont::insertSubstitution(QString::fromLatin1(face), QStringLiteral("Liberation Sans"));
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    return result;
}
