/*
 * Builds two lookup tables for one single-byte code page by asking iconv about each of the 256
 * bytes, then converts strings by table lookup alone. The page is built on first use and shared by
 * the whole process; g_mutex guards the pointer to it, and the tables are not changed once the
 * page is published there. Each conversion takes one reference to the page at its start, so a
 * switch or reload on another thread neither frees nor changes the tables halfway through a
 * string.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <cstdint>
#include <vector>

namespace zelvsc {
namespace {

struct CodePage {
    std::string name;
    // Stays 0 when the page was named by something other than digits, CP or WINDOWS- plus digits;
    // GetACP returns it as it is.
    UINT number = 0;
    char16_t toWide[256] = {};
    // Byte for each UTF-16 unit, -1 where the code page has none: a direct
    // table, since every character of every saved description goes through it.
    std::vector<std::int16_t> toAnsi = std::vector<std::int16_t>(0x10000, -1);
};

// Maps a Windows code page number to the name iconv knows it by.
std::string IconvNameForNumber(unsigned number) {
    // 28591 gives ISO-8859-1 and 28605 gives ISO-8859-15.
    if (number >= 28591 && number <= 28606) return "ISO-8859-" + std::to_string(number - 28590);
    if (number == 20866) return "KOI8-R";
    if (number == 21866) return "KOI8-U";
    if (number == 10000) return "MACINTOSH";
    return "CP" + std::to_string(number);
}

std::unique_ptr<CodePage> BuildCodePage(const std::string& setting) {
    auto page = std::make_unique<CodePage>();
    bool numeric = !setting.empty() && setting.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
        page->number = static_cast<UINT>(std::strtoul(setting.c_str(), nullptr, 10));
        page->name = IconvNameForNumber(page->number);
    } else {
        page->name = setting;
        std::string upper;
        for (char c : setting) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        // Recovers the number from a name in any letter case: "windows-1251" gives 1251, while
        // "CP" alone or "CP1251X" leaves it 0.
        for (const char* prefix : {"CP", "WINDOWS-"}) {
            std::string p(prefix);
            if (upper.size() > p.size() && upper.compare(0, p.size(), p) == 0 &&
                upper.find_first_not_of("0123456789", p.size()) == std::string::npos)
                page->number = static_cast<UINT>(std::strtoul(upper.c_str() + p.size(), nullptr, 10));
        }
    }

    iconv_t cd = ::iconv_open("UTF-16LE", page->name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    bool singleByte = true;
    bool defined[256] = {};
    for (int b = 0; b < 256 && singleByte; ++b) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        unsigned char out[8];
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        size_t produced = sizeof out - outLeft;
        // EILSEQ marks a byte without a character. An incomplete sequence fails with EINVAL
        // instead and so reaches the next branch, which rejects the page.
        if (rc == static_cast<size_t>(-1) && errno == EILSEQ) {
            page->toWide[b] = static_cast<char16_t>(b);
        } else if (rc == static_cast<size_t>(-1) || produced != 2) {
            singleByte = false;  // a lead byte, or one byte giving several characters
        } else {
            // UTF-16LE puts the low byte first whatever the host's byte order: 0xAC, 0x20 gives
            // 0x20AC.
            page->toWide[b] = static_cast<char16_t>(out[0] | (out[1] << 8));
            defined[b] = true;
        }
    }
    ::iconv_close(cd);
    if (!singleByte) return nullptr;
    // Defined bytes first, so that a character also given to an undefined
    // byte keeps its real one.
    for (int pass = 0; pass < 2; ++pass)
        for (int b = 0; b < 256; ++b)
            if (defined[b] == (pass == 0) && page->toAnsi[page->toWide[b]] < 0)
                page->toAnsi[page->toWide[b]] = static_cast<std::int16_t>(b);
    return page;
}

std::mutex g_mutex;
std::shared_ptr<const CodePage> g_page;

// The lock is held during the build, so threads that arrive together at first use build the page
// once. Storing the fallback also keeps a bad setting from being reported on every call.
std::shared_ptr<const CodePage> Current() {
    std::lock_guard lock(g_mutex);
    if (!g_page) {
        const char* setting = std::getenv("ZELVSC_CODEPAGE");
        if (setting && *setting) {
            g_page = BuildCodePage(setting);
            if (!g_page)
                std::fprintf(stderr, "zelvsc: ZELVSC_CODEPAGE=%s is no single-byte code page; using Windows-1252\n",
                             setting);
        }
        if (!g_page) g_page = BuildCodePage("1252");
    }
    return g_page;
}

}  // namespace

std::string WideToAnsi(std::u16string_view text) {
    auto page = Current();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A valid pair is consumed whole and gives one '?'. An unpaired surrogate goes through the
        // table like any other unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back('?');
            ++i;
            continue;
        }
        const std::int16_t b = page->toAnsi[c];
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

std::u16string AnsiToWide(std::string_view text) {
    auto page = Current();
    std::u16string out;
    out.reserve(text.size());
    // Plain char may be signed; without the cast, byte 0xE9 could index the table at -23.
    for (char c : text) out.push_back(page->toWide[static_cast<unsigned char>(c)]);
    return out;
}

std::string AnsiCodePageName() { return Current()->name; }

bool SetAnsiCodePage(const std::string& name) {
    // Built before the lock is taken, so other threads keep converting meanwhile.
    std::shared_ptr<const CodePage> page = BuildCodePage(name);
    if (!page) return false;
    std::lock_guard lock(g_mutex);
    g_page = std::move(page);
    return true;
}

void ReloadAnsiCodePage() {
    // Also discards a page chosen by SetAnsiCodePage; the next use builds one from the
    // environment.
    std::lock_guard lock(g_mutex);
    g_page.reset();
}

}  // namespace zelvsc

UINT GetACP() { return zelvsc::Current()->number; }
