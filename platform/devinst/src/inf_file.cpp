/*
 * Reads an INF file and turns it into sections of keyed lines. LoadInfFile reads the bytes within
 * a size limit and ParseInfText decodes them, joins continued lines, splits them into raw fields
 * and then replaces %name% tokens from [Strings]. The raw stage remembers which characters were
 * quoted, since that matters only until substitution. The lookups on InfFile ignore ASCII case,
 * take the first match and return pointers into its sections, so those must not change while a
 * result is in use.
 */
#include "inf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/devinst.h"
#include "platform/files.h"
#include "text_utf.h"

namespace zelvsc::devinst {
namespace {

std::u16string Trim(const std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
    return s.substr(b, e - b);
}

// A byte order mark decides between UTF-16LE and UTF-8 and is removed, as it would otherwise stick
// to the first line. Text without a mark is read as UTF-8 with the Latin-1 fallback for invalid
// bytes.
std::u16string Decode(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return Utf16LeToText(reinterpret_cast<const unsigned char*>(bytes.data()) + 2, bytes.size() - 2);
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return Utf8ToUtf16(bytes.substr(3), Utf8Invalid::Latin1);
    return Utf8ToUtf16(bytes, Utf8Invalid::Latin1);
}

// One raw field: quoted parts lose their quotes; unquoted parts keep %name%
// markers for substitution, which quoted parts are protected from.
struct RawField {
    std::u16string text;
    // Kept the same length as text; Substitute indexes both with the same position.
    std::vector<bool> quoted;  // per character
};

// With Mfg = "Example", "%Mfg% Reader" becomes "Example Reader". Inserted text is not scanned
// again, so strings that name each other cannot loop.
std::u16string Substitute(const RawField& field, const InfSection* strings) {
    std::u16string out;
    const auto& t = field.text;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != u'%' || field.quoted[i]) {
            out.push_back(t[i]);
            continue;
        }
        size_t end = t.find(u'%', i + 1);
        // A '%' with no partner is ordinary text.
        if (end == std::u16string::npos) {
            out.push_back(t[i]);
            continue;
        }
        std::u16string name = t.substr(i + 1, end - i - 1);
        // "%%" stands for a single percent sign.
        if (name.empty()) {
            out.push_back(u'%');
        } else {
            const InfLine* found = nullptr;
            if (strings)
                for (const auto& line : strings->lines)
                    if (SameTextNoCase(line.key, name)) {
                        found = &line;
                        break;
                    }
            if (found && !found->fields.empty()) out += found->fields[0];
            else out += t.substr(i, end - i + 1);
        }
        i = end;
    }
    return out;
}

struct RawLine {
    bool hasKey = false;
    RawField key;
    std::vector<RawField> fields;
};

// Splits one joined line into an optional key and its fields: '%D% = Inst, "a,b"' gives the key
// %D% and the fields Inst and a,b. Returns false when a quote is left open.
bool SplitLine(const std::u16string& text, RawLine& line) {
    RawField current;
    bool inQuote = false;
    // Closes the current field and clears it for the next one. Quoted blanks are kept, so '" x"'
    // retains its leading space, and text and flags are cut at the same places.
    auto finish = [&]() {
        // Trim unquoted blanks at both ends.
        size_t b = 0, e = current.text.size();
        while (b < e && !current.quoted[b] && (current.text[b] == u' ' || current.text[b] == u'\t')) ++b;
        while (e > b && !current.quoted[e - 1] && (current.text[e - 1] == u' ' || current.text[e - 1] == u'\t')) --e;
        RawField f;
        f.text = current.text.substr(b, e - b);
        f.quoted.assign(current.quoted.begin() + b, current.quoted.begin() + e);
        current = RawField();
        return f;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (inQuote) {
            if (c == u'"') {
                // A doubled quote inside quotes is one literal quote; the second is skipped so
                // that it does not end the quoted part.
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    current.text.push_back(u'"');
                    current.quoted.push_back(true);
                    ++i;
                } else {
                    inQuote = false;
                }
            } else {
                current.text.push_back(c);
                current.quoted.push_back(true);
            }
            continue;
        }
        if (c == u'"') {
            inQuote = true;
        } else if (c == u';') {
            break;
        } else if (c == u'=' && !line.hasKey && line.fields.empty()) {
            line.hasKey = true;
            line.key = finish();
        } else if (c == u',') {
            line.fields.push_back(finish());
        } else {
            current.text.push_back(c);
            current.quoted.push_back(false);
        }
    }
    if (inQuote) return false;
    RawField last = finish();
    // A line with a key or a comma keeps its empty last field, so "Key =" has one empty field
    // while a wholly empty line has none.
    if (!last.text.empty() || !line.fields.empty() || line.hasKey) line.fields.push_back(std::move(last));
    return true;
}

// Strips a comment that is not inside quotes.
std::u16string WithoutComment(const std::u16string& text) {
    bool inQuote = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // A doubled quote flips the state twice and so leaves it unchanged, which needs no special
        // case here.
        if (text[i] == u'"') inQuote = !inQuote;
        if (text[i] == u';' && !inQuote) return text.substr(0, i);
    }
    return text;
}

}  // namespace

// When a section name is repeated, only the first section is found.
const InfSection* InfFile::Section(const std::u16string& name) const {
    for (const auto& s : sections)
        if (SameTextNoCase(s.name, name)) return &s;
    return nullptr;
}

