#pragma once
// What zelvsc-replay reports for one run, and the report forms.

#include <cstdint>
#include <string>
#include <vector>

#include "ReplayOptions.h"

namespace zelvsc::replay {

// Reset: a card reset zelvsc-record recorded, which is not handed over (the
// driver answers a reset with the card's ATR).
enum class RecordState { Consumed, NotConsumed, NotHandedOver, Reset };

struct RecordResult {
    std::uint32_t cmdId = 0;
    std::string description;  // UTF-8
    RecordState state = RecordState::NotConsumed;
    std::vector<std::uint8_t> command;  // the consuming command APDU
    std::string time;                   // when consumed, ISO 8601 UTC with milliseconds
    // Its own time: from the consumption before it (the first's from the
    // start of monitoring) to its own.
    double seconds = 0;
};

// A command of the host that no record matched (--match).
struct UnexpectedCommand {
    std::vector<std::uint8_t> command;
    std::string time;  // ISO 8601 UTC with milliseconds
};

struct RunResult {
    std::string trace;   // the file as given
    std::string reader;  // the reader's name (UTF-8)
    std::string atr;     // hex text
    std::string ending;  // "all consumed", "timeout", "signal", "monitoring ended"
    double seconds = 0;  // monitoring time, from the card's insertion to the end of Stop
    std::vector<RecordResult> records;
    bool match = false;  // --match: the report lists the unexpected commands
    std::vector<UnexpectedCommand> unexpected;

    std::size_t Count(RecordState state) const;
};

// The item number as the manager shows it ("%08d" of the signed value).
std::string ItemNumber(std::uint32_t cmdId);
const char* StateText(RecordState state);

std::string FormatReport(const RunResult& run, ReportForm form);
// The summary for standard error: the counts and every record not consumed.
std::string FormatSummary(const RunResult& run);

}  // namespace zelvsc::replay
