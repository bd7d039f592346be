// Start-up to the window shown: from the beginning of main() until the main
// window's first paint, as the program starts (run it inside the lab for a
// real reader: scripts/lab --readers 1 -- <build>/bin/bench_startup).
// Against a floor measured in the same run: this program started again
// with --floor, which shows a plain Qt main window of the same make (menus,
// a tool bar, a status bar, the two splitters with a tree, a list of the
// same columns and the tabbed lists below) and measures it the same way.
// Target: start-up at most kStartupLimit times the floor.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QEvent>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QWidget>

#include "app/ZelVirtualSmartCardApp.h"
#include "bench_common.h"
#include "document/ZelVirtualSmartCardDoc.h"
#include "readers/CSCReader.h"
#include "ui/MainFrame.h"

namespace {

constexpr double kStartupLimit = 2.0;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void WaitForPaint(QWidget* window) {
    FirstPaint paint;
    window->installEventFilter(&paint);
    while (!paint.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    window->removeEventFilter(&paint);
}

QTreeWidget* ListOf(const QStringList& columns) {
    auto* list = new QTreeWidget;
    list->setRootIsDecorated(false);
    list->setHeaderLabels(columns);
    return list;
}

// The floor: a plain Qt main window of the same make, shown and painted.
int RunFloor(Clock::time_point start) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_startup";
    static char* argv[] = {name, nullptr};
    QApplication qtApp(argc, argv);
    BenchFonts();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("ZelVirtualSmartCard"));
    for (const char* menu : {"&File", "&Edit", "&View", "&Operation", "&Help"}) {
        QMenu* items = window.menuBar()->addMenu(QString::fromLatin1(menu));
        for (int i = 0; i < 6; ++i) items->addAction(QStringLiteral("Item %1").arg(i));
    }
    QToolBar* tools = window.addToolBar(QStringLiteral("Standard"));
    for (int i = 0; i < 10; ++i) tools->addAction(QStringLiteral("T%1").arg(i));
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    auto* main = new QSplitter(Qt::Vertical);
    auto* top = new QSplitter(Qt::Horizontal);
    auto* tree = new QTreeWidget;
    tree->setHeaderHidden(true);
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Zelnora Virtual Card Reader 0")}));
    top->addWidget(tree);
    top->addWidget(ListOf({QStringLiteral("Item"), QStringLiteral("Data type"), QStringLiteral("Description"),
                           QStringLiteral("Data"), QStringLiteral("Status"), QStringLiteral("Command")}));
    main->addWidget(top);
    auto* tabs = new QTabWidget;
    tabs->addTab(ListOf({QStringLiteral("Time"), QStringLiteral("Message")}), QStringLiteral("History"));
    tabs->addTab(ListOf({QStringLiteral("Time"), QStringLiteral("Message")}), QStringLiteral("Log"));
    main->addWidget(tabs);
    window.setCentralWidget(main);
    window.resize(1024, 768);
    window.show();
    WaitForPaint(&window);
    std::printf("%.6f\n", Since(start));
    return 0;
}

// The floor's figure: this program run again with --floor; negative when it
// could not be run.
double MeasureFloor() {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/proc/self/exe", "bench_startup", "--floor", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const auto start = Clock::now();
    if (argc > 1 && std::strcmp(argv[1], "--floor") == 0) return RunFloor(start);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    double shownSeconds = 0, initSeconds = 0;
    {
        QApplication qtApp(argc, argv);
        BenchFonts();

        CZelVirtualSmartCardApp app;
        app.m_argv = {CString(u"ZelVirtualSmartCard")};
        if (!app.InitInstance() || !app.m_pMainWnd) {
            std::fputs("bench_startup: the manager did not start\n", stderr);
            return 2;
        }
        initSeconds = Since(start);
        WaitForPaint(app.m_pMainWnd->GetWidget());
        shownSeconds = Since(start);

        auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd);
        auto* doc = dynamic_cast<CZelVirtualSmartCardDoc*>(frame->GetActiveDocument());
        const unsigned readers = doc ? doc->GetReaders().GetCount() : 0;
        const std::u16string first = doc && doc->GetHistoryEntry(0) ? doc->GetHistoryEntry(0)->text : u"";
        std::printf("readers %u; first history message: %s\n", readers, CString(first).ToUtf8().c_str());
        frame->DestroyWindow();
        Pump();
    }
    // The median of three starts of the floor.
    double floors[3];
    for (double& one : floors) one = MeasureFloor();
    std::sort(std::begin(floors), std::end(floors));
    const double floor = floors[0] > 0 ? floors[1] : -1;
    if (floor <= 0) {
        std::fputs("bench_startup: the floor could not be measured\n", stderr);
        return 2;
    }
    const double ratio = shownSeconds / floor;
    const bool ok = ratio <= kStartupLimit;
    std::printf("InitInstance done   %.3f s\n", initSeconds);
    std::printf("window painted      %.3f s\n", shownSeconds);
    std::printf(
        "floor: a plain Qt main window of the same make painted %.3f s (median of 3); ratio %.2f, target <= %.2f  %s\n",
        floor, ratio, kStartupLimit, ok ? "ok" : "MISSED");
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
