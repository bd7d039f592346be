// The command lines of zelvsc-record and zelvsc-query, run as a user runs
// them: each form of a value, "--", and what each refuses, with its words.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon_harness.h"
#include "zelvsc_test/RunTool.h"
#include "zelvsc_test/TempDir.h"

namespace {

using zelvsc::test::RunTool;
using zelvsc::test::TempDeviceDir;
using zelvsc::test::ToolRun;

// One command line with what the tool must answer. Only the start of stderr is compared, so an
// empty said accepts any output there and the check rests on status alone.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // the start of stderr
};

// The program goes in front of the arguments, since RunTool takes the whole line as one list.
ToolRun RunLine(const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> line{program};
    line.insert(line.end(), args.begin(), args.end());
    return RunTool(line);
}

// Status 2 marks a line that is refused as written, status 1 a line that was read but could not be
// carried out. In this table each message with status 2 is followed by the usage text.
TEST(ToolOptions, RecordReadsItsOptionsAndSaysWhatIsWrong) {
    // No daemon in the folder: a line that was read whole ends at the driver.
    TempDeviceDir dir;
    const std::string out = dir.File("trace.xml");
    const std::string usage = "usage: zelvsc-record";
    // Long options may be cut short, as --thr and --ou show. Reader 15 is taken and 16 refused;
    // 4294967296 is 2^32, one more than 32 bits hold. After -- the word --out is no longer an
    // option but a surplus argument. The three trace-file errors appear although no driver answers
    // here, so the output path is checked before a missing driver is reported.
    const Case cases[] = {
        {{"--through=Real Reader", "--out=" + out, "--reader=2", "--count=3"},
         1,
         "zelvsc-record: the driver does not answer or has no virtual reader 2\n"},
        {{"--count", "3", "--through", "Real Reader", "--reader", "15", "--out", out},
         1,
         "zelvsc-record: the driver does not answer or has no virtual reader 15\n"},
        {{"--thr=R", "--ou", out}, 1, "zelvsc-record: the driver does not answer or has no virtual reader 0\n"},
        {{"--through=R", "--out", dir.File("missing/trace.xml")},
         1,
         "zelvsc-record: cannot write the trace file: " + dir.File("missing") + ": No such file or directory\n"},
        {{"--through=R", "--out", dir.path()},
         1,
         "zelvsc-record: cannot write the trace file: " + dir.path() + ": Is a directory\n"},
        {{"--through=R", "--out", "/dev/null"},
         1,
         "zelvsc-record: cannot write the trace file: /dev/null: not a regular file\n"},
        {{"--through=R", "--out", out, "--reader=16"}, 2, "zelvsc-record: bad value \"16\" for --reader\n" + usage},
        {{"--through=R", "--out", out, "--reader=-1"}, 2, "zelvsc-record: bad value \"-1\" for --reader\n" + usage},
        {{"--through=R", "--out", out, "--count=0"}, 2, "zelvsc-record: bad value \"0\" for --count\n" + usage},
        {{"--through=R", "--out", out, "--count=4294967296"},
         2,
         "zelvsc-record: bad value \"4294967296\" for --count\n" + usage},
        {{"--through=", "--out", out}, 2, "zelvsc-record: bad value \"\" for --through\n" + usage},
        {{"--through=R", "--out"}, 2, "zelvsc-record: --out needs a value\n" + usage},
        {{"--through=R", "--out", out, "--out", out}, 2, "zelvsc-record: unexpected argument \"--out\"\n" + usage},
        {{"--through=R", "--out", out, "--frobnicate"},
         2,
         "zelvsc-record: unexpected argument \"--frobnicate\"\n" + usage},
        {{"--through=R", "--out", out, "extra"}, 2, "zelvsc-record: unexpected argument \"extra\"\n" + usage},
        {{"--through=R", "--", "--out", out}, 2, "zelvsc-record: unexpected argument \"--out\"\n" + usage},
        {{"--help=1"}, 2, "zelvsc-record: unexpected argument \"--help=1\"\n" + usage},
        {{"--through=R"}, 2, "zelvsc-record: --through and --out are required\n" + usage},
        {{}, 2, "zelvsc-record: --through and --out are required\n" + usage},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunLine(ZELVSC_RECORD_PATH, c.args);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args) << run.err;
        // substr stops at the end of err, so output shorter than said fails the comparison instead
        // of throwing.
        EXPECT_EQ(run.err.substr(0, c.said.size()), c.said) << testing::PrintToString(c.args);
    }
    const ToolRun help = RunLine(ZELVSC_RECORD_PATH, {"-h"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start, so this asks that the help on stdout
    // begins with the usage line.
    EXPECT_EQ(help.out.rfind(usage, 0), 0u);
}

TEST(ToolOptions, QueryLoadsACardGivenEitherWayAndRefusesBadLines) {
    TempDeviceDir dir;
    zelvsc::test::Daemon daemon;
    // Two readers, 0 and 1, so that --load-card=5 is a well-formed number that the driver turns
    // down: status 1, not 2.
    ASSERT_TRUE(daemon.Start(dir.path(), {"--readers", "2"}));
    const std::string usage = "usage: zelvsc-query";
    // The order matters: the lines run one after another against the same daemon, and a later card
    // replaces an earlier one in the same reader. Refused lines must leave the cards alone, also
    // those that name reader 0 with a lone 3B.
    const Case cases[] = {
        {{"--load-card=1", "3B 01"}, 0, ""},
        {{"--load-card", "0", "3B 00"}, 0, ""},
        {{"3B 02", "--load-card", "1"}, 0, ""},
        {{"--load-card=x", "3B 00"}, 2, "zelvsc-query: not a reader number: x\n"},
        {{"--load-card=-1", "3B 00"}, 2, "zelvsc-query: not a reader number: -1\n"},
        {{"--load-card=", "3B 00"}, 2, "zelvsc-query: not a reader number: \n"},
        {{"--load-card=4294967296", "3B 00"}, 2, "zelvsc-query: not a reader number: 4294967296\n"},
        {{"--load-card=0", "3G"}, 2, "zelvsc-query: the ATR must be 1 to 33 bytes in hex: 3G\n"},
        {{"--load-card=5", "3B 00"}, 1, "zelvsc-query: the driver on \\\\.\\ZelVirtualSmartCard did not take the card"},
        {{"--bogus"}, 2, "zelvsc-query: unknown option --bogus\n" + usage},
        {{"--load-card"}, 2, usage},
        {{"--load-card=0"}, 2, usage},
        {{"--load-card=0", "3B", "3B"}, 2, usage},
        {{"--load-card=0", "--load-card=1", "3B"}, 2, usage},
        {{"--", "--load-card=0", "3B"}, 2, usage},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunLine(ZELVSC_QUERY_PATH, c.args);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args) << run.err;
        EXPECT_EQ(run.err.substr(0, c.said.size()), c.said) << testing::PrintToString(c.args);
    }
    // The cards of the lines that were read are in.
    for (unsigned reader : {0u, 1u}) {
        zelvsc::test::CardClient card;  // one reader a connection
        ASSERT_TRUE(card.Connect(dir.File(zelvsc::card::kSocketName)));
        // Hello names the reader on this connection and comes before the power-up, whose answer
        // carries the ATR.
        ASSERT_TRUE(card.Call(zelvsc::card::kOpHelloCmd, reader));
        const auto atr = card.Call(zelvsc::card::kOpPowerUp, reader);
        ASSERT_TRUE(atr);
        // Reader 1 must show the 0x02 of the third line, not the 0x01 of the first; reader 0 still
        // has the 0x00 of the second.
        EXPECT_EQ(atr->payload,
                  (std::vector<std::uint8_t>{0x3B, static_cast<std::uint8_t>(reader == 0 ? 0x00 : 0x02)}));
    }
}

}  // namespace
