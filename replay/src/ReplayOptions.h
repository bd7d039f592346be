#pragma once
// zelvsc-replay's command line.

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
    bool help = false;
    std::string trace;
};

// The options of argv, or nothing with *error set to what is wrong.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

extern const char kUsage[];

}  // namespace zelvsc::replay
