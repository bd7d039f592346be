/*
 * Turns a tree of keys into the hive's text form and back. Writing walks the tree depth first and
 * carries the full path down the recursion, so each key gets a section line, then its values, then
 * its sub-keys. Reading goes line by line: a section line selects the current key, and the value
 * lines after it fill that key. The Append and Parse helpers mirror each other and must change
 * together, because the reader refuses a line it does not understand instead of skipping it.
 */
#include "hive_text.h"
#include "platform/hex.h"

#include <cstdio>

#include "platform/registry.h"
#include "platform/utf.h"

namespace zelvsc::reg {
namespace {

const char kHeader[] = "ZELVSC REGISTRY HIVE 1";

// The mask keeps the result at exactly four digits, the width that both escape readers count on:
// 0xE9 becomes 00E9.
void AppendHex4(std::string& out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", unit & 0xFFFFu);
    out += buf;
}

// '%' itself is escaped because ParseKeyPath takes it as the start of an escape: the name 50% is
// written 50%0025.
void AppendKeyName(std::string& out, const std::u16string& name) {
    for (char16_t unit : name) {
        if (unit >= 0x20 && unit < 0x7F && unit != u'%') {
            out.push_back(static_cast<char>(unit));
        } else {
            out.push_back('%');
            AppendHex4(out, unit);
        }
    }
}

// Works on single UTF-16 units, so a character above U+FFFF becomes two escapes and an unpaired
// surrogate survives the round trip. Escaping control characters also keeps a line feed inside a
// value from splitting its line.
void AppendQuoted(std::string& out, const std::u16string& text) {
    out.push_back('"');
    for (char16_t unit : text) {
        if (unit == u'\\') {
            out += "\\\\";
        } else if (unit == u'"') {
            out += "\\\"";
        } else if (unit == 0) {
            out += "\\0";
        } else if (unit >= 0x20 && unit < 0x7F) {
            out.push_back(static_cast<char>(unit));
        } else {
            out += "\\u";
            AppendHex4(out, unit);
        }
    }
    out.push_back('"');
}

// Serves both directions: null sends AppendValue on to the number and hex forms, and
// ParseValueData compares against the same names.
const char* StringTypeName(DWORD type) {
    switch (type) {
    case REG_SZ: return "sz";
    case REG_EXPAND_SZ: return "expand_sz";
    case REG_MULTI_SZ: return "multi_sz";
    case REG_LINK: return "link";
    default: return nullptr;
    }
}

void AppendValue(std::string& out, const Value& value) {
    AppendQuoted(out, value.name);
    out.push_back('=');
    const auto& data = value.data;
    char buf[32];
    // An odd size would leave half a UTF-16 unit over, so such data falls through to the hex form.
    if (const char* name = StringTypeName(value.type); name && data.size() % 2 == 0) {
        const std::u16string text = Utf16LeToText(data.data(), data.size());
        out += name;
        out.push_back(':');
        AppendQuoted(out, text);
    } else if (value.type == REG_DWORD && data.size() == 4) {
        // The data is little-endian: bytes 10 02 00 00 give 0x210, written dword:00000210. The
        // cast on the top byte keeps the shift by 24 out of an int's sign bit.
        std::uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t(data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08X", v);
        out += buf;
    } else if (value.type == REG_QWORD && data.size() == 8) {
        std::uint64_t v = 0;
        // Starts with the last byte, the most significant one, which the later shifts move to the
        // top.
        for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
        std::snprintf(buf, sizeof buf, "qword:%016llX", static_cast<unsigned long long>(v));
        out += buf;
    } else {
        // Also takes numbers of the wrong size: a REG_DWORD of bytes 01 02 03 becomes
        // hex(4):01,02,03. Empty data leaves nothing after the colon.
        std::snprintf(buf, sizeof buf, "hex(%X):", value.type);
        out += buf;
        for (size_t i = 0; i < data.size(); ++i) {
            std::snprintf(buf, sizeof buf, i ? ",%02X" : "%02X", data[i]);
            out += buf;
        }
    }
    out.push_back('\n');
}

void AppendKey(std::string& out, const Key& key, const std::string& path) {
    out += "\n[";
    out += path;
    out += "]\n";
    // Values must come before the sub-keys, since the reader gives a value line to the last
    // section line above it.
    for (const auto& value : key.values) AppendValue(out, value);
    for (const auto& [folded, child] : key.subkeys) {
        std::string childPath = path;
        if (!childPath.empty()) childPath.push_back('\\');
        AppendKeyName(childPath, child->name);
        AppendKey(out, *child, childPath);
    }
}

// The length must match exactly, so a short or overlong number fails. Callers ask for 16 digits at
// most, which just fills the 64 bits.
bool ParseHexNumber(const std::string& text, size_t digits, std::uint64_t& out) {
    if (text.size() != digits) return false;
    out = 0;
    for (char c : text) {
        int d = zelvsc::HexDigitValue(c);
        if (d < 0) return false;
        out = (out << 4) | static_cast<unsigned>(d);
    }
    return true;
}

// Reads a quoted text starting at line[pos] == '"'; pos ends after the
// closing quote.
bool ParseQuoted(const std::string& line, size_t& pos, std::u16string& out) {
    out.clear();
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            // Without the cast, bytes from 0x80 up could be negative where char is signed. Raw
            // non-ASCII is refused; it has to arrive as an escape.
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
            out.push_back(static_cast<char16_t>(c));
            continue;
        }
        if (pos >= line.size()) return false;
        char e = line[pos++];
        if (e == '\\' || e == '"') {
            out.push_back(static_cast<char16_t>(e));
        } else if (e == '0') {
            out.push_back(0);
        } else if (e == 'u') {
            std::uint64_t unit;
            if (pos + 4 > line.size() || !ParseHexNumber(line.substr(pos, 4), 4, unit)) return false;
            out.push_back(static_cast<char16_t>(unit));
            pos += 4;
        } else {
            return false;
        }
    }
    return false;
}

// Splits at backslashes and decodes the % escapes. Empty text is the empty path, the hive's root,
// but an empty component fails, so a leading, trailing or doubled backslash is refused.
bool ParseKeyPath(const std::string& text, KeyPath& path) {
    path.clear();
    if (text.empty()) return true;
    std::u16string current;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            if (current.empty()) return false;
            path.push_back(std::move(current));
            current.clear();
        } else if (c == '%') {
            std::uint64_t unit;
            if (i + 5 > text.size() || !ParseHexNumber(text.substr(i + 1, 4), 4, unit)) return false;
            current.push_back(static_cast<char16_t>(unit));
            // Skips the four digits; the loop's own step then passes the '%'.
            i += 4;
        } else if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) {
            current.push_back(static_cast<char16_t>(c));
        } else {
            return false;
        }
        // Counts decoded units, so %00E9 weighs one, not five.
        if (current.size() > ZEL_REG_MAX_KEY_NAME) return false;
    }
    if (current.empty()) return false;
    path.push_back(std::move(current));
    return true;
}

