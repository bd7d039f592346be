/*
 * Makes a uniquely named folder under the system's temporary directory for as long as the object
 * lives, and builds paths inside it with operator/.
 */
#pragma once
// A private folder for one test, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelvsc-test-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place.
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~TempDir() {
        // Keeps remove_all from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
