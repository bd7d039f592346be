/*
 * Feeds argument lines to the option scanner and compares the items it returns, written out as one
 * short text, with the text expected; a second part checks the decimal parser at its bounds. The
 * scanner tests share one option table and one helper that builds an argv, drains the scanner and
 * spells out each item. The tests also cover a scan abandoned halfway and a caller's predicate
 * that holds some arguments back from being read as options.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cmdline.h"

namespace {

using zelvsc::OptionItem;
using zelvsc::OptionScanner;
using zelvsc::OptionSpec;

// Starts above any character code, so options without a letter cannot collide with those whose id
// is their letter.
enum : int { kVersion = 1000, kOut, kOutput };

// The names overlap on purpose of the cases below: "ver" begins two of them, and "out" is both a
// full name and the start of "output-form".
const std::vector<OptionSpec> kSpecs = {
    {"readers", 'r', true, 'r'},     {"verbose", 'v', false, 'v'}, {"help", 'h', false, 'h'},
    {"version", 0, false, kVersion}, {"out", 0, true, kOut},       {"output-form", 0, true, kOutput},
};

// The whole line, one word an item: "r=5" an option with its value, "v" one
// without, "@x" an operand, "?--bogus" unknown, "!--out" a missing value.
std::string Scan(std::vector<std::string> args, bool (*keep)(const char*) = nullptr) {
    // The cases leave out the program's name, so it is put in front here. This must come before
    // the pointers are taken, since inserting moves the strings.
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // Ends the array as main's argv does; argc does not count it.
    argv.push_back(nullptr);
    OptionScanner scanner(static_cast<int>(args.size()), argv.data(), kSpecs);
    if (keep) scanner.SetOperandTest(keep);
    std::string out;
    // Bounds a scanner that fails to reach its end: after 64 items the text gets " (no end)",
    // which no case expects.
    for (int guard = 0; guard < 64; ++guard) {
        const OptionItem item = scanner.Next();
        if (item.kind == OptionItem::End) return out;
        if (!out.empty()) out += ' ';
        switch (item.kind) {
        case OptionItem::Option:
            out += item.id == kVersion  ? "version"
                   : item.id == kOut    ? "out"
                   : item.id == kOutput ? "form"
                                        : std::string(1, char(item.id));
            // A null value and an empty one stay apart: "--readers=" gives "r=", while an option
            // without a value gives its name alone.
            if (item.value) out += std::string("=") + item.value;
            break;
        case OptionItem::Operand: out += std::string("@") + item.value; break;
        case OptionItem::Unknown: out += "?" + item.spelling; break;
        case OptionItem::MissingValue: out += "!" + item.spelling; break;
        case OptionItem::End: break;
        }
    }
    return out + " (no end)";
}

struct ScanCase {
    std::vector<std::string> args;
    const char* items;
};

TEST(OptionScanner, ReadsEveryFormInOrder) {
    // In "-vr3 x", v takes no value, so scanning goes on to r, which takes the rest of the
    // cluster, 3; x is then an operand. "--out" matches a full name and wins over the longer
    // "output-form", while "--outp" fits only the latter.
    const ScanCase cases[] = {
        {{}, ""},
        {{"--readers", "5"}, "r=5"},
        {{"--readers=5"}, "r=5"},
        {{"--readers="}, "r="},
        {{"-r", "5"}, "r=5"},
        {{"-r5"}, "r=5"},
        {{"-vh"}, "v h"},
        {{"-vr3", "x"}, "v r=3 @x"},
        {{"--out", "-"}, "out=-"},  // a value may start with a dash
        {{"--out", "--verbose"}, "out=--verbose"},
        {{"--rea=2"}, "r=2"},   // a unique abbreviation
        {{"--ver"}, "?--ver"},  // ambiguous: verbose or version
        {{"--version"}, "version"},
        {{"a", "--verbose", "b"}, "@a v @b"},  // operands stay in place
        {{"-", "-v"}, "@- v"},
        {{"--", "--verbose", "-r", "--"}, "@--verbose @-r @--"},
        {{"-v", "--", "x"}, "v @x"},
        {{"--bogus"}, "?--bogus"},
        {{"--bogus=1", "-v"}, "?--bogus=1 v"},
        {{"--verbose=yes"}, "?--verbose=yes"},  // a value for an option without one
        {{"-x"}, "?-x"},
        {{"-vx"}, "v ?-x"},
        {{"--readers"}, "!--readers"},
        {{"-v", "-r"}, "v !-r"},
        {{"--out"}, "!--out"},
        {{"--output-form=json", "--outp", "text"}, "form=json form=text"},
    };
    for (const ScanCase& c : cases) {
        std::string line;
        // Brackets show where each argument begins and ends in a failure message.
        for (const std::string& arg : c.args) line += "[" + arg + "]";
        EXPECT_EQ(Scan(c.args), c.items) << line;
    }
}

// The first scanner stops with "hv" of its cluster unread. A position shared between scanners
// would make the second line begin there.
TEST(OptionScanner, AnotherLineAfterAnUnfinishedOneStartsAfresh) {
    {
        std::string prog = "prog", cluster = "-vhv";
        char* argv[] = {prog.data(), cluster.data(), nullptr};
        OptionScanner first(2, argv, kSpecs);
        EXPECT_EQ(first.Next().id, 'v');  // left inside the cluster
    }
    EXPECT_EQ(Scan({"-r", "1", "x"}), "r=1 @x");
}

// A lone "-" is not kept: arg[1] is then the terminating null, which is outside A to Z.
bool FrameworkSwitch(const char* arg) { return arg[0] == '/' || (arg[0] == '-' && arg[1] >= 'A' && arg[1] <= 'Z'); }

TEST(OptionScanner, KeptArgumentsComeBackAsOperandsUnread) {
    EXPECT_EQ(Scan({"/Register"}, FrameworkSwitch), "@/Register");
    EXPECT_EQ(Scan({"-Unregister", "-v", "--out", "/x"}, FrameworkSwitch), "@-Unregister v out=/x");
    // Only where an argument starts: the value of an option and the letters
    // of a cluster are not looked at.
    EXPECT_EQ(Scan({"--out", "-Register"}, FrameworkSwitch), "out=-Register");
    // The predicate refuses "-vh" for its small letter, so it is read as a cluster; "-P" starts a
    // new argument and is kept.
    EXPECT_EQ(Scan({"-vh", "-P"}, FrameworkSwitch), "v h @-P");
    EXPECT_EQ(Scan({"--", "-P"}, FrameworkSwitch), "@-P");
}

// Both bounds are inclusive: 16 passes with a maximum of 16, and 65536 with a minimum of 65536.
TEST(ParseDecimal, TakesDigitsWithinTheBoundsOnly) {
    struct Case {
        const char* text;
        unsigned long long min, max;
        // Empty means refused, which keeps a refusal apart from a parsed 0.
        std::optional<unsigned long long> value;
    };
    // Overflow depends on the value, not the length: a long run of zeros before a 1 still gives 1,
    // while 18446744073709551616 is refused though it has as many digits as the largest value
    // accepted.
    const Case cases[] = {
        {"0", 0, 16, 0},
        {"16", 0, 16, 16},
        {"17", 0, 16, std::nullopt},
        {"007", 0, 16, 7},
        {"65535", 65536, 1000000, std::nullopt},
        {"65536", 65536, 1000000, 65536},
        {"18446744073709551615", 0, ~0ull, ~0ull},
        {"18446744073709551616", 0, ~0ull, std::nullopt},  // one past the largest
        {"99999999999999999999", 0, ~0ull, std::nullopt},
        {"000000000000000000000000001", 0, 16, 1},
        {"", 0, 16, std::nullopt},
        {"-1", 0, 16, std::nullopt},
        {"+1", 0, 16, std::nullopt},
        {" 1", 0, 16, std::nullopt},
        {"1 ", 0, 16, std::nullopt},
        {"0x10", 0, 100, std::nullopt},
        {"1k", 0, 10000, std::nullopt},
        {"1.0", 0, 16, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(zelvsc::ParseDecimal(c.text, c.min, c.max), c.value) << '"' << c.text << '"';
}

}  // namespace
