#include "ReplayOptions.h"

#include "CommandMatch.h"
#include "VpcdAddress.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zelvsc::replay {

const char kUsage[] =
    "usage: zelvsc-replay [--reader N] [--atr HEX] [--timeout SECONDS]\n"
    "                     [--report text|json|junit] [--out FILE] [--keep-card]\n"
    "                     [--match [--unmatched SW]] [--vpcd HOST[:PORT]] TRACE.xml\n"
    "\n"
    "Plays a command list to the virtual reader without the manager's window: inserts a\n"
    "card, hands the records of TRACE.xml to reader N as Operation > Start does, shows\n"
    "each record as the host program consumes it, then stops, ejects the card and\n"
    "writes the report.\n"
    "\n"
    "  --reader N          the reader's position in the manager's reader list (default 0)\n"
    "  --atr HEX           the card's answer-to-reset (default: the ATR zelvsc-record\n"
    "                      stored in TRACE.xml, else the ATR last given in the\n"
    "                      manager's Load card dialog, else 3B 02 14 50)\n"
    "  --timeout SECONDS   end when the records were not all consumed by then (default: none)\n"
    "  --report FORM       text (default), json or junit\n"
    "  --out FILE          write the report to FILE instead of standard output\n"
    "  --keep-card         leave the card in the reader at the end\n"
    "  --match             answer each command with the first record not yet consumed\n"
    "                      whose recorded command (its Description: hex bytes, \"??\"\n"
    "                      any byte, \"?\" any digit, a final \"*\" any rest) matches it,\n"
    "                      instead of in list order\n"
    "  --unmatched SW      with --match, the status word of a command no record matches\n"
    "                      (default 6F00); such commands are listed as unexpected\n"
    "  --vpcd HOST[:PORT]  be the card of vsmartcard's vpcd at HOST (port 35963 by\n"
    "                      default; [ADDRESS] for IPv6) instead of a virtual reader's:\n"
    "                      the same answers and report, no zelvscd needed; when vpcd\n"
    "                      goes away the run connects again until it ends\n"
    "  --help              show this text\n"
    "\n"
    "Progress and the summary go to standard error. Exit status: 0 when every record\n"
    "handed over was consumed, 1 when some were not or (--match) the host sent commands\n"
    "no record matched (they are listed), 2 when the driver, the reader, the file or\n"
    "--out could not be used or the arguments are wrong, 128+N when signal N (SIGINT,\n"
    "SIGTERM) ended the run, after the report was written.\n";

namespace {

bool ParseUnsigned(const std::string& text, unsigned* value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

bool ParseSeconds(const std::string& text, double* value) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed <= 0 || parsed > 1e7) return false;
    *value = parsed;
    return true;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
    Options options;
    bool haveTrace = false;
    bool endOfOptions = false;
    bool unmatchedGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](const char* name) -> const std::string* {
            if (i + 1 >= args.size()) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && (arg == "--help" || arg == "-h")) {
            options.help = true;
            return options;
        } else if (!endOfOptions && arg == "--reader") {
            const std::string* v = value("--reader");
            if (!v) return std::nullopt;
            if (!ParseUnsigned(*v, &options.reader)) {
                *error = "--reader wants a reader number, not \"" + *v + "\"";
                return std::nullopt;
            }
        } else if (!endOfOptions && arg == "--atr") {
            const std::string* v = value("--atr");
            if (!v) return std::nullopt;
            options.atr = *v;
        } else if (!endOfOptions && arg == "--timeout") {
            const std::string* v = value("--timeout");
            if (!v) return std::nullopt;
            if (!ParseSeconds(*v, &options.timeoutS)) {
                *error = "--timeout wants a positive number of seconds, not \"" + *v + "\"";
                return std::nullopt;
            }
        } else if (!endOfOptions && arg == "--report") {
            const std::string* v = value("--report");
            if (!v) return std::nullopt;
            if (*v == "text") options.report = ReportForm::Text;
            else if (*v == "json") options.report = ReportForm::Json;
            else if (*v == "junit") options.report = ReportForm::Junit;
            else {
                *error = "--report wants text, json or junit, not \"" + *v + "\"";
                return std::nullopt;
            }
        } else if (!endOfOptions && arg == "--out") {
            const std::string* v = value("--out");
            if (!v) return std::nullopt;
            if (v->empty()) {
                *error = "--out wants a file name";
                return std::nullopt;
            }
            options.out = *v;
        } else if (!endOfOptions && arg == "--match") {
            options.match = true;
        } else if (!endOfOptions && arg == "--unmatched") {
            const std::string* v = value("--unmatched");
            if (!v) return std::nullopt;
            const std::optional<std::uint16_t> sw = ParseStatusWord(*v);
            if (!sw) {
                *error = "--unmatched wants a status word of two hex bytes, for example 6A82, not \"" + *v + "\"";
                return std::nullopt;
            }
            options.unmatched = *sw;
            unmatchedGiven = true;
        } else if (!endOfOptions && arg == "--vpcd") {
            const std::string* v = value("--vpcd");
            if (!v) return std::nullopt;
            if (!ParseVpcdAddress(*v, &options.vpcdHost, &options.vpcdPort)) {
                *error = "--vpcd wants HOST or HOST:PORT (port 1 to 65535), not \"" + *v + "\"";
                return std::nullopt;
            }
        } else if (!endOfOptions && arg == "--keep-card") {
            options.keepCard = true;
        } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return std::nullopt;
        } else if (!haveTrace) {
            options.trace = arg;
            haveTrace = true;
        } else {
            *error = "only one trace file, not also \"" + arg + "\"";
            return std::nullopt;
        }
    }
    if (!haveTrace) {
        *error = "no trace file given";
        return std::nullopt;
    }
    if (unmatchedGiven && !options.match) {
        *error = "--unmatched goes with --match (a strict run answers in list order)";
        return std::nullopt;
    }
    if (options.keepCard && !options.vpcdHost.empty()) {
        *error = "--keep-card goes with a virtual reader (vpcd's card goes when the run ends)";
        return std::nullopt;
    }
    return options;
}

}  // namespace zelvsc::replay
