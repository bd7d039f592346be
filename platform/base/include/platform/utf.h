#pragma once
// UTF-8 <-> UTF-16, for the places where text leaves the system's UTF-16:
// file names, INF files, pcsc-lite's reader names, Qt-free framework text.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvsc {

// Strict: false (and a cleared `out`) when the text holds an unpaired
// surrogate or a NUL character, neither of which a name may carry.
bool Utf16ToUtf8(std::u16string_view in, std::string* out);

// Lenient: an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8Lenient(std::u16string_view in);

// What a byte sequence that is not UTF-8 becomes when decoding.
enum class Utf8Invalid {
    Replace,  // U+FFFD for each such byte
    Latin1,   // the byte taken as a Latin-1 character (older text files)
    Escape,   // U+DC80 + (byte - 0x80), a lone surrogate: file names, whose
              // bytes Utf16ToUtf8Escaped gives back unchanged
};

// Overlong forms, surrogates and values above U+10FFFF count as invalid.
std::u16string Utf8ToUtf16(std::string_view in, Utf8Invalid invalid = Utf8Invalid::Replace);

// The inverse of Utf8ToUtf16 with Utf8Invalid::Escape: a lone surrogate
// U+DC80 to U+DCFF becomes the byte it stands for, so every byte sequence
// (a file name the system holds) comes back as it was. Any other lone
// surrogate becomes U+FFFD.
std::string Utf16ToUtf8Escaped(std::u16string_view in);

// UTF-16 text from little-endian bytes, the order of registry values and
// driver replies: one unit per pair of bytes (an odd last byte is ignored),
// all of them, or with Utf16LeEnd::AtNul those before the first NUL unit.
enum class Utf16LeEnd { All, AtNul };
std::u16string Utf16LeToText(const unsigned char* bytes, std::size_t size, Utf16LeEnd end = Utf16LeEnd::All);

}  // namespace zelvsc
