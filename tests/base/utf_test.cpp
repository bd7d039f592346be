/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, with tables of valid and
 * broken text. Decoding runs in a default mode that replaces bad bytes, a Latin-1 mode and an
 * escape mode. Encoding has a strict form that reports failure, a lenient form that substitutes,
 * and a form that turns the escapes back into bytes. The last test cuts little-endian bytes into
 * UTF-16 units.
 */
#include <gtest/gtest.h>

#include "platform/utf.h"

using zelvsc::Utf16ToUtf8;
using zelvsc::Utf16ToUtf8Lenient;
using zelvsc::Utf8Invalid;
using zelvsc::Utf8ToUtf16;

// Bad input is handled byte by byte, not sequence by sequence: the cut E2 82 gives two U+FFFD and
// the surrogate ED A0 80 gives three. In Latin1 mode each such byte becomes the code point of the
// same value, so E9 reads as U+00E9.
TEST(Utf, DecodesValidTextAndMarksWhatIsNot) {
    struct Case {
        const char* name;
        std::string in;
        std::u16string replaced;
        std::u16string latin1;
    } cases[] = {
        {"ascii", "Reader 0", u"Reader 0", u"Reader 0"},
        {"two bytes", "caf\xC3\xA9", u"caf\u00E9", u"caf\u00E9"},
        {"four bytes", "\xF0\x9F\x92\xB3", u"\U0001F4B3", u"\U0001F4B3"},
        {"lone Latin-1 byte", "caf\xE9", u"caf\uFFFD", u"caf\u00E9"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", u"\u00C0\u00AF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", u"\u00ED\u00A0\u0080"},
        {"cut at the end", "ab\xE2\x82", u"ab\uFFFD\uFFFD", u"ab\u00E2\u0082"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.in), c.replaced) << c.name;
        EXPECT_EQ(Utf8ToUtf16(c.in, Utf8Invalid::Latin1), c.latin1) << c.name;
    }
}

TEST(Utf, StrictEncodingRefusesNulAndLoneSurrogates) {
    std::string out = "old";
    EXPECT_TRUE(Utf16ToUtf8(u"caf\u00E9 \U0001F4B3", &out));
    EXPECT_EQ(out, "caf\xC3\xA9 \xF0\x9F\x92\xB3");

    // The explicit length 3 keeps the NUL inside the first string, since a plain literal would end
    // at it.
    const std::u16string refused[] = {std::u16string(u"a\0b", 3), u"\xD800", u"x\xDC00y", std::u16string(1, 0xD83D)};
    for (const auto& text : refused) {
        // Filled again on each pass, so that the empty check proves this very call cleared the
        // output.
        out = "old";
        EXPECT_FALSE(Utf16ToUtf8(text, &out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(Utf, LenientEncodingReplacesLoneSurrogates) {
    // The literal is split so that the b is not read as one more digit of the hex escape.
    EXPECT_EQ(Utf16ToUtf8Lenient(u"a\xD800"
                                 u"b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Utf16ToUtf8Lenient(u"\U0001F4B3"), "\xF0\x9F\x92\xB3");
}

// File names: every byte sequence survives the trip to UTF-16 and back, and
// valid UTF-8 reads as the text it is.
TEST(Utf, EscapedFormKeepsEveryByteOfAFileName) {
    // A byte NN that cannot be decoded becomes the unit DCNN. ED B2 80 would decode to U+DC80,
    // which is the escape of byte 80, so its three bytes are escaped one by one to keep the way
    // back unambiguous.
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {"ascii", "list.xml", u"list.xml"},
        {"utf-8", "caf\xC3\xA9.xml", u"caf\u00E9.xml"},
        {"lone Latin-1 byte", "caf\xE9.xml", u"caf\xDCE9.xml"},
        {"encoded surrogate", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
        {"cut at the end", "ab\xE2\x82", u"ab\xDCE2\xDC82"},
        {"four bytes", "\xF0\x9F\x92\xB3\xFF", u"\U0001F4B3\xDCFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.bytes, Utf8Invalid::Escape), c.wide) << c.name;
        EXPECT_EQ(zelvsc::Utf16ToUtf8Escaped(c.wide), c.bytes) << c.name;
    }
    // A lone surrogate that stands for no byte cannot be a name's byte.
    EXPECT_EQ(zelvsc::Utf16ToUtf8Escaped(u"a\xD800"
                                         u"b\xDC10"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST(Utf, LittleEndianBytesGiveUnitsAllOrUpToTheFirstNul) {
    const unsigned char bytes[] = {'A', 0, 0xE9, 0, 0x3D, 0xD8, 0, 0, 'B', 0, 'C'};
    // 3D D8 is the lone high surrogate D83D, which passes through unchanged; without AtNul a zero
    // unit is text like any other.
    const std::u16string all{u'A', u'\u00E9', char16_t(0xD83D), u'\0', u'B'};
    EXPECT_EQ(zelvsc::Utf16LeToText(bytes, sizeof bytes), all);  // the odd last byte is not a unit
    EXPECT_EQ(zelvsc::Utf16LeToText(bytes, sizeof bytes, zelvsc::Utf16LeEnd::AtNul),
              (std::u16string{u'A', u'\u00E9', char16_t(0xD83D)}));
    EXPECT_EQ(zelvsc::Utf16LeToText(bytes, 1), u"");
    EXPECT_EQ(zelvsc::Utf16LeToText(nullptr, 0, zelvsc::Utf16LeEnd::AtNul), u"");
}
