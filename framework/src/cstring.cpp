/*
 * Gives CString printf-style formatting on UTF-16 text, string resource loading and UTF-8
 * conversion. vformat walks the format once, reads flags, width, precision and length into a Spec,
 * turns the argument into a body of text and lets pad bring it to width. Argument types must match
 * the format, since va_arg cannot check them.
 */
#include <framework/cstring.h>
#include <framework/resources.h>
#include "platform/utf.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = -1;
    // -1 means not given, which differs from 0: a precision of 0 cuts strings to nothing and
    // prints the number zero as empty.
    int precision = -1;
    int length = 0;  // 0 int, 1 long, 2 long long, 3 size_t, -1 short
};

// Zero fill goes between the sign or 0x prefix and the digits: %05d of -42 gives -0042, and %#06x
// of 255 gives 0x00ff. As in C, left alignment or a precision turns zero fill off. A body longer
// than the width is not cut.
void pad(std::u16string& out, const std::u16string& body, const Spec& s, bool numeric) {
    int n = static_cast<int>(body.size());
    if (s.width <= n) {
        out += body;
        return;
    }
    int fill = s.width - n;
    if (s.left) {
        out += body;
        out.append(fill, u' ');
        return;
    }
    if (s.zero && numeric && s.precision < 0) {
        size_t signLen = (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) ? 1 : 0;
        if (body.size() > signLen + 1 && body[signLen] == u'0' &&
            (body[signLen + 1] == u'x' || body[signLen + 1] == u'X'))
            signLen += 2;
        out += body.substr(0, signLen);
        out.append(fill, u'0');
        out += body.substr(signLen);
        return;
    }
    out.append(fill, u' ');
    out += body;
}

std::u16string digits(unsigned long long v, int base, bool upper) {
    const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string r;
    // Runs at least once, so 0 gives one digit and not an empty string.
    do {
        r.insert(r.begin(), static_cast<char16_t>(d[v % base]));
        v /= base;
    } while (v);
    return r;
}

std::u16string vformat(const char16_t* fmt, va_list ap) {
    std::u16string out;
    if (!fmt) return out;
    for (const char16_t* p = fmt; *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == u'%') {
            out += u'%';
            continue;
        }
        Spec s;
        for (;; ++p) {
            if (*p == u'-') s.left = true;
            else if (*p == u'+') s.plus = true;
            else if (*p == u' ') s.space = true;
            else if (*p == u'0') s.zero = true;
            else if (*p == u'#') s.alt = true;
            else break;
        }
        if (*p == u'*') {
            s.width = va_arg(ap, int);
            // A negative width argument means left alignment: -8 acts like %-8d.
            if (s.width < 0) {
                s.left = true;
                s.width = -s.width;
            }
            ++p;
        } else if (*p >= u'0' && *p <= u'9') {
            s.width = 0;
            while (*p >= u'0' && *p <= u'9') s.width = s.width * 10 + (*p++ - u'0');
        }
        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                // A negative value is kept and counts as no precision further down.
                s.precision = va_arg(ap, int);
                ++p;
            } else {
                s.precision = 0;
                while (*p >= u'0' && *p <= u'9') s.precision = s.precision * 10 + (*p++ - u'0');
            }
        }
        if (*p == u'h') {
            s.length = -1;
            ++p;
            if (*p == u'h') ++p;
        } else if (*p == u'l') {
            s.length = 1;
            ++p;
            if (*p == u'l') {
                s.length = 2;
                ++p;
            }
        } else if (*p == u'z') {
            s.length = 3;
            ++p;
        } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
            s.length = 2;
            p += 3;
        }
        char16_t conv = *p;
        // The format ended inside a specifier; leave before the loop steps past the terminator.
        if (!conv) break;
        switch (conv) {
        case u'd':
        case u'i': {
            long long v;
            if (s.length == 2) v = va_arg(ap, long long);
            else if (s.length == 1) v = va_arg(ap, long);
            else if (s.length == 3) v = static_cast<long long>(va_arg(ap, size_t));
            else v = va_arg(ap, int);
            // Short arguments are promoted to int when passed, so they are read as int and
            // narrowed here.
            if (s.length == -1) v = static_cast<short>(v);
            bool neg = v < 0;
            // Subtracting as unsigned also works for the smallest long long, whose magnitude does
            // not fit the signed type.
            unsigned long long mag =
                neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            std::u16string body = (s.precision == 0 && mag == 0) ? u"" : digits(mag, 10, false);
            // Precision zeros go in before the sign: %.3d of -5 goes from 5 to 005 to -005.
            if (s.precision > static_cast<int>(body.size())) body.insert(0, s.precision - body.size(), u'0');
            if (neg) body.insert(body.begin(), u'-');
            else if (s.plus) body.insert(body.begin(), u'+');
            else if (s.space) body.insert(body.begin(), u' ');
            pad(out, body, s, true);
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            unsigned long long v;
            if (s.length == 2) v = va_arg(ap, unsigned long long);
            else if (s.length == 1) v = va_arg(ap, unsigned long);
            else if (s.length == 3) v = va_arg(ap, size_t);
            else v = va_arg(ap, unsigned int);
            if (s.length == -1) v = static_cast<unsigned short>(v);
            int base = conv == u'u' ? 10 : conv == u'o' ? 8 : 16;
            std::u16string body = (s.precision == 0 && v == 0) ? u"" : digits(v, base, conv == u'X');
            if (s.precision > static_cast<int>(body.size())) body.insert(0, s.precision - body.size(), u'0');
            if (s.alt && v != 0 && base == 16) body.insert(0, conv == u'X' ? u"0X" : u"0x");
            pad(out, body, s, true);
            break;
        }
        case u'c': {
            std::u16string body(1, static_cast<char16_t>(va_arg(ap, int)));
            pad(out, body, s, false);
            break;
        }
        case u's':
        case u'S': {
            // Both s and S take UTF-16. A precision cuts the text, so %.2s of abc gives ab, but
            // the string is copied whole first and must be null-terminated.
            const char16_t* str = va_arg(ap, const char16_t*);
            std::u16string body = str ? std::u16string(str) : std::u16string(u"(null)");
            if (s.precision >= 0 && static_cast<size_t>(s.precision) < body.size()) body.resize(s.precision);
            pad(out, body, s, false);
            break;
        }
        default:
            // An unknown conversion is printed back without its flags or width, and no value is
            // read for it.
            out += u'%';
            out += conv;
            break;
        }
    }
    return out;
}

}  // namespace

void CString::Format(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The result is complete before assign runs, so an argument may point into this string's own
    // buffer.
    std::u16string r = vformat(fmt, ap);
    va_end(ap);
    assign(std::move(r));
}

CString CString::Formatted(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    CString r(vformat(fmt, ap));
    va_end(ap);
    return r;
}

bool CString::LoadString(UINT nID) {
    auto s = AfxFindString(nID);
    if (!s) {
        // A missing ID also empties the string, so old text cannot pass for the resource.
        clear();
        return false;
    }
    assign(*s);
    return true;
}

std::string CString::ToUtf8() const { return zelvsc::Utf16ToUtf8Lenient(*this); }

CString CString::FromUtf8(std::string_view s) { return CString(zelvsc::Utf8ToUtf16(s)); }
