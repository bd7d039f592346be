// The manager's program: ZelVirtualSmartCard.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <QtGlobal>

#include "app/PrintToPdf.h"
#include "app/ZelVirtualSmartCardApp.h"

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
    // so they run without a display too.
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
    }
    const int result = AfxWinMain(argc, argv);
    return IsPrintToRequested() ? PrintToExitCode() : result;
}
