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

}  // namespace zelvsc::test
