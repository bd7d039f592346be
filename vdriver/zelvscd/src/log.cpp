#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zelvsc::daemon {
namespace {

bool g_verbose = false;

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

void SetVerbose(bool verbose) { g_verbose = verbose; }
bool IsVerbose() { return g_verbose; }

void LogLine(const char* file, int line, const char* function, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "zelvscd %s:%d:%s() %s\n", BaseName(file), line, function, text);
}

void LogBytes(const char* file, int line, const char* function, const char* label, const std::uint8_t* data,
              std::size_t size) {
    LogLine(file, line, function, "%s (%zu bytes)", label, size);
    for (std::size_t offset = 0; offset < size; offset += 16) {
        char hex[16 * 3 + 1] = {};
        char ascii[17] = {};
        for (std::size_t i = 0; i < 16 && offset + i < size; ++i) {
            unsigned char c = data[offset + i];
            std::snprintf(hex + 3 * i, 4, "%02X ", c);
            ascii[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        }
        std::fprintf(stderr, "  %08zx  %-48s %s\n", offset, hex, ascii);
    }
}

void LogError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "zelvscd: %s\n", text);
}

}  // namespace zelvsc::daemon
