// zelvsc-replay's command line, read by the program's own parser.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReplayOptions.h"

namespace {

using zelvsc::replay::Options;
using zelvsc::replay::ParseOptions;
using zelvsc::replay::ReportForm;

// The options as one line of text, or "error: ..." with the parser's words.
std::string Read(const std::vector<std::string>& args) {
    std::string error;
    const std::optional<Options> options = ParseOptions(args, &error);
    if (!options) return "error: " + error;
    // Help is answered before the other fields are looked at, so the arguments "-h --bogus" read
    // as plain "help".
    if (options->help) return "help";
    // The report form is used as an index into this array, so the order here must follow the
    // values of ReportForm: text 0, json 1, junit 2. A new form needs its entry here too, or the
    // index runs past the end.
    const char* forms[] = {"text", "json", "junit"};
    char sw[8];
    // The status word is padded to four upper-case hex digits, so 6a82 on the command line reads
    // back as sw=6A82. Four digits and the closing zero fit the eight bytes, and snprintf would
    // cut a longer number instead of overrunning them.
    std::snprintf(sw, sizeof sw, "%04X", options->unmatched);
    // std::to_string prints the timeout with six decimals, which is why 2.5 is expected as
    // 2.500000. An ATR that was not given shows as "-".
    return "reader=" + std::to_string(options->reader) + " atr=" + options->atr.value_or("-") +
           " timeout=" + std::to_string(options->timeoutS) + " report=" + forms[int(options->report)] +
           " out=" + options->out + " keep=" + std::to_string(options->keepCard) +
           " match=" + std::to_string(options->match) + " sw=" + sw + " trace=" + options->trace;
}

// The expected text when only t.xml is given. Some cases cut this line at " out=", " keep=" or "
// trace=" and add their own tail, so the order of the fields here must stay that of Read.
const std::string kDefaults = "reader=0 atr=- timeout=0.000000 report=text out= keep=0 match=0 sw=6F00 trace=t.xml";

struct Case {
    std::vector<std::string> args;
    std::string read;
};

TEST(ReplayOptions, ReadsEachOptionInBothForms) {
    // "--" ends the options, so "-t.xml" and even "--help" after it are trace names, and a lone
    // "-" is one as well. Options may also follow the trace file, as in "t.xml --reader=2". The
    // shortened "--keep" sets the same flag as "--keep-card".
    const Case cases[] = {
        {{"t.xml"}, kDefaults},
        {{"--reader", "3", "--atr", "3B 00", "--timeout", "2.5", "--report", "json", "--out", "r.json", "--keep-card",
          "--match", "--unmatched", "6a82", "t.xml"},
         "reader=3 atr=3B 00 timeout=2.500000 report=json out=r.json keep=1 match=1 sw=6A82 trace=t.xml"},
        {{"--reader=3", "--atr=3B 00", "--timeout=2.5", "--report=junit", "--out=r.xml", "--match", "--unmatched=9000",
          "t.xml"},
         "reader=3 atr=3B 00 timeout=2.500000 report=junit out=r.xml keep=0 match=1 sw=9000 trace=t.xml"},
        {{"t.xml", "--reader=2"},
         "reader=2 atr=- timeout=0.000000 report=text out= keep=0 match=0 sw=6F00 trace=t.xml"},
        {{"--out", "-", "t.xml"},
         kDefaults.substr(0, kDefaults.find(" out=")) + " out=- keep=0 match=0 sw=6F00 trace=t.xml"},
        {{"--", "-t.xml"}, kDefaults.substr(0, kDefaults.find(" trace=")) + " trace=-t.xml"},
        {{"--", "--help"}, kDefaults.substr(0, kDefaults.find(" trace=")) + " trace=--help"},
        {{"-"}, kDefaults.substr(0, kDefaults.find(" trace=")) + " trace=-"},
        {{"--help"}, "help"},
        {{"-h", "--bogus"}, "help"},
        {{"--keep", "t.xml"}, kDefaults.substr(0, kDefaults.find(" keep=")) + " keep=1 match=0 sw=6F00 trace=t.xml"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.args), c.read) << testing::PrintToString(c.args);
}

TEST(ReplayOptions, SaysWhatIsWrong) {
    // A missing value and an empty one are different errors: "--reader" as the last word needs a
    // value, while "--reader=" has the value "" and fails as a number. In "--timeout -1" the next
    // word is taken as the value although it starts with a dash. Flags take no value, so
    // "--match=yes" is unknown as a whole.
    const Case cases[] = {
        {{}, "error: no trace file given"},
        {{"--frobnicate", "t.xml"}, "error: unknown option --frobnicate"},
        {{"--frobnicate=1", "t.xml"}, "error: unknown option --frobnicate=1"},
        {{"-x", "t.xml"}, "error: unknown option -x"},
        {{"--match=yes", "t.xml"}, "error: unknown option --match=yes"},
        {{"t.xml", "--reader"}, "error: --reader needs a value"},
        {{"t.xml", "--out"}, "error: --out needs a value"},
        {{"--reader", "a", "t.xml"}, "error: --reader wants a reader number, not \"a\""},
        {{"--reader=-1", "t.xml"}, "error: --reader wants a reader number, not \"-1\""},
        {{"--reader=+1", "t.xml"}, "error: --reader wants a reader number, not \"+1\""},
        {{"--reader=", "t.xml"}, "error: --reader wants a reader number, not \"\""},
        {{"--reader=1000000000", "t.xml"}, "error: --reader wants a reader number, not \"1000000000\""},
        {{"--timeout", "-1", "t.xml"}, "error: --timeout wants a positive number of seconds, not \"-1\""},
        {{"--timeout=0", "t.xml"}, "error: --timeout wants a positive number of seconds, not \"0\""},
        {{"--timeout=1e3", "t.xml"}, "error: --timeout wants a positive number of seconds, not \"1e3\""},
        {{"--timeout=1..2", "t.xml"}, "error: --timeout wants a positive number of seconds, not \"1..2\""},
        {{"--report=xml", "t.xml"}, "error: --report wants text, json or junit, not \"xml\""},
        {{"--out=", "t.xml"}, "error: --out wants a file name"},
        {{"--match", "--unmatched=6G00", "t.xml"},
         "error: --unmatched wants a status word of two hex bytes, for example 6A82, not \"6G00\""},
        {{"--unmatched", "6A82", "t.xml"}, "error: --unmatched goes with --match (a strict run answers in list order)"},
        {{"t.xml", "u.xml"}, "error: only one trace file, not also \"u.xml\""},
        {{"t.xml", "--", "u.xml"}, "error: only one trace file, not also \"u.xml\""},
    };
    // The cases have no names, so the arguments are printed to show which one failed.
    for (const Case& c : cases) EXPECT_EQ(Read(c.args), c.read) << testing::PrintToString(c.args);
}

// vpcd's address: HOST, HOST:PORT or [IPv6]:PORT, port 35963 when none is given.
TEST(ReplayOptions, VpcdTakesAnAddressInBothForms) {
    struct VpcdCase {
        std::vector<std::string> args;
        std::string read;
    };
    // The brackets around an IPv6 address set its own colons apart from the one before the port,
    // and they are not part of the host: "[fd00::1]:35964" gives host fd00::1 and port 35964.
    // Ports 0 and 65536 lie just outside the allowed range on either side.
    const VpcdCase cases[] = {
        {{"--vpcd", "10.0.0.1", "t.xml"}, "10.0.0.1 35963"},
        {{"--vpcd=vpcd.example:4000", "t.xml"}, "vpcd.example 4000"},
        {{"--vpcd=[fd00::1]:35964", "t.xml"}, "fd00::1 35964"},
        {{"t.xml", "--vpcd"}, "error: --vpcd needs a value"},
        {{"--vpcd=host:0", "t.xml"}, "error: --vpcd wants HOST or HOST:PORT (port 1 to 65535), not \"host:0\""},
        {{"--vpcd=host:65536", "t.xml"}, "error: --vpcd wants HOST or HOST:PORT (port 1 to 65535), not \"host:65536\""},
    };
    for (const VpcdCase& c : cases) {
        std::string error;
        const std::optional<Options> options = ParseOptions(c.args, &error);
        // Read leaves the vpcd fields out of its line, so this test builds its own text, "host
        // port" or the error.
        const std::string read =
            options ? options->vpcdHost + " " + std::to_string(options->vpcdPort) : "error: " + error;
        EXPECT_EQ(read, c.read) << testing::PrintToString(c.args);
    }
}

}  // namespace
