#include <framework/cstring.h>
#include <framework/resources.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = -1;
    int precision = -1;
    int length = 0;   // 0 int, 1 long, 2 long long, 3 size_t, -1 short
};

void pad(std::u16string& out, const std::u16string& body, const Spec& s, bool numeric) {
    int n = static_cast<int>(body.size());
    if (s.width <= n) { out += body; return; }
    int fill = s.width - n;
    if (s.left) { out += body; out.append(fill, u' '); return; }
    if (s.zero && numeric && s.precision < 0) {
        size_t signLen = (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) ? 1 : 0;
        if (body.size() > signLen + 1 && body[signLen] == u'0' && (body[signLen + 1] == u'x' || body[signLen + 1] == u'X'))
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
    do { r.insert(r.begin(), static_cast<char16_t>(d[v % base])); v /= base; } while (v);
    return r;
}

std::u16string vformat(const char16_t* fmt, va_list ap) {
    std::u16string out;
    if (!fmt) return out;
    for (const char16_t* p = fmt; *p; ++p) {
        if (*p != u'%') { out += *p; continue; }
        ++p;
        if (*p == u'%') { out += u'%'; continue; }
        Spec s;
        for (;; ++p) {
            if (*p == u'-') s.left = true;
            else if (*p == u'+') s.plus = true;
            else if (*p == u' ') s.space = true;
            else if (*p == u'0') s.zero = true;
            else if (*p == u'#') s.alt = true;
            else break;
        }
        if (*p == u'*') { s.width = va_arg(ap, int); if (s.width < 0) { s.left = true; s.width = -s.width; } ++p; }
        else if (*p >= u'0' && *p <= u'9') { s.width = 0; while (*p >= u'0' && *p <= u'9') s.width = s.width * 10 + (*p++ - u'0'); }
        if (*p == u'.') {
            ++p;
            if (*p == u'*') { s.precision = va_arg(ap, int); ++p; }
            else { s.precision = 0; while (*p >= u'0' && *p <= u'9') s.precision = s.precision * 10 + (*p++ - u'0'); }
        }
        if (*p == u'h') { s.length = -1; ++p; if (*p == u'h') ++p; }
        else if (*p == u'l') { s.length = 1; ++p; if (*p == u'l') { s.length = 2; ++p; } }
        else if (*p == u'z') { s.length = 3; ++p; }
        else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') { s.length = 2; p += 3; }
        char16_t conv = *p;
        if (!conv) break;
        switch (conv) {
        case u'd': case u'i': {
            long long v;
            if (s.length == 2) v = va_arg(ap, long long);
            else if (s.length == 1) v = va_arg(ap, long);
            else if (s.length == 3) v = static_cast<long long>(va_arg(ap, size_t));
            else v = va_arg(ap, int);
            if (s.length == -1) v = static_cast<short>(v);
            bool neg = v < 0;
            unsigned long long mag = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            std::u16string body = (s.precision == 0 && mag == 0) ? u"" : digits(mag, 10, false);
            if (s.precision > static_cast<int>(body.size())) body.insert(0, s.precision - body.size(), u'0');
            if (neg) body.insert(body.begin(), u'-');
            else if (s.plus) body.insert(body.begin(), u'+');
            else if (s.space) body.insert(body.begin(), u' ');
            pad(out, body, s, true);
            break;
        }
        case u'u': case u'x': case u'X': case u'o': {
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
        case u's': case u'S': {
            const char16_t* str = va_arg(ap, const char16_t*);
            std::u16string body = str ? std::u16string(str) : std::u16string(u"(null)");
            if (s.precision >= 0 && static_cast<size_t>(s.precision) < body.size()) body.resize(s.precision);
            pad(out, body, s, false);
            break;
        }
        default:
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
    if (!s) { clear(); return false; }
    assign(*s);
    return true;
}

std::string CString::ToUtf8() const {
    std::string out;
    for (size_t i = 0; i < size(); ++i) {
        char32_t c = (*this)[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < size() && (*this)[i + 1] >= 0xDC00 && (*this)[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + ((*this)[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) { out += static_cast<char>(0xE0 | (c >> 12)); out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else { out += static_cast<char>(0xF0 | (c >> 18)); out += static_cast<char>(0x80 | ((c >> 12) & 0x3F)); out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
    }
    return out;
}

CString CString::FromUtf8(std::string_view s) {
    CString out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t c;
        int n;
        if (b < 0x80) { c = b; n = 1; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
        else { out += u'\xFFFD'; ++i; continue; }
        if (i + n > s.size()) { out += u'\xFFFD'; break; }
        bool ok = true;
        for (int k = 1; k < n; ++k) {
            unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) { out += u'\xFFFD'; ++i; continue; }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}
