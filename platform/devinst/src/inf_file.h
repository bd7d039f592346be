#pragma once
// The INF syntax the installer reads: [sections], "key = value, value" lines,
// ';' comments, quoted fields with "" for a quote, '\' at the end of a line to
// continue it, %name% replaced from [Strings] and %% for a percent sign.
//
// An INF is outside input. The reader refuses, rather than guesses at, what
// lies outside that subset: files over 1 MiB or not regular files, lines over
// 4096 characters, NUL characters, text before the first section, malformed
// section lines. Nothing in an INF is ever run.

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace zelvsc::devinst {

struct InfLine {
    std::u16string key;  // empty for a line without '='
    std::vector<std::u16string> fields;
};

struct InfSection {
    std::u16string name;
    std::vector<InfLine> lines;
};

class InfFile {
public:
    // Section by name without regard to ASCII case, or null.
    const InfSection* Section(const std::u16string& name) const;
    // First line of a section with that key, or null.
    const InfLine* Line(const std::u16string& section, const std::u16string& key) const;
    // First field of that line, or empty.
    std::u16string Value(const std::u16string& section, const std::u16string& key) const;

    std::vector<InfSection> sections;
};

inline constexpr size_t kMaxInfBytes = 1024 * 1024;
inline constexpr size_t kMaxInfLine = 4096;

// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND / ERROR_ACCESS_DENIED / ERROR_INVALID_DATA
// for a file that cannot be read, ERROR_GENERAL_SYNTAX for bad text.
DWORD LoadInfFile(const std::string& path, InfFile& inf, std::string* bytes = nullptr);
DWORD ParseInfText(const std::string& bytes, InfFile& inf);

// A name that can only mean a file in the INF's own folder: not empty, at
// most 255 characters, no '/', '\' or control character, not "." or "..".
bool IsPlainFileName(const std::u16string& name);

}  // namespace zelvsc::devinst
