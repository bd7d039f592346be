#include "ReplayOptions.h"

#include "CommandMatch.h"
#include "VpcdAddress.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/cmdline.h"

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

using zelvsc::OptionItem;
using zelvsc::OptionScanner;
using zelvsc::OptionSpec;
using zelvsc::ParseDecimal;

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
    enum : int { kReader = 0x200, kAtr, kTimeout, kReport, kOut, kMatch, kUnmatched, kVpcd, kKeepCard };
    static const std::vector<OptionSpec> kOptions = {
        {"reader", 0, true, kReader},       {"atr", 0, true, kAtr},   {"timeout", 0, true, kTimeout},
        {"report", 0, true, kReport},       {"out", 0, true, kOut},   {"match", 0, false, kMatch},
        {"unmatched", 0, true, kUnmatched}, {"vpcd", 0, true, kVpcd}, {"keep-card", 0, false, kKeepCard},
        {"help", 'h', false, 'h'},
    };
    // getopt_long reads a C argument vector (and may write into it): a copy.
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.emplace_back("zelvsc-replay");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Options options;
    bool haveTrace = false;
    bool unmatchedGiven = false;
    OptionScanner scanner(static_cast<int>(words.size()), argv.data(), kOptions);
    for (OptionItem item = scanner.Next(); item.kind != OptionItem::End; item = scanner.Next()) {
        if (item.kind == OptionItem::Unknown) {
            *error = "unknown option " + item.spelling;
            return std::nullopt;
        }
        if (item.kind == OptionItem::MissingValue) {
            *error = item.spelling + " needs a value";
            return std::nullopt;
        }
        if (item.kind == OptionItem::Operand) {
            if (haveTrace) {
                *error = std::string("only one trace file, not also \"") + item.value + "\"";
                return std::nullopt;
            }
            options.trace = item.value;
            haveTrace = true;
            continue;
        }
        const std::string value = item.value ? item.value : "";
        switch (item.id) {
        case 'h': options.help = true; return options;
        case kReader:
            if (const auto reader = ParseDecimal(value, 0, 999999999)) options.reader = static_cast<unsigned>(*reader);
            else {
                *error = "--reader wants a reader number, not \"" + value + "\"";
                return std::nullopt;
            }
            break;
        case kAtr: options.atr = value; break;
        case kTimeout:
            if (!ParseSeconds(value, &options.timeoutS)) {
                *error = "--timeout wants a positive number of seconds, not \"" + value + "\"";
                return std::nullopt;
            }
            break;
        case kReport:
            if (value == "text") options.report = ReportForm::Text;
            else if (value == "json") options.report = ReportForm::Json;
            else if (value == "junit") options.report = ReportForm::Junit;
            else {
                *error = "--report wants text, json or junit, not \"" + value + "\"";
                return std::nullopt;
            }
            break;
        case kOut:
            if (value.empty()) {
                *error = "--out wants a file name";
                return std::nullopt;
            }
            options.out = value;
            break;
        case kMatch: options.match = true; break;
        case kUnmatched:
            if (const std::optional<std::uint16_t> sw = ParseStatusWord(value)) {
                options.unmatched = *sw;
                unmatchedGiven = true;
            } else {
                *error = "--unmatched wants a status word of two hex bytes, for example 6A82, not \"" + value + "\"";
                return std::nullopt;
            }
            break;
        case kVpcd:
            if (!ParseVpcdAddress(value, &options.vpcdHost, &options.vpcdPort)) {
                *error = "--vpcd wants HOST or HOST:PORT (port 1 to 65535), not \"" + value + "\"";
                return std::nullopt;
            }
            break;
        case kKeepCard: options.keepCard = true; break;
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
