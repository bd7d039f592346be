/*
 * Builds folder names from a root, a prefix and six X's, and lets mkdtemp turn them into fresh
 * folders. TempDir and SharedDir each own one such folder from constructor to destructor;
 * SharedDir also picks a root that other users can reach and opens the folder to them. Failures
 * are thrown as exceptions, except in TryMakeTempDir, which returns nothing, and in the
 * destructors, which ignore them.
 */
#include "zelvsc_test/TempDir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zelvsc::test {

namespace {

std::string TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set.
    return tmp && *tmp ? tmp : "/tmp";
}

std::string Pattern(std::string_view prefix, const std::string& root = TempRoot()) {
    std::string pattern = root + "/";
    pattern.append(prefix);
    // mkdtemp demands a name that ends in six X's.
    pattern += "XXXXXX";
    return pattern;
}

}  // namespace

std::optional<std::string> TryMakeTempDir(std::string_view prefix) {
    std::string pattern = Pattern(prefix);
    // mkdtemp writes the chosen letters over the X's in place, so pattern afterwards holds the
    // real path.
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
    // The error_code form is used because an exception leaving a destructor would end the program.
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::File(std::string_view name) const {
    std::string file = m_path + "/";
    file.append(name);
    return file;
}

bool OthersCanReach(const std::string& path) {
    std::error_code error;
    std::filesystem::path at = std::filesystem::absolute(path, error);
    if (error) return false;
    for (;;) {
        struct stat info {};
        // Walks upwards: for /tmp/a it tests /tmp/a, /tmp and then /. One folder without the
        // search bit for others, or a failing stat, settles it as false.
        if (::stat(at.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) return false;
        if (at == at.root_path()) return true;
        at = at.parent_path();
    }
}

SharedDir::SharedDir(std::string_view prefix) {
    const std::string root = OthersCanReach(TempRoot()) ? TempRoot() : "/tmp";
    std::string pattern = Pattern(prefix, root);
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    m_path = pattern;
    // mkdtemp creates the folder with mode 0700, which would keep other users out.
    if (::chmod(m_path.c_str(), 0755) != 0) throw std::runtime_error("chmod " + m_path + ": " + std::strerror(errno));
}

SharedDir::~SharedDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string SharedDir::File(std::string_view name) const {
    std::string file = m_path + "/";
    file.append(name);
    return file;
}

std::string SharedDir::CopyProgram(const std::string& program) const {
    // Only the last part of the path is kept, so a second program of the same name replaces the
    // first copy.
    const std::string copy = File(std::filesystem::path(program).filename().string());
    std::error_code error;
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error);
    if (error || ::chmod(copy.c_str(), 0755) != 0)
        throw std::runtime_error("cannot copy " + program + " to " + copy + ": " + error.message());
    return copy;
}

}  // namespace zelvsc::test
