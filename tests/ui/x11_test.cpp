// The manager on a real X server (a private Xvfb started by main): what only
// a windowing system shows. The CAP, NUM and SCRL panes follow the server's
// keyboard indicators, and a file on the command line that cannot be opened
// shows the framework's message box with the reason, then ends the start
// (a recent file that is gone gets the same box and leaves the list).

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <framework/app.h>

#include "res/resource.h"
#include "support/ManagerWindow.h"
#include "zelvsc_test/TempDir.h"

// Xlib last: its macros (None, Bool, Status) clash with the names above.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

Display* QtDisplay() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Sets the server's lock state as the keys would: Caps Lock and Num Lock
// through their locked modifiers, Scroll Lock (bound to no modifier in the
// default keymap) through its indicator.
void SetLocks(Display* display, bool caps, bool num, bool scroll) {
    const unsigned numMask = XkbKeysymToModifiers(display, XK_Num_Lock);
    const unsigned affect = LockMask | numMask;
    XkbLockModifiers(display, XkbUseCoreKbd, affect, (caps ? LockMask : 0u) | (num ? numMask : 0u));
    XkbSetNamedIndicator(display, XInternAtom(display, "Scroll Lock", False), True, scroll ? True : False, False,
                         nullptr);
    XSync(display, False);
}

TEST(KeyIndicators, PanesShowTheLockKeysTheServerReports) {
    Display* display = QtDisplay();
    ASSERT_NE(display, nullptr) << "not on X11: " << QGuiApplication::platformName().toStdString();
    Substitutes substitutes({});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    window.Frame()->ShowWindow(SW_SHOWNORMAL);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.Frame()->GetWidget()));
    CStatusBar& status = window.Frame()->m_wndStatusBar;
    ASSERT_EQ(status.GetCount(), 4);

    const struct {
        bool caps, num, scroll;
    } rows[] = {
        {false, false, false}, {true, false, false}, {false, true, false},
        {false, false, true},  {true, true, true},   {false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "caps " << row.caps << " num " << row.num << " scroll " << row.scroll);
        SetLocks(display, row.caps, row.num, row.scroll);
        window.Pump(20);
        window.Frame()->OnUpdateCmdUI();  // what the framework runs when idle
        EXPECT_EQ(status.GetPaneText(1), row.caps ? u"CAP" : u"");
        EXPECT_EQ(status.GetPaneText(2), row.num ? u"NUM" : u"");
        EXPECT_EQ(status.GetPaneText(3), row.scroll ? u"SCRL" : u"");
        EXPECT_EQ(status.GetPaneText(0), u"Ready");
    }
}

// The framework's standard open fails with its message box, which names the
// file and the reason; after OK the start ends, with status 1.
TEST(CommandLineOpen, AFileThatCannotBeOpenedShowsTheBoxThenEndsTheStart) {
    const fs::path dir = zelvsc::test::MakeTempDir("zelvsc-x11open.");
    const fs::path fifo = dir / "fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char16_t* reason;
    } cases[] = {
        {dir / "missing.xml", u"No such file or directory"},
        {dir, u"Is a directory"},
        {fifo, u"Not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        Substitutes substitutes({});
        CString shown;
        bool visible = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            shown = CString::FromUtf8(box->text().toStdString());
            visible = box->isVisible();
            box->button(QMessageBox::Ok)->click();
        });
        watch.start(20);
        QElapsedTimer timer;
        timer.start();
        ManagerWindow window({CString::FromUtf8(c.path.string())});
        watch.stop();
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_TRUE(visible);
        EXPECT_EQ(shown,
                  u"Failed to open document.\n\n" + CString::FromUtf8(c.path.string()) + u": " + c.reason + u".");
        EXPECT_FALSE(window.Started());
        EXPECT_EQ(AfxGetApp()->ExitInstance(), 1);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A recent file that is gone: the same box, then it leaves the list; the
// window stays.
TEST(RecentFileOpen, AFileThatIsGoneShowsTheBoxAndLeavesTheList) {
    Substitutes substitutes({});
    ManagerWindow window;
    ASSERT_TRUE(window.Started());
    const CString gone = u"/nonexistent-folder/gone.xml";
    AfxGetApp()->m_recentFiles = {gone};
    CString shown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = CString::FromUtf8(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
        }
    });
    watch.start(20);
    window.Frame()->OnUpdateCmdUI();
    window.Frame()->OnCommand(ID_FILE_MRU_FILE1);
    watch.stop();
    EXPECT_EQ(shown, u"Failed to open document.\n\n" + gone + u": No such file or directory.");
    EXPECT_TRUE(AfxGetApp()->GetRecentFiles().empty());
    EXPECT_NE(AfxGetApp()->m_pMainWnd, nullptr);
}

// A private X server for the run: Xvfb on a display it picks itself.
class PrivateXServer {
public:
    bool Start() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The server goes with this process, also when a sanitizer or
            // a crash ends it before the destructor runs.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            return false;
        }
        std::string number;
        char ch = 0;
        while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        ::close(fds[0]);
        if (number.empty()) return false;
        m_display = ":" + number;
        return true;
    }
    ~PrivateXServer() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    const std::string& DisplayName() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no server.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    PrivateXServer server;
    if (!server.Start()) {
        std::fputs("cannot start Xvfb (Debian package xvfb)\n", stderr);
        return 1;
    }
    setenv("DISPLAY", server.DisplayName().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zelvsc-x11test.");
    if (!made) return 2;
    zelvsc::test::UsePrivateStateRoot(*made);
    int result = 0;
    {
        QApplication app(argc, argv);
        for (const char* face : {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Arial"})
            QFont::insertSubstitution(QString::fromLatin1(face), QStringLiteral("Liberation Sans"));
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    fs::remove_all(*made, ignored);
    return result;
}
