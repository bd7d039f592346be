#include "ReplayOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "util/CUtil.h"

namespace zelvsc::replay {

int Fail(const std::string& message) {
    std::fprintf(stderr, "zelvsc-replay: %s\n", message.c_str());
    std::fflush(stderr);
    return 2;
}

std::string UtcText(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, ms);
    return buffer;
}

bool ToStdout(const std::string& path) { return path.empty() || path == "-"; }

// false with *pError set when the report did not reach its place whole.
bool WriteReport(const std::string& path, const std::string& text, std::string* pError) {
    if (ToStdout(path)) {
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        if (std::fflush(stdout) == 0 && written) return true;
        *pError = std::strerror(errno);
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        *pError = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int writeError = errno;
    if (std::fclose(file) == 0 && written) return true;
    *pError = std::strerror(written ? errno : writeError);
    return false;
}

CProgress::CProgress(std::size_t total) : m_total(total), m_terminal(::isatty(STDERR_FILENO) == 1) {}

void CProgress::Flush() { std::fflush(stderr); }

void CProgress::Consumed(std::size_t done, const RecordResult& r) {
    if (!m_terminal) {
        std::fprintf(stderr, "consumed %s [%s] %s\n", ItemNumber(r.cmdId).c_str(), CUtil().FormatHex(r.command).c_str(),
                     r.description.c_str());
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (done < m_total && now - m_shown < std::chrono::milliseconds(100)) return;
    m_shown = now;
    std::string command = CUtil().FormatHex(r.command);
    if (command.size() > 47) command = command.substr(0, 44) + "...";
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s <- %s", done, m_total, ItemNumber(r.cmdId).c_str(), command.c_str());
    m_open = true;
}

void CProgress::Unexpected(const std::vector<std::uint8_t>& command) {
    if (m_open) std::fputc('\n', stderr);
    m_open = false;
    std::fprintf(stderr, "unexpected [%s]\n", CUtil().FormatHex(command).c_str());
}

void CProgress::End() {
    if (m_open) std::fputc('\n', stderr);
    m_open = false;
}

int EndRun(const RunResult& run, const Options& options, int signalNumber) {
    std::fputs(FormatSummary(run).c_str(), stderr);
    int status = run.Count(RecordState::NotConsumed) == 0 && run.unexpected.empty() ? 0 : 1;
    std::string writeError;
    if (!WriteReport(options.out, FormatReport(run, options.report), &writeError))
        status = Fail(options.out + ": the report cannot be written (" + writeError + ")");
    else if (signalNumber) status = 128 + signalNumber;
    return status;
}

}  // namespace zelvsc::replay
