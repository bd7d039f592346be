#pragma once
// What every zelvsc-replay run shows and writes, whoever plays the card:
// messages, the progress lines, the times, and the ending (summary, report,
// exit status).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ReplayOptions.h"
#include "ReplayReport.h"

namespace zelvsc::replay {

// Prints "zelvsc-replay: message" on standard error; gives exit status 2.
int Fail(const std::string& message);

// ISO 8601 UTC with milliseconds.
std::string UtcText(std::chrono::system_clock::time_point now);

bool ToStdout(const std::string& path);

// false with *pError set when the report did not reach its place whole.
bool WriteReport(const std::string& path, const std::string& text, std::string* pError);

// Each record as it is consumed: one line each, or on a terminal one
// progress line rewritten at most every 100 ms.
class CProgress {
public:
    explicit CProgress(std::size_t total);
    void Flush();
    void Consumed(std::size_t done, const RecordResult& r);
    // A command no record matched: always a line of its own.
    void Unexpected(const std::vector<std::uint8_t>& command);
    void End();

private:
    std::size_t m_total;
    bool m_terminal;
    bool m_open = false;
    std::chrono::steady_clock::time_point m_shown{};
};

// The end of a run: the summary on standard error, the report where
// options.out says. The exit status: 0 when every record handed over was
// consumed and (--match) no command went unmatched, else 1; 2 when the
// report could not be written; 128 + signalNumber after a signal.
int EndRun(const RunResult& run, const Options& options, int signalNumber);

}  // namespace zelvsc::replay
