// The manager's program: ZelVirtualSmartCard.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <QtGlobal>

#include "app/PrintToPdf.h"
#include "app/ZelVirtualSmartCardApp.h"

// Xlib last: its macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>

namespace {

CZelVirtualSmartCardApp theApp;

const char kUsage[] =
    "usage: ZelVirtualSmartCard [/Register | /Unregister | [--print-to PDF] FILE]\n"
    "\n"
    "The desktop manager of the Zelnora virtual smart-card reader.\n"
    "\n"
    "  /Register, /Regserver      install the virtual reader from ZelVirtReader.inf\n"
    "                             in the current folder, then end (no window)\n"
    "  /Unregister, /Unregserver  remove every virtual reader, then end (no window)\n"
    "  --print-to PDF             open FILE (a command-list XML file; without it\n"
    "                             a new document), print the report of readers,\n"
    "                             commands and history to the PDF file, then end\n"
    "                             (no window, no dialog; exit 0 when written)\n"
    "  --help                     show this text\n"
    "\n"
    "The switches may also start with '-' and ignore letter case. Without a\n"
    "switch the main window opens; it needs a display ($DISPLAY or\n"
    "$WAYLAND_DISPLAY), for example under Xvfb: xvfb-run -a ZelVirtualSmartCard\n"
    "\n"
    "Environment: ZELVSC_ROOT (state root), ZELVSC_DEVDIR (driver's device folder).\n";

bool IsInstallSwitch(const char* arg) {
    if (arg[0] != '/' && arg[0] != '-') return false;
    const char* name = arg + 1;
    for (const char* known : {"register", "regserver", "unregister", "unregserver"}) {
        if (strcasecmp(name, known) == 0) return true;
    }
    return false;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Whether Qt is about to use an X display that cannot be opened (no server,
// no access): Qt would end the program with an abort there. Only the X
// platform is asked, and only when it is the one Qt will take.
bool XDisplayCannotBeOpened() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    if ((platform && *platform && std::strncmp(platform, "xcb", 3) != 0) || !display || !*display) return false;
    Display* opened = XOpenDisplay(nullptr);
    if (!opened) return true;
    XCloseDisplay(opened);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool installRun = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        installRun = installRun || IsInstallSwitch(argv[i]);
    }
    if (!TakePrintToOption(argc, argv)) {
        std::fputs("ZelVirtualSmartCard: --print-to needs the name of a PDF file\n", stderr);
        return 2;
    }
    // The install and remove switches and --print-to never open a window,
    // so they run without a display too. --print-to shows no dialog either,
    // whatever platform the environment names: what would be a message box
    // goes to stderr on the offscreen platform.
    if (IsPrintToRequested()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (installRun || IsPrintToRequested()) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The install and remove switches print nothing, Qt's own messages
    // included (under sudo: "QStandardPaths: XDG_RUNTIME_DIR not set").
    if (installRun) qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    else if (!HasDisplay()) {
        std::fputs(
            "ZelVirtualSmartCard: no display: neither $DISPLAY nor $WAYLAND_DISPLAY is set.\n"
            "Run it under a virtual X server: xvfb-run -a ZelVirtualSmartCard\n",
            stderr);
        return 2;
    } else if (XDisplayCannotBeOpened()) {
        std::fprintf(stderr,
                     "ZelVirtualSmartCard: cannot open display %s.\n"
                     "Run it under a virtual X server: xvfb-run -a ZelVirtualSmartCard\n",
                     std::getenv("DISPLAY"));
        return 2;
    }
    const int result = AfxWinMain(argc, argv);
    return IsPrintToRequested() ? PrintToExitCode() : result;
}
