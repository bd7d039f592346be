// Start-up to the window shown: from the beginning of main() until the main
// window's first paint, as the program starts (run it inside the lab for a
// real reader: scripts/lab --readers 1 -- <build>/bench/ui/bench_startup).
// Target: at most 0.5 s.

#include <chrono>

#include <QEvent>
#include <QWidget>

#include "app/ZelVirtualSmartCardApp.h"
#include "bench_common.h"
#include "document/ZelVirtualSmartCardDoc.h"
#include "readers/CSCReader.h"
#include "ui/MainFrame.h"

namespace {

class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApp(argc, argv);
    BenchFonts();

    CZelVirtualSmartCardApp app;
    app.m_argv = {CString(u"ZelVirtualSmartCard")};
    if (!app.InitInstance() || !app.m_pMainWnd) {
        std::fputs("bench_startup: the manager did not start\n", stderr);
        return 1;
    }
    const double initSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FirstPaint paint;
    QWidget* window = app.m_pMainWnd->GetWidget();
    window->installEventFilter(&paint);
    while (!paint.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double shownSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    window->removeEventFilter(&paint);

    auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd);
    auto* doc = dynamic_cast<CZelVirtualSmartCardDoc*>(frame->GetActiveDocument());
    const unsigned readers = doc ? doc->GetReaders().GetCount() : 0;
    const std::u16string first = doc && doc->GetHistoryEntry(0) ? doc->GetHistoryEntry(0)->text : u"";
    std::printf("readers %u; first history message: %s\n", readers, CString(first).ToUtf8().c_str());
    std::printf("InitInstance done   %.3f s\n", initSeconds);
    std::printf("window painted      %.3f s  target <= 0.5 s\n", shownSeconds);
    frame->DestroyWindow();
    Pump();
    const bool ok = shownSeconds <= 0.5;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
