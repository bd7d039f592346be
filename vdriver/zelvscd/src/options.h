#pragma once
// The daemon's command line.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace zelvsc::daemon {

inline constexpr unsigned kMaxReaders = 16;  // pcsc-lite holds no more

struct Options {
    std::optional<unsigned> readers;  // --readers N
    std::optional<gid_t> adminGroup;  // --admin-group NAME
    std::string deviceDir;            // --device-dir DIR, else platform/paths.h
    bool verbose = false;             // -v
    // --max-report-bytes N: the memory one run's unread reports may take.
    std::size_t reportBytes = 64u << 20;
};

enum class ParseOutcome { Run, ExitOk, ExitError };

// Parses argv into options. Prints help, version or the error itself.
ParseOutcome ParseOptions(int argc, char** argv, Options& options);

}  // namespace zelvsc::daemon
