/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. The three encoders share
 * NextCodePoint and AppendUtf8 and differ only in what they do with an unpaired surrogate or a
 * NUL. Utf8ToUtf16 goes the other way and handles each undecodable byte as its caller chose, while
 * Utf16LeToText merely joins bytes into units and checks no surrogates.
 */
#include "platform/utf.h"

namespace zelvsc {
namespace {

// Picks the shortest form for c, which must be at most U+10FFFF; U+20AC, for example, becomes E2
// 82 AC.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The code point at `i` (advancing past it), or -1 for an unpaired surrogate.
long NextCodePoint(std::u16string_view in, std::size_t& i) {
    char32_t c = in[i++];
    if (c >= 0xD800 && c <= 0xDBFF) {
        // Only the high surrogate has been consumed here, so the unit after it is read on its own
        // in the next call.
        if (i >= in.size() || in[i] < 0xDC00 || in[i] > 0xDFFF) return -1;
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        return 0x10000 + ((c - 0xD800) << 10) + (in[i++] - 0xDC00);
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return -1;
    return static_cast<long>(c);
}

}  // namespace

bool Utf16ToUtf8(std::u16string_view in, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < in.size();) {
        long c = NextCodePoint(in, i);
        // Catches both refusals at once: -1 for an unpaired surrogate and 0 for a NUL.
        if (c <= 0) {
            out->clear();
            return false;
        }
        AppendUtf8(static_cast<char32_t>(c), *out);
    }
    return true;
}

std::string Utf16ToUtf8Lenient(std::u16string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        long c = NextCodePoint(in, i);
        AppendUtf8(c < 0 ? 0xFFFD : static_cast<char32_t>(c), out);
    }
    return out;
}

std::string Utf16ToUtf8Escaped(std::u16string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        // Kept before NextCodePoint moves i on, since its -1 does not tell which surrogate it met.
        const char16_t unit = in[i];
        long c = NextCodePoint(in, i);
        if (c >= 0) {
            AppendUtf8(static_cast<char32_t>(c), out);
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            // DC80 gives byte 80 and DCFF gives FF.
            out.push_back(static_cast<char>(unit - 0xDC00));
        } else {
            AppendUtf8(0xFFFD, out);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view in, Utf8Invalid invalid) {
    std::u16string out;
    // Enough for every input: no sequence yields more units than it has bytes, and four bytes
    // yield two.
    out.reserve(in.size());
    auto cont = [&](std::size_t at) { return at < in.size() && (static_cast<unsigned char>(in[at]) & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        char32_t c = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            c = b, len = 1;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            c = ((b & 0x1F) << 6) | (in[i + 1] & 0x3F), len = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
            c = ((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F), len = 3;
            // Too small means overlong, as with E0 80 80; a len of 0 sends the lead byte to the
            // invalid branch.
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) len = 0;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            c = ((b & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) | ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
            len = 4;
            if (c < 0x10000 || c > 0x10FFFF) len = 0;
        }
        if (len == 0) {
            if (invalid == Utf8Invalid::Latin1) out.push_back(static_cast<char16_t>(b));
            else if (invalid == Utf8Invalid::Escape)
                out.push_back(static_cast<char16_t>(0xDC00 + b));  // b >= 0x80 here
            else out.push_back(u'\uFFFD');
            // Skips one byte only, so the bytes after it are tried afresh: ED A0 80, an encoded
            // surrogate, counts as three invalid bytes.
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // U+1F600 leaves F600 after the subtraction: its top bits 3D give D83D, its low ten
            // bits 200 give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return out;
}

std::u16string Utf16LeToText(const unsigned char* bytes, std::size_t size, Utf16LeEnd end) {
    std::u16string text;
    text.reserve(size / 2);
    // Testing at + 1 keeps the read of the high byte inside the buffer and drops an odd last byte.
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
        if (unit == 0 && end == Utf16LeEnd::AtNul) break;
        text.push_back(unit);
    }
    return text;
}

}  // namespace zelvsc
