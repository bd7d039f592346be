/*
 * Stores a byte string in a trace text as an <Atr> element of hex pairs, and reads it back.
 * InsertTraceAtr puts the element directly after the root's start tag, ahead of the records.
 * ReadTraceAtr walks the start tags and gives up at the first DataInfo, so the beginning of the
 * text is enough for it.
 */
#include "tracefile/TraceAtr.h"
#include "platform/hex.h"

#include <cstdio>

namespace zelvsc {

namespace {

// The local name of the tag that starts at text[at] ('<' there), and where
// the tag ends (after its '>'); nothing for a tag that is not a start tag.
std::optional<std::string_view> StartTag(std::string_view text, std::size_t at, std::size_t* pEnd) {
    if (at + 1 >= text.size() || text[at + 1] == '/' || text[at + 1] == '?' || text[at + 1] == '!') return std::nullopt;
    const std::size_t close = text.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view tag = text.substr(at + 1, close - at - 1);
    // Cuts the tag down to its name, then drops the prefix: <n:Atr x="1"> gives "Atr".
    tag = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    if (const std::size_t colon = tag.find(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    *pEnd = close + 1;
    return tag;
}

}  // namespace

// On false the text is unchanged: no bytes to store, no root tag, or one that is cut short or
// closes itself and so has no content to insert into.
bool InsertTraceAtr(std::string& text, const std::vector<std::uint8_t>& atr) {
    if (atr.empty()) return false;
    const std::size_t root = text.find("<ListCmd");
    if (root == std::string::npos) return false;
    const std::size_t close = text.find('>', root);
    if (close == std::string::npos || text[close - 1] == '/') return false;
    std::string element = "<Atr>";
    for (std::size_t i = 0; i < atr.size(); ++i) {
        // Holds a space, two digits and the terminator.
        char hex[4];
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", atr[i]);
        element += hex;
    }
    element += "</Atr>";
    text.insert(close + 1, element);
    return true;
}

std::optional<std::vector<std::uint8_t>> ReadTraceAtr(std::string_view head) {
    for (std::size_t at = head.find('<'); at != std::string_view::npos; at = head.find('<', at + 1)) {
        std::size_t end = 0;
        const std::optional<std::string_view> name = StartTag(head, at, &end);
        if (!name) continue;
        if (*name == "DataInfo") return std::nullopt;  // the records have begun
        if (*name != "Atr") continue;
        const std::size_t stop = head.find('<', end);
        // Without a following '<' the content may be cut off, so no partial value is returned.
        if (stop == std::string_view::npos) return std::nullopt;
        std::vector<std::uint8_t> atr;
        const std::string_view content = head.substr(end, stop - end);
        for (std::size_t i = 0; i < content.size(); ++i) {
            // Space is skipped only between pairs; the two digits of one must adjoin. A bad or
            // single digit discards the bytes read so far.
            if (content[i] == ' ' || content[i] == '\t' || content[i] == '\r' || content[i] == '\n') continue;
            if (i + 1 >= content.size() || zelvsc::HexDigitValue(content[i]) < 0 ||
                zelvsc::HexDigitValue(content[i + 1]) < 0)
                return {{}};
            atr.push_back(static_cast<std::uint8_t>(zelvsc::HexDigitValue(content[i]) << 4 |
                                                    zelvsc::HexDigitValue(content[i + 1])));
            ++i;
        }
        return atr;
    }
    return std::nullopt;
}

}  // namespace zelvsc