bool ParseValueData(const std::string& text, Value& value) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    value.data.clear();
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_LINK}) {
        if (kind != StringTypeName(type)) continue;
        size_t pos = 0;
        std::u16string units;
        // The closing quote must end the line, or text after it would be dropped unnoticed.
        if (!ParseQuoted(rest, pos, units) || pos != rest.size()) return false;
        value.type = type;
        for (char16_t unit : units) {
            // Low byte first, the order AppendValue reads: 'A' gives 41 00.
            value.data.push_back(static_cast<BYTE>(unit & 0xFF));
            value.data.push_back(static_cast<BYTE>(unit >> 8));
        }
        return true;
    }
    std::uint64_t number;
    if (kind == "dword" || kind == "qword") {
        size_t width = kind == "dword" ? 4 : 8;
        if (!ParseHexNumber(rest, width * 2, number)) return false;
        value.type = kind == "dword" ? REG_DWORD : REG_QWORD;
        for (size_t i = 0; i < width; ++i) value.data.push_back(static_cast<BYTE>(number >> (8 * i)));
        return true;
    }
    // The shortest valid form is hex(1), six characters. Taking off "hex(" and ")" leaves size - 5
    // characters for the type.
    if (kind.size() < 6 || kind.compare(0, 4, "hex(") != 0 || kind.back() != ')') return false;
    std::string typeText = kind.substr(4, kind.size() - 5);
    if (typeText.empty() || typeText.size() > 8 || !ParseHexNumber(typeText, typeText.size(), number)) return false;
    value.type = static_cast<DWORD>(number);
    // Each step covers two digits and a comma: 41,00,42 is read at 0, 3 and 6, and the last pair
    // has no comma. Empty text gives a value without data.
    for (size_t i = 0; i < rest.size(); i += 3) {
        if (i + 2 > rest.size() || (i + 2 < rest.size() && rest[i + 2] != ',')) return false;
        if (i + 2 == rest.size() - 1) return false;  // a trailing comma
        int hi = zelvsc::HexDigitValue(rest[i]), lo = zelvsc::HexDigitValue(rest[i + 1]);
        if (hi < 0 || lo < 0) return false;
        value.data.push_back(static_cast<BYTE>(hi << 4 | lo));
    }
    return value.data.size() <= ZEL_REG_MAX_VALUE_DATA;
}

}  // namespace

std::string WriteHiveText(const Key& root) {
    std::string out = kHeader;
    out.push_back('\n');
    // The root has no name, so its values go under an empty section, which is left out when there
    // are none.
    if (!root.values.empty()) {
        out += "\n[]\n";
        for (const auto& value : root.values) AppendValue(out, value);
    }
    for (const auto& [folded, child] : root.subkeys) {
        std::string path;
        AppendKeyName(path, child->name);
        AppendKey(out, *child, path);
    }
    return out;
}

bool ReadHiveText(const std::string& text, Key& root) {
    root = Key();
    size_t pos = 0;
    bool first = true;
    // Stays null until the first section line, so a value line before it makes the text malformed.
    Key* current = nullptr;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // A hive edited by hand may have gained CR LF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            if (line != kHeader) return false;
            first = false;
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // Looks only at the last character, so a ']' inside a key name does no harm. A lone
            // "[" fails here, which keeps size() - 2 below from wrapping.
            if (line.back() != ']') return false;
            KeyPath path;
            if (!ParseKeyPath(line.substr(1, line.size() - 2), path)) return false;
            bool created;
            current = CreateKey(root, path, created);
            continue;
        }
        if (line[0] != '"' || !current) return false;
        size_t at = 0;
        Value value;
        if (!ParseQuoted(line, at, value.name) || value.name.size() > ZEL_REG_MAX_VALUE_NAME) return false;
        if (at >= line.size() || line[at] != '=') return false;
        if (!ParseValueData(line.substr(at + 1), value)) return false;
        // A name repeated within a key replaces the earlier value in its place, so the last line
        // wins.
        if (Value* existing = current->FindValue(value.name)) *existing = std::move(value);
        else current->values.push_back(std::move(value));
    }
    // Empty text never reached the header check and is not a hive.
    return !first;
}

}  // namespace zelvsc::reg
