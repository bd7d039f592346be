#include "options.h"

#include <grp.h>

#include <cstdio>
#include <vector>

#include "platform/cmdline.h"

namespace zelvsc::daemon {
namespace {

using zelvsc::OptionItem;
using zelvsc::OptionScanner;
using zelvsc::OptionSpec;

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
    "  connection only. SIGHUP reloads the reader list. SIGTERM or SIGINT ends\n"
    "  the card side and every run, refuses new work, and ends the daemon once\n"
    "  the reports left have been read (at most 3 s); a second one at once.\n";

// One run's reports: room for a few dozen full reports at least, and no more
// than the records' own bound.
constexpr std::size_t kMinReportBytes = 64u << 10;
constexpr std::size_t kMaxReportBytes = 256u << 20;

enum OptionId : int { kReaders = 0x200, kAdminGroup, kDeviceDir, kReportBytes, kVersion };

const std::vector<OptionSpec> kOptions = {
    {"readers", 0, true, kReaders},      {"admin-group", 0, true, kAdminGroup},
    {"device-dir", 0, true, kDeviceDir}, {"max-report-bytes", 0, true, kReportBytes},
    {"verbose", 'v', false, 'v'},        {"help", 'h', false, 'h'},
    {"version", 0, false, kVersion},
};

// The option's error for a missing or bad value (one text for both).
void SayBadValue(int id) {
    switch (id) {
    case kReaders: std::fprintf(stderr, "zelvscd: --readers needs a number from 0 to %u\n", kMaxReaders); break;
    case kAdminGroup: std::fprintf(stderr, "zelvscd: --admin-group needs the name of an existing group\n"); break;
    case kDeviceDir: std::fprintf(stderr, "zelvscd: --device-dir needs a folder\n"); break;
    case kReportBytes:
        std::fprintf(stderr, "zelvscd: --max-report-bytes needs a number from %zu to %zu\n", kMinReportBytes,
                     kMaxReportBytes);
        break;
    }
}

}  // namespace

ParseOutcome ParseOptions(int argc, char** argv, Options& options) {
    OptionScanner scanner(argc, argv, kOptions);
    for (OptionItem item = scanner.Next(); item.kind != OptionItem::End; item = scanner.Next()) {
        if (item.kind == OptionItem::Unknown || item.kind == OptionItem::Operand) {
            std::fprintf(stderr, "zelvscd: unknown option %s (see --help)\n",
                         item.kind == OptionItem::Operand ? item.value : item.spelling.c_str());
            return ParseOutcome::ExitError;
        }
        if (item.kind == OptionItem::MissingValue) {
            SayBadValue(item.id);
            return ParseOutcome::ExitError;
        }
        const char* value = item.value;
        switch (item.id) {
        case 'h': std::fputs(kHelp, stdout); return ParseOutcome::ExitOk;
        case kVersion: std::printf("zelvscd %s\n", ZELVSC_VERSION); return ParseOutcome::ExitOk;
        case 'v': options.verbose = true; break;
        case kReaders:
            if (const auto count = zelvsc::ParseDecimal(value, 0, kMaxReaders)) {
                options.readers = static_cast<unsigned>(*count);
                break;
            }
            SayBadValue(item.id);
            return ParseOutcome::ExitError;
        case kAdminGroup:
            if (const group* entry = *value ? ::getgrnam(value) : nullptr) {
                options.adminGroup = entry->gr_gid;
                break;
            }
            SayBadValue(item.id);
            return ParseOutcome::ExitError;
        case kReportBytes:
            if (const auto bytes = zelvsc::ParseDecimal(value, kMinReportBytes, kMaxReportBytes)) {
                options.reportBytes = static_cast<std::size_t>(*bytes);
                break;
            }
            SayBadValue(item.id);
            return ParseOutcome::ExitError;
        case kDeviceDir:
            if (*value) {
                options.deviceDir = value;
                break;
            }
            SayBadValue(item.id);
            return ParseOutcome::ExitError;
        }
    }
    return ParseOutcome::Run;
}

}  // namespace zelvsc::daemon
