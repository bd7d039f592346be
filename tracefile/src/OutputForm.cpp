/*
 * Turns the runtime's raw output into the list text in one pass. Run alternates between copying a
 * plain run and handing the byte that ended it to CopyTag, CopyReference or CopyLineFeed, which
 * move m_p past what they consumed. They share the write pointer m_w and count on Put having left
 * kSlack bytes of room behind it, so short rewrites are stored without a check of their own.
 */
#include "OutputForm.h"

#include <array>
#include <cstring>

namespace zelvsc {

namespace {

// One linear pass: plain runs are found through a table and copied in one
// step each; the output is written through a pointer into a buffer that is
// only grown (and then by doubling) when a rewrite might not fit.
class Rewriter {
public:
    // Keeps pointers into raw, which must outlive this object. The first size allows for an eighth
    // of growth: 800 bytes of input start with 800 + 100 + 16 = 916.
    Rewriter(std::string_view raw, TextForm form) : m_p(raw.data()), m_end(raw.data() + raw.size()), m_form(form) {
        m_out.resize(raw.size() + raw.size() / 8 + kSlack);
        m_w = m_out.data();
    }

    std::string Run() {
        while (m_p < m_end) {
            const char* run = m_p;
            while (m_p < m_end && !kSpecial[static_cast<unsigned char>(*m_p)]) ++m_p;
            // Called even for an empty run, as between two adjacent references: it renews the
            // slack that the previous rewrite used and the next one writes into.
            Put(run, static_cast<std::size_t>(m_p - run));
            if (m_p == m_end) break;
            switch (*m_p) {
            case '<': CopyTag(); break;
            case '&': CopyReference(); break;
            default: CopyLineFeed(); break;
            }
        }
        // Up to here the string's size is room, not text; this cuts it to what was written.
        m_out.resize(static_cast<std::size_t>(m_w - m_out.data()));
        return std::move(m_out);
    }

private:
    // The longest single rewrite (a reference, a line feed) needs fewer
    // bytes than this.
    static constexpr std::size_t kSlack = 16;

    static constexpr std::array<bool, 256> kSpecial = [] {
        std::array<bool, 256> table{};
        table['<'] = table['&'] = table['\n'] = true;
        return table;
    }();

    // What ends a plain run inside a tag.
    static constexpr std::array<bool, 256> kTagSpecial = [] {
        std::array<bool, 256> table{};
        table['>'] = table['"'] = table['\''] = table['\n'] = true;
        return table;
    }();

    // Resizing may move the buffer, so m_w is rebuilt from its offset; no other pointer into m_out
    // may be kept across this call.
    void Reserve(std::size_t nBytes) {
        std::size_t used = static_cast<std::size_t>(m_w - m_out.data());
        if (m_out.size() - used >= nBytes) return;
        std::size_t size = m_out.size() * 2;
        if (size < used + nBytes) size = used + nBytes;
        m_out.resize(size);
        m_w = m_out.data() + used;
    }

    void Put(const char* pData, std::size_t nBytes) {
        Reserve(nBytes + kSlack);
        std::memcpy(m_w, pData, nBytes);
        m_w += nBytes;
    }

    void PutLineBreak() {
        if (m_form == TextForm::kFile) *m_w++ = '\r';
        *m_w++ = '\n';
    }

    // Copies a run that may hold line feeds (the inside of a tag).
    void PutWithLineBreaks(const char* pData, std::size_t nBytes) {
        if (m_form == TextForm::kText) return Put(pData, nBytes);
        const char* end = pData + nBytes;
        while (pData < end) {
            const char* lf = static_cast<const char*>(std::memchr(pData, '\n', static_cast<std::size_t>(end - pData)));
            const char* stop = lf ? lf : end;
            Put(pData, static_cast<std::size_t>(stop - pData));
            if (!lf) break;
            PutLineBreak();
            pData = lf + 1;
        }
    }

    void PutTagPart(const char* pData, std::size_t nBytes, bool lineFeed) {
        if (lineFeed) return PutWithLineBreaks(pData, nBytes);
        Put(pData, nBytes);
    }

