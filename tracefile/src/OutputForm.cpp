#include "OutputForm.h"

namespace zelvsc {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Copies the tag that starts at raw[i] ('<') and returns the index after it.
std::size_t CopyTag(std::string_view raw, std::size_t i, std::string& out) {
    std::size_t end = i + 1;
    char quote = 0;
    for (; end < raw.size(); ++end) {
        char c = raw[end];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (end >= raw.size()) {  // unterminated: leave it as it is
        out.append(raw.substr(i));
        return raw.size();
    }
    std::string_view tag = raw.substr(i, end + 1 - i);
    if (tag.size() >= 3 && tag[1] != '/' && tag[1] != '?' && tag[tag.size() - 2] == '/') {
        std::size_t nameEnd = 1;
        while (nameEnd < tag.size() - 2 && tag[nameEnd] != ' ' && tag[nameEnd] != '/') ++nameEnd;
        out.append(tag.substr(0, tag.size() - 2));
        out.append("></");
        out.append(tag.substr(1, nameEnd - 1));
        out.push_back('>');
    } else {
        out.append(tag);
    }
    return end + 1;
}

// Rewrites the reference "&#xN;" at raw[i] when it is one to rewrite; returns
// the index after what it consumed (i + 1 after copying a lone '&').
std::size_t CopyReference(std::string_view raw, std::size_t i, std::string& out) {
    if (raw.substr(i, 3) == "&#x") {
        unsigned value = 0;
        std::size_t j = i + 3;
        while (j < raw.size() && j < i + 8 && HexDigit(raw[j]) >= 0) value = value * 16 + HexDigit(raw[j++]);
        if (j > i + 3 && j < raw.size() && raw[j] == ';' && value != 0x0A && value != 0x0D && value != 0 && value <= 0xFF) {
            if (value < 0x80) {
                out.push_back(static_cast<char>(value));
            } else {
                out.push_back(static_cast<char>(0xC0 | (value >> 6)));
                out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
            }
            return j + 1;
        }
    }
    out.push_back('&');
    return i + 1;
}

}  // namespace

std::string ListTextFromRuntimeOutput(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() + raw.size() / 8);
    bool declarationEnded = false;
    std::size_t i = 0;
    while (i < raw.size()) {
        char c = raw[i];
        if (c == '<') {
            i = CopyTag(raw, i, out);
        } else if (c == '&') {
            i = CopyReference(raw, i, out);
        } else if (c == '\n') {
            if (declarationEnded) {
                out.append("&#xA;");
            } else {
                out.push_back('\n');
                declarationEnded = true;
            }
            ++i;
        } else {
            // Runs of plain content are copied in one step.
            std::size_t next = raw.find_first_of("<&\n", i);
            if (next == std::string_view::npos) next = raw.size();
            out.append(raw.substr(i, next - i));
            i = next;
        }
    }
    return out;
}

}  // namespace zelvsc
