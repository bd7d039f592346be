// Narrow and wide text through the ANSI code page.

#include <gtest/gtest.h>
#include <cstdlib>

#include "platform/codepage.h"
#include "util/CUtil.h"

namespace {

// The code page is a process-wide setting, so it is put back to 1252 before and after each test;
// otherwise a test that selects another page would change the results of the next one.
class Text : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zelvsc::SetAnsiCodePage("1252")); }
    void TearDown() override { zelvsc::SetAnsiCodePage("1252"); }
    CUtil m_util;
};

TEST_F(Text, Windows1252ByDefault) {
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(m_util.ToNarrow(u"Caf\u00e9 \u20ac5"),
              "Caf\xE9 \x80"
              "5");
    EXPECT_EQ(m_util.ToWide("Caf\xE9 \x80"
                            "5"),
              u"Caf\u00e9 \u20ac5");
    EXPECT_EQ(m_util.ToNarrow(u""), "");
    // The explicit lengths keep the embedded NUL, where a plain literal would end at it.
    EXPECT_EQ(m_util.ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

// A surrogate pair is replaced as one character: U+1F600 takes two units but yields a single '?'.
TEST_F(Text, CharactersTheCodePageLacksBecomeTheDefaultCharacter) {
    // Cyrillic, a lone surrogate, and one character outside the BMP (two units).
    EXPECT_EQ(m_util.ToNarrow(u"\u0416x\xD800y\U0001F600z"), "?x?y?z");
}

// The round trip needs a distinct character for each byte, so undefined bytes map to the code
// point of the same value.
TEST_F(Text, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(m_util.ToNarrow(m_util.ToWide(all)), all);
    EXPECT_EQ(m_util.ToWide("\x81"), u"\u0081");  // undefined in Windows-1252
}

TEST_F(Text, AnotherSingleByteCodePage) {
    ASSERT_TRUE(zelvsc::SetAnsiCodePage("CP1251"));
    EXPECT_EQ(GetACP(), 1251u);
    EXPECT_EQ(m_util.ToNarrow(u"\u0416"), "\xC6");
    EXPECT_EQ(m_util.ToWide("\xC6"), u"\u0416");
    EXPECT_EQ(m_util.ToNarrow(u"\u00e9"), "?");
    ASSERT_TRUE(zelvsc::SetAnsiCodePage("28605"));  // ISO-8859-15
    EXPECT_EQ(m_util.ToNarrow(u"\u20ac"), "\xA4");
}

// A refused setting leaves the current one in force, hence 1252 at the end.
TEST_F(Text, MultiByteAndUnknownCodePagesAreRefused) {
    EXPECT_FALSE(zelvsc::SetAnsiCodePage("UTF-8"));
    EXPECT_FALSE(zelvsc::SetAnsiCodePage("932"));
    EXPECT_FALSE(zelvsc::SetAnsiCodePage("no-such-code-page"));
    EXPECT_EQ(GetACP(), 1252u);
}

TEST_F(Text, TheSettingComesFromTheEnvironment) {
    struct Case {
        const char* setting;
        // ISO-8859-15 given by name is reported as 0, whereas UTF-8 and the empty setting fall
        // back to 1252.
        UINT expected;
    } cases[] = {{"1251", 1251}, {"windows-1250", 1250}, {"ISO-8859-15", 0}, {"UTF-8", 1252}, {"", 1252}};
    for (const Case& c : cases) {
        ::setenv("ZELVSC_CODEPAGE", c.setting, 1);
        zelvsc::ReloadAnsiCodePage();
        EXPECT_EQ(GetACP(), c.expected) << c.setting;
    }
    ::unsetenv("ZELVSC_CODEPAGE");
    // The reload makes the removal of the variable take effect.
    zelvsc::ReloadAnsiCodePage();
    EXPECT_EQ(GetACP(), 1252u);
}

}  // namespace
