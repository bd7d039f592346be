#pragma once
// CString: the system's UTF-16 text, a std::u16string with the few MFC
// conveniences the system uses (printf-style formatting, string resources).

#include <framework/afxtypes.h>

#include <string>
#include <string_view>

class CString : public std::u16string {
public:
    CString() = default;
    CString(const char16_t* s) : std::u16string(s ? s : u"") {}
    CString(const char16_t* s, size_type n) : std::u16string(s ? s : u"", s ? n : 0) {}
    CString(std::u16string s) : std::u16string(std::move(s)) {}
    CString(std::u16string_view s) : std::u16string(s) {}
    CString(size_type n, char16_t c) : std::u16string(n, c) {}

    int GetLength() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    void Empty() { clear(); }

    // printf-style formatting. Conversions: d i u x X c s % with flags
    // "-+ 0#", width and precision (also "*"), and the length modifiers
    // h l ll z. %s takes a const char16_t* (null prints "(null)"), %c a
    // char16_t promoted to int. Integers are read as int unless a length
    // modifier says otherwise, so "%08d" of 0xFFFFFFFF prints "-0000001".
    void Format(const char16_t* fmt, ...);
    static CString Formatted(const char16_t* fmt, ...);

    // Loads string resource nID; false (and empty text) when it is missing.
    bool LoadString(UINT nID);

    // UTF-8 form, for file names and diagnostics.
    std::string ToUtf8() const;
    static CString FromUtf8(std::string_view s);
};

using LPCTSTR = LPCWSTR;
