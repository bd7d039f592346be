#pragma once
// The daemon's log: stderr, silent unless verbose. Each line names the
// place (file:line:function) it comes from.

#include <cstddef>
#include <cstdint>

namespace zelvsc::daemon {

void SetVerbose(bool verbose);
bool IsVerbose();

void LogLine(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A hex dump of size bytes, 16 per line, under one log line with the label.
void LogBytes(const char* file, int line, const char* function, const char* label, const std::uint8_t* data,
              std::size_t size);
// Always printed: failures that end the daemon or that an operator must see.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zelvsc::daemon

#define ZLOG(...)                                                                                                \
    do {                                                                                                         \
        if (::zelvsc::daemon::IsVerbose()) ::zelvsc::daemon::LogLine(__FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
#define ZLOG_BYTES(label, data, size)                                                    \
    do {                                                                                 \
        if (::zelvsc::daemon::IsVerbose())                                               \
            ::zelvsc::daemon::LogBytes(__FILE__, __LINE__, __func__, label, data, size); \
    } while (0)
