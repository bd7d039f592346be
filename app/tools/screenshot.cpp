// Starts the manager as the program does (without arguments), waits until
// its window has been laid out and painted, and saves a picture of it.
//   zel_screenshot OUT.png [WIDTH HEIGHT]

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "app/ZelVirtualSmartCardApp.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: zel_screenshot OUT.png [WIDTH HEIGHT]\n", stderr);
        return 2;
    }
    // The last argument 0 keeps a platform the caller has already set; this has to come before
    // QApplication, which reads the variable.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApp(argc, argv);
    for (const char* face : {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Arial"})
        QFont::insertSubstitution(QString::fromLatin1(face), QStringLiteral("Liberation Sans"));

    CZelVirtualSmartCardApp app;
    // Only the program's name is handed over, so OUT.png is not taken for a document to open.
    app.m_argv = {CString(u"ZelVirtualSmartCard")};
    if (!app.InitInstance() || !app.m_pMainWnd) {
        std::fputs("zel_screenshot: the manager did not start\n", stderr);
        return 1;
    }
    QWidget* window = app.m_pMainWnd->GetWidget();
    // A size counts only when both numbers are given: with WIDTH alone argc is 3 and the picture
    // is 900 by 560.
    int width = argc >= 4 ? std::atoi(argv[2]) : 900;
    int height = argc >= 4 ? std::atoi(argv[3]) : 560;
    window->resize(width, height);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // No framework message loop runs here, so one idle pass is made by hand, and the events it
    // posts are handled before the grab.
    app.OnIdle(0);
    QApplication::processEvents();
    // "PNG" fixes the format whatever the file's extension; the result is kept so that the window
    // is destroyed on failure too.
    bool saved = window->grab().toImage().save(QString::fromLocal8Bit(argv[1]), "PNG");
    app.m_pMainWnd->DestroyWindow();
    QApplication::processEvents();
    if (!saved) {
        std::fprintf(stderr, "zel_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
