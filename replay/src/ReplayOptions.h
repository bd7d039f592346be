#pragma once
// zelvsc-replay's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvsc::replay {

enum class ReportForm { Text, Json, Junit };

struct Options {
    unsigned reader = 0;
    std::optional<std::string> atr;  // as given, hex text
    double timeoutS = 0;             // 0: no limit
    ReportForm report = ReportForm::Text;
    std::string out;  // "" or "-": standard output
    bool keepCard = false;
    // Each command answered by the first unconsumed record whose command
    // matches it, not in list order; a command none matches gets unmatched.
    bool match = false;
    std::uint16_t unmatched = 0x6F00;
    // --vpcd HOST[:PORT]: the card is served to vsmartcard's vpcd there
    // rather than put in a virtual reader; "" for the virtual reader.
    std::string vpcdHost;
    std::uint16_t vpcdPort = 35963;
    bool help = false;
    std::string trace;
};

// The options of argv, or nothing with *error set to what is wrong.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

extern const char kUsage[];

}  // namespace zelvsc::replay
