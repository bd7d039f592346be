#include "options.h"

#include <grp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelvsc::daemon {
namespace {

const char kHelp[] =
    "Usage: zelvscd [OPTIONS]\n"
    "The ZelVirtualSmartCard virtual reader driver: serves the control device\n"
    "\\\\.\\ZelVirtualSmartCard and the card side that the pcscd reader plugin\n"
    "libifd-zelvsc.so speaks to. Runs in the foreground until SIGTERM or SIGINT.\n"
    "\n"
    "Options:\n"
    "  --readers N         serve readers 0 to N-1 (0 to 16). Without it the\n"
    "                      installed virtual reader devices decide, else 1.\n"
    "  --admin-group NAME  members of group NAME may use the driver too\n"
    "                      (root and the daemon's own user always may).\n"
    "  --device-dir DIR    folder of the sockets (default: $ZELVSC_DEVDIR,\n"
    "                      else $ZELVSC_ROOT/dev, else /run/zelvsc).\n"
    "  --max-report-bytes N\n"
    "                      the memory the unread reports of one monitoring run\n"
    "                      may take, each counted with 64 bytes of bookkeeping\n"
    "                      (default 67108864, at least 65536); a transmit beyond\n"
    "                      it is answered \"busy\" until reports are read.\n"
    "  -v, --verbose       log every request to stderr, with hex dumps.\n"
    "  -h, --help          show this text.\n"
    "  --version           show the version.\n"
    "\n"
    "Files in the device folder:\n"
    "  ZelVirtualSmartCard       control device (SOCK_SEQPACKET, devio frame)\n"
    "  ZelVirtualSmartCard.card  card side for the reader plugin\n"
    "  zelvscd.pid               the daemon's process id\n"
    "All three are removed at exit.\n"
    "\n"
    "Behaviour:\n"
    "  Reader N is \"Zelnora Virtual Card Reader N\". LoadCard inserts a card (ATR of\n"
    "  1 to 33 bytes) and replaces one that is in. InsertCommand queues a record\n"
    "  for its reader, InsertCommands many records for one reader in one request\n"
    "  (up to the first refused). StartMonitor starts a monitoring run of the\n"
    "  calling process on every reader, StartMonitorReaders on a set of readers;\n"
    "  runs of several processes go side by side, a reader in at most one of them\n"
    "  (a start or a record for a reader another process's run holds is refused\n"
    "  with ERROR_BUSY; QueryMonitorHolder names the holder). While a run holds a\n"
    "  reader, every command APDU sent to its card is answered with the data of\n"
    "  that reader's next record, and the report {cmdId, kind 0, the command APDU\n"
    "  cut to 1024 bytes in all} waits for a read of the control device by that\n"
    "  run's process. Without a record, or with no run holding the reader, the\n"
    "  card answers 6F 00. StopMonitor ends the caller's run and drops the records\n"
    "  left on its readers; its reads then get the reports not yet read and after\n"
    "  them the end report (kind 3). A new start discards reports an earlier run\n"
    "  left unread. The PC/SC control code 0x00312EE4 (also 0x42000BB9) ejects the\n"
    "  card.\n"
    "  Peers other than root, the daemon's user and the admin group are refused\n"
    "  (and logged, once per user and minute).\n"
    "  A malformed or oversized message or an unknown request ends that\n"
    "  connection only. SIGHUP reloads the reader list.\n";

// One run's reports: room for a few dozen full reports at least, and no more
// than the records' own bound.
constexpr std::size_t kMinReportBytes = 64u << 10;
constexpr std::size_t kMaxReportBytes = 256u << 20;

bool ParseCount(const char* text, unsigned& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno || *end || text[0] == '-' || parsed > kMaxReaders) return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

}  // namespace

ParseOutcome ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            std::fputs(kHelp, stdout);
            return ParseOutcome::ExitOk;
        }
        if (!std::strcmp(arg, "--version")) {
            std::printf("zelvscd %s\n", ZELVSC_VERSION);
            return ParseOutcome::ExitOk;
        }
        if (!std::strcmp(arg, "-v") || !std::strcmp(arg, "--verbose")) {
            options.verbose = true;
        } else if (!std::strcmp(arg, "--readers")) {
            unsigned count = 0;
            if (!ParseCount(value(), count)) {
                std::fprintf(stderr, "zelvscd: --readers needs a number from 0 to %u\n", kMaxReaders);
                return ParseOutcome::ExitError;
            }
            options.readers = count;
        } else if (!std::strcmp(arg, "--admin-group")) {
            const char* name = value();
            group* entry = name ? ::getgrnam(name) : nullptr;
            if (!entry) {
                std::fprintf(stderr, "zelvscd: --admin-group needs the name of an existing group\n");
                return ParseOutcome::ExitError;
            }
            options.adminGroup = entry->gr_gid;
        } else if (!std::strcmp(arg, "--max-report-bytes")) {
            const char* text = value();
            char* end = nullptr;
            errno = 0;
            // strtoull takes a minus sign (and wraps the value): a number
            // given with one is refused before it is read.
            const bool readable = text && *text && *text != '-';
            const unsigned long long parsed = readable ? std::strtoull(text, &end, 10) : 0;
            if (!readable || errno || *end || parsed < kMinReportBytes || parsed > kMaxReportBytes) {
                std::fprintf(stderr, "zelvscd: --max-report-bytes needs a number from %zu to %zu\n", kMinReportBytes,
                             kMaxReportBytes);
                return ParseOutcome::ExitError;
            }
            options.reportBytes = static_cast<std::size_t>(parsed);
        } else if (!std::strcmp(arg, "--device-dir")) {
            const char* dir = value();
            if (!dir || !*dir) {
                std::fprintf(stderr, "zelvscd: --device-dir needs a folder\n");
                return ParseOutcome::ExitError;
            }
            options.deviceDir = dir;
        } else {
            std::fprintf(stderr, "zelvscd: unknown option %s (see --help)\n", arg);
            return ParseOutcome::ExitError;
        }
    }
    return ParseOutcome::Run;
}

}  // namespace zelvsc::daemon
