#include "platform/cmdline.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace zelvsc {

namespace {

// getopt_long's value for the long form of spec i; short letters keep their
// own value, so the two never meet.
constexpr int kLongBase = 0x100;

}  // namespace

std::optional<unsigned long long> ParseDecimal(std::string_view text, unsigned long long min, unsigned long long max) {
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (~0ull - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

OptionScanner::OptionScanner(int argc, char** argv, std::vector<OptionSpec> specs)
    : m_argc(argc), m_argv(argv), m_specs(std::move(specs)) {
    // "-": operands in their place, nothing reordered. ":": a missing value
    // is told apart from an unknown option.
    m_shortOptions = "-:";
    for (std::size_t i = 0; i < m_specs.size(); ++i) {
        const OptionSpec& spec = m_specs[i];
        if (spec.shortName) {
            m_shortOptions += spec.shortName;
            if (spec.takesValue) m_shortOptions += ':';
        }
        if (spec.longName)
            m_longOptions.push_back(
                {spec.longName, spec.takesValue ? required_argument : no_argument, nullptr, kLongBase + int(i)});
    }
    m_longOptions.push_back({nullptr, 0, nullptr, 0});
}

OptionItem OptionScanner::Named(OptionItem::Kind kind, int val) const {
    OptionItem item;
    item.kind = kind;
    if (val >= kLongBase) {
        const OptionSpec& spec = m_specs[static_cast<std::size_t>(val - kLongBase)];
        item.id = spec.id;
        item.spelling = std::string("--") + spec.longName;
        return item;
    }
    for (const OptionSpec& spec : m_specs) {
        if (spec.shortName == val) item.id = spec.id;
    }
    item.spelling = std::string("-") + static_cast<char>(val);
    return item;
}

OptionItem OptionScanner::Next() {
    if (!m_started) {
        // optind 0 makes glibc forget an earlier command line; the first call
        // is on an empty one, so that an operand kept before any option is
        // read (optind moved by hand) finds getopt_long set up for this one.
        opterr = 0;
        optind = 0;
        char program[] = "";
        char* empty[] = {program, nullptr};
        getopt_long(1, empty, m_shortOptions.c_str(), m_longOptions.data(), nullptr);
        optind = 1;
        m_started = true;
    }
    OptionItem item;
    if (!m_afterOptions && !m_midCluster && m_keep && optind < m_argc && m_keep(m_argv[optind])) {
        item.kind = OptionItem::Operand;
        item.value = m_argv[optind++];
        return item;
    }
    if (!m_afterOptions) {
        const int before = optind;
        const int c = getopt_long(m_argc, m_argv, m_shortOptions.c_str(), m_longOptions.data(), nullptr);
        // Within "-vh" optind stays on it until its last letter is read.
        m_midCluster = c != -1 && optind == before;
        if (c == 1) {
            item.kind = OptionItem::Operand;
            item.value = optarg;
            return item;
        }
        if (c == ':') return Named(OptionItem::MissingValue, optopt);
        if (c == '?') {
            item.kind = OptionItem::Unknown;
            // A short letter is named alone ("-x" of "-vx"); a long option,
            // unknown, ambiguous or given a value it does not take, as written.
            if (optopt > 0 && optopt < kLongBase) item.spelling = std::string("-") + static_cast<char>(optopt);
            else item.spelling = m_argv[optind - 1];
            return item;
        }
        if (c != -1) {
            item = Named(OptionItem::Option, c);
            item.value = optarg;
            return item;
        }
        // "--" or the end: getopt_long reads no further.
        m_afterOptions = true;
    }
    if (optind < m_argc) {
        item.kind = OptionItem::Operand;
        item.value = m_argv[optind++];
    }
    return item;
}

}  // namespace zelvsc