const InfLine* InfFile::Line(const std::u16string& section, const std::u16string& key) const {
    const InfSection* s = Section(section);
    if (!s) return nullptr;
    for (const auto& line : s->lines)
        if (SameTextNoCase(line.key, key)) return &line;
    return nullptr;
}

// Returns the first field only. A missing section, a missing key and an empty value all look the
// same to the caller; use Line to tell them apart.
std::u16string InfFile::Value(const std::u16string& section, const std::u16string& key) const {
    const InfLine* line = Line(section, key);
    return line && !line->fields.empty() ? line->fields[0] : std::u16string();
}

// Non-ASCII characters and blanks inside the name are allowed. Refusing separators, "." and ".."
// keeps a name joined to a folder inside that folder.
bool IsPlainFileName(const std::u16string& name) {
    if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\') return false;
    return true;
}

// Clears inf first and fills it only after the last check, so a syntax error leaves it with no
// sections.
DWORD ParseInfText(const std::string& bytes, InfFile& inf) {
    inf.sections.clear();
    std::u16string text = Decode(bytes);
    // This also turns away UTF-16 text without a byte order mark, whose ASCII characters decode
    // with NULs between them.
    if (text.find(u'\0') != std::u16string::npos) return ERROR_GENERAL_SYNTAX;

    // Physical lines, joined where a line ends in '\'.
    std::vector<std::u16string> lines;
    std::u16string pending;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(u'\n', pos);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        if (line.size() > kMaxInfLine) return ERROR_GENERAL_SYNTAX;
        std::u16string body = Trim(WithoutComment(line));
        if (!body.empty() && body.back() == u'\\') {
            body.pop_back();
            pending += body;
            // The joined length has the same limit as a single line, so many short pieces cannot
            // add up to more.
            if (pending.size() > kMaxInfLine) return ERROR_GENERAL_SYNTAX;
            continue;
        }
        pending += body;
        if (pending.size() > kMaxInfLine) return ERROR_GENERAL_SYNTAX;
        lines.push_back(std::move(pending));
        pending.clear();
        if (end == text.size()) break;
    }
    // Reached with text when the file's last line ends in a newline-terminated backslash and
    // nothing follows to complete it.
    if (!pending.empty()) lines.push_back(std::move(pending));

    // Sections with their raw lines; [Strings] is found first so that every
    // section, earlier ones included, is substituted from it.
    struct RawSection {
        std::u16string name;
        std::vector<RawLine> lines;
    };
    std::vector<RawSection> raw;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        if (line[0] == u'[') {
            size_t close = line.find(u']');
            // Only blanks may follow the first ']'; comments have already been removed by now.
            if (close == std::u16string::npos || Trim(line.substr(close + 1)).size() != 0) return ERROR_GENERAL_SYNTAX;
            std::u16string name = Trim(line.substr(1, close - 1));
            if (name.empty() || name.size() > 255 || name.find(u'[') != std::u16string::npos)
                return ERROR_GENERAL_SYNTAX;
            raw.push_back(RawSection{name, {}});
            continue;
        }
        // Content ahead of the first section header belongs to no section and is an error.
        if (raw.empty()) return ERROR_GENERAL_SYNTAX;
        RawLine parsed;
        if (!SplitLine(line, parsed)) return ERROR_GENERAL_SYNTAX;
        raw.back().lines.push_back(std::move(parsed));
    }

    // Gathers the lines of every [Strings] section, so a repeated one still contributes, although
    // InfFile::Section would find only the first. For a repeated key the earliest line wins.
    InfSection strings{u"Strings", {}};
    for (const auto& section : raw) {
        if (!SameTextNoCase(section.name, u"Strings")) continue;
        for (const auto& line : section.lines) {
            InfLine out;
            out.key = line.key.text;
            for (const auto& f : line.fields) out.fields.push_back(f.text);
            strings.lines.push_back(std::move(out));
        }
    }
    for (const auto& section : raw) {
        InfSection out{section.name, {}};
        bool isStrings = SameTextNoCase(section.name, u"Strings");
        for (const auto& line : section.lines) {
            InfLine l;
            // [Strings] itself is stored unsubstituted, so tokens inside its values stay as
            // written.
            l.key = isStrings ? line.key.text : Substitute(line.key, &strings);
            for (const auto& f : line.fields) l.fields.push_back(isStrings ? f.text : Substitute(f, &strings));
            out.lines.push_back(std::move(l));
        }
        inf.sections.push_back(std::move(out));
    }
    return ERROR_SUCCESS;
}

// bytesOut, which may be null, receives the raw bytes, byte order mark included, and only when
// parsing succeeds. A file that cannot be opened or read leaves inf as it was.
DWORD LoadInfFile(const std::string& path, InfFile& inf, std::string* bytesOut) {
    const RegularFile file = OpenRegularFile(path);
    if (file.status == RegularFile::OpenFailed)
        return file.error == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    if (!file || file.st.st_size > static_cast<off_t>(kMaxInfBytes)) return ERROR_INVALID_DATA;
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(file.fd.Get(), buf, sizeof buf);
        // A read interrupted by a signal is tried again rather than reported as bad data.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ERROR_INVALID_DATA;
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        // The size is checked again while reading, because the file may have grown since its
        // status was taken.
        if (bytes.size() > kMaxInfBytes) return ERROR_INVALID_DATA;
    }
    DWORD err = ParseInfText(bytes, inf);
    if (err == ERROR_SUCCESS && bytesOut) *bytesOut = std::move(bytes);
    return err;
}

}  // namespace zelvsc::devinst
