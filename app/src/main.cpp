// The manager's program: ZelVirtualSmartCard.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <vector>

#include <QtGlobal>

#include "app/PrintToPdf.h"
#include "app/ZelVirtualSmartCardApp.h"
#include "platform/cmdline.h"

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

// What the framework's command line reads ("/Register", "-Unregister",
// "/p" and the like, or a file named with a slash): handed to it as written.
// Switches of this program's own begin with "--", and "-h" is its help.
bool IsFrameworkArgument(const char* arg) {
    if (arg[0] == '/') return true;
    return arg[0] == '-' && arg[1] != '\0' && arg[1] != '-' && std::strcmp(arg, "-h") != 0;
}

enum class SwitchOutcome { Run, Exit0, Exit2 };

// Reads the program's own switches and leaves in argv what the framework
// reads (the program's name first), in the order given.
SwitchOutcome TakeOwnSwitches(int& argc, char** argv) {
    enum : int { kPrintTo = 0x200 };
    static const std::vector<zelvsc::OptionSpec> kOptions = {{"help", 'h', false, 'h'},
                                                             {"print-to", 0, true, kPrintTo}};
    std::vector<char*> kept{argv[0]};
    zelvsc::OptionScanner scanner(argc, argv, kOptions);
    scanner.SetOperandTest(IsFrameworkArgument);
    for (zelvsc::OptionItem item = scanner.Next(); item.kind != zelvsc::OptionItem::End; item = scanner.Next()) {
        switch (item.kind) {
        case zelvsc::OptionItem::Operand: kept.push_back(const_cast<char*>(item.value)); break;
        case zelvsc::OptionItem::Unknown:
            std::fprintf(stderr, "ZelVirtualSmartCard: unknown option %s (see --help)\n", item.spelling.c_str());
            return SwitchOutcome::Exit2;
        case zelvsc::OptionItem::MissingValue:
            std::fputs("ZelVirtualSmartCard: --print-to needs the name of a PDF file\n", stderr);
            return SwitchOutcome::Exit2;
        case zelvsc::OptionItem::Option:
            if (item.id == 'h') {
                std::fputs(kUsage, stdout);
                return SwitchOutcome::Exit0;
            }
            if (!*item.value) {
                std::fputs("ZelVirtualSmartCard: --print-to needs the name of a PDF file\n", stderr);
                return SwitchOutcome::Exit2;
            }
            RequestPrintTo(item.value);
            break;
        case zelvsc::OptionItem::End: break;
        }
    }
    argc = static_cast<int>(kept.size());
    for (int i = 0; i < argc; ++i) argv[i] = kept[static_cast<std::size_t>(i)];
    argv[argc] = nullptr;
    return SwitchOutcome::Run;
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
    if (argc < 1) return 2;
    switch (TakeOwnSwitches(argc, argv)) {
    case SwitchOutcome::Exit0: return 0;
    case SwitchOutcome::Exit2: return 2;
    case SwitchOutcome::Run: break;
    }
    bool installRun = false;
    for (int i = 1; i < argc; ++i) installRun = installRun || IsInstallSwitch(argv[i]);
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