    // The tag that starts at m_p ('<').
    void CopyTag() {
        const char* start = m_p;
        const char* q = start + 1;
        char quote = 0;
        bool lineFeed = false;
        // A '>' inside a quoted attribute value does not end the tag, and a quote of the other
        // kind does not close the value. Line feeds are only noted, so that tags without one skip
        // the search for them later.
        for (; q < m_end; ++q) {
            while (q < m_end && !kTagSpecial[static_cast<unsigned char>(*q)]) ++q;
            if (q == m_end) break;
            char c = *q;
            if (c == '\n') {
                lineFeed = true;
            } else if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (q >= m_end) {  // unterminated: left as it is
            PutTagPart(start, static_cast<std::size_t>(m_end - start), lineFeed);
            m_p = m_end;
            return;
        }
        const std::size_t size = static_cast<std::size_t>(q + 1 - start);
        m_p = q + 1;
        // End tags and declarations are copied unchanged. For an empty Data element of 7
        // characters, nameEnd stops at 5: the first 5 characters, the 3 that join the tags, the 4
        // of the name and the last bracket make 13. The name ends at the first space, so
        // attributes stay in the start tag.
        if (size >= 3 && start[1] != '/' && start[1] != '?' && start[size - 2] == '/') {
            std::size_t nameEnd = 1;
            while (nameEnd < size - 2 && start[nameEnd] != ' ' && start[nameEnd] != '/') ++nameEnd;
            PutTagPart(start, size - 2, lineFeed);
            Put("></", 3);
            PutTagPart(start + 1, nameEnd - 1, lineFeed);
            *m_w++ = '>';
        } else {
            PutTagPart(start, size, lineFeed);
        }
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    // Rewrites the reference "&#xN;" at m_p when it is one to rewrite;
    // otherwise copies the lone '&'.
    void CopyReference() {
        const char* start = m_p;
        if (m_end - start >= 3 && start[1] == '#' && start[2] == 'x') {
            unsigned value = 0;
            const char* q = start + 3;
            int digit;
            // At most five digits are taken, so value cannot overflow; a longer number then fails
            // the test for ';' and stays as it is.
            while (q < m_end && q < start + 8 && (digit = HexDigit(*q)) >= 0) {
                value = value * 16 + static_cast<unsigned>(digit);
                ++q;
            }
            // NUL, line feed and carriage return stay references. When the test fails only the '&'
            // is copied, and the rest follows as a plain run.
            if (q > start + 3 && q < m_end && *q == ';' && value != 0x0A && value != 0x0D && value != 0 &&
                value <= 0xFF) {
                // Values from 0x80 take two bytes of UTF-8: 0x9F gives 0xC0 | 2 = 0xC2, then 0x80
                // | 0x1F = 0x9F.
                if (value < 0x80) {
                    *m_w++ = static_cast<char>(value);
                } else {
                    *m_w++ = static_cast<char>(0xC0 | (value >> 6));
                    *m_w++ = static_cast<char>(0x80 | (value & 0x3F));
                }
                m_p = q + 1;
                return;
            }
        }
        *m_w++ = '&';
        ++m_p;
    }

    void CopyLineFeed() {
        // The first line feed outside a tag counts as the declaration's and stays a line break;
        // those inside tags never get here, as CopyTag consumes them.
        if (m_declarationEnded) {
            std::memcpy(m_w, "&#xA;", 5);
            m_w += 5;
        } else {
            PutLineBreak();
            m_declarationEnded = true;
        }
        ++m_p;
    }

    const char* m_p;
    const char* m_end;
    TextForm m_form;
    bool m_declarationEnded = false;
    std::string m_out;
    char* m_w = nullptr;
};

}  // namespace

std::string ListTextFromRuntimeOutput(std::string_view raw, TextForm form) { return Rewriter(raw, form).Run(); }

std::string_view UpToFirstNul(std::string_view text) {
    // An empty view may hold a null pointer, which memchr must not be given.
    if (text.empty()) return text;
    const void* pNul = std::memchr(text.data(), '\0', text.size());
    return pNul ? text.substr(0, static_cast<std::size_t>(static_cast<const char*>(pNul) - text.data())) : text;
}

}  // namespace zelvsc
