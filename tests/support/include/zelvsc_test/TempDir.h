#pragma once
// Private folders for tests and benchmarks: made fresh under TMPDIR (else
// /tmp), named by a prefix and a random suffix.

#include <optional>
#include <string>
#include <string_view>

namespace zelvsc::test {

// Makes a fresh folder "<TMPDIR>/<prefix>XXXXXX" and gives its path, or
// nothing (errno says why). The caller removes it.
std::optional<std::string> TryMakeTempDir(std::string_view prefix);
// The same, throwing std::runtime_error (with the reason) when it cannot.
std::string MakeTempDir(std::string_view prefix);

// Points this process at a private state root: ZELVSC_ROOT is root, the
// device folder root/dev (made here) and the pcscd socket a name under root
// that nothing listens on, so that no real driver, registry or pcscd is met.
void UsePrivateStateRoot(const std::string& root);

// A fresh folder, removed with everything in it at destruction.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "zelvsc-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // The path of an entry of the folder.
    std::string File(std::string_view name) const;

private:
    std::string m_path;
};

// True when users other than the owners may pass through every folder on
// the way to path, path included (each has the search bit for others).
bool OthersCanReach(const std::string& path);

// A fresh folder that every user can enter and read (mode 0755), for tests
// that run part of their work as another user (nobody): under TMPDIR when
// others can reach it, else under /tmp. The build may lie below a folder
// that such a user may not enter (a 0700 home folder, a checkout in a
// mktemp -d folder), so programs of the build that user is to run are
// copied here first. Removed with everything in it at destruction.
class SharedDir {
public:
    explicit SharedDir(std::string_view prefix = "zelvsc-shared-");
    ~SharedDir();
    SharedDir(const SharedDir&) = delete;
    SharedDir& operator=(const SharedDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string File(std::string_view name) const;
    // Copies the program into the folder, executable by every user, and
    // gives the copy's path (throws std::runtime_error when it cannot).
    std::string CopyProgram(const std::string& program) const;

private:
    std::string m_path;
};

}  // namespace zelvsc::test
