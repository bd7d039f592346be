#pragma once
// Command lines the GNU way, shared by every program of the system: long
// options as "--name value" or "--name=value" (a unique abbreviation of the
// name too), short ones as "-c value", "-cvalue" or bundled ("-vh"), "--"
// to end the options, and decimal numbers read one way.

#include <getopt.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvsc {

// A decimal number of digits only, from min to max: no sign, blank, base
// prefix or suffix, nothing empty, nothing that overflows.
std::optional<unsigned long long> ParseDecimal(std::string_view text, unsigned long long min, unsigned long long max);

// One option a program takes: a long name (without "--", or null for a
// short option alone), a short letter (0 for none), and whether it takes a
// value. id is what the scanner hands back for it.
struct OptionSpec {
    const char* longName;
    char shortName;
    bool takesValue;
    int id;
};

// One step of a command line, in the order given.
struct OptionItem {
    enum Kind {
        Option,        // a known option; value is its value (null when it takes none)
        Operand,       // an argument that is no option; value is it
        Unknown,       // no option of the program, or a value given to one that takes none
        MissingValue,  // an option that takes a value, last on the line
        End,           // nothing left
    };
    Kind kind = End;
    int id = 0;                   // Option, MissingValue: the id its OptionSpec gave
    const char* value = nullptr;  // Option, Operand
    std::string spelling;         // Option, MissingValue: "--name" or "-c"; Unknown: the argument as given
};

// Reads argv with getopt_long. Operands come back in their place among the
// options; every argument after "--" is an operand. getopt_long prints
// nothing: the program says what is wrong in its own words. Its state is
// global, so one scanner at a time reads a command line.
class OptionScanner {
public:
    OptionScanner(int argc, char** argv, std::vector<OptionSpec> specs);

    // Arguments for which keep(argument) holds, where an argument starts
    // (never as the value of an option), are handed back as operands without
    // being read as options: the manager's "/Register" and "-Register".
    void SetOperandTest(bool (*keep)(const char* argument)) { m_keep = keep; }

    OptionItem Next();

private:
    OptionItem Named(OptionItem::Kind kind, int val) const;

    int m_argc;
    char** m_argv;
    std::vector<OptionSpec> m_specs;
    std::string m_shortOptions;
    std::vector<::option> m_longOptions;
    bool m_started = false;
    bool m_afterOptions = false;
    bool m_midCluster = false;
    bool (*m_keep)(const char*) = nullptr;
};

}  // namespace zelvsc
