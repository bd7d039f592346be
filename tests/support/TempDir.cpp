#include "zelvsc_test/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zelvsc::test {

namespace {

std::string Pattern(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/";
    pattern.append(prefix);
    pattern += "XXXXXX";
    return pattern;
}

}  // namespace

std::optional<std::string> TryMakeTempDir(std::string_view prefix) {
    std::string pattern = Pattern(prefix);
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return pattern;
}

void UsePrivateStateRoot(const std::string& root) {
    std::filesystem::create_directories(root + "/dev");
    ::setenv("ZELVSC_ROOT", root.c_str(), 1);
    ::setenv("ZELVSC_DEVDIR", (root + "/dev").c_str(), 1);
    ::setenv("PCSCLITE_CSOCK_NAME", (root + "/no-pcscd.comm").c_str(), 1);
}

std::string MakeTempDir(std::string_view prefix) {
    if (std::optional<std::string> made = TryMakeTempDir(prefix)) return *made;
    throw std::runtime_error("mkdtemp " + Pattern(prefix) + ": " + std::strerror(errno));
}

TempDir::TempDir(std::string_view prefix) : m_path(MakeTempDir(prefix)) {}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::File(std::string_view name) const {
    std::string file = m_path + "/";
    file.append(name);
    return file;
}

}  // namespace zelvsc::test
