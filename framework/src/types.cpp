/*
 * Provides a few Win32 calls on top of Qt: rounded integer scaling, system colours and the common
 * controls start-up check. A colour lookup tries the process-wide table that SetSysColors fills
 * before it asks the palette, so an overridden index no longer follows palette changes. The common
 * controls call loads nothing and only checks the structure size.
 */
#include <framework/afxtypes.h>

#include <QApplication>
#include <QPalette>

#include <cstdlib>
#include <map>

// Multiplies in 64 bits and rounds halves away from zero by working on magnitudes: 7 * 1 / 2 gives
// (7 + 1) / 2 = 4, and -7 * 1 / 2 gives -4. The error value -1 is also a possible quotient, so a
// caller cannot tell the two apart.
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    long long p = static_cast<long long>(number) * numerator;
    long long half = std::llabs(static_cast<long long>(denominator)) / 2;
    bool neg = (p < 0) != (denominator < 0);
    long long q = (std::llabs(p) + half) / std::llabs(static_cast<long long>(denominator));
    long long r = neg ? -q : q;
    if (r > 0x7FFFFFFFLL || r < -0x80000000LL) return -1;
    return static_cast<int>(r);
}

namespace {
std::map<int, COLORREF>& Overrides() {
    static std::map<int, COLORREF> m;
    return m;
}
COLORREF FromQ(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }
}  // namespace

DWORD GetSysColor(int nIndex) {
    auto it = Overrides().find(nIndex);
    if (it != Overrides().end()) return it->second;
    // Before the application object exists, a default-constructed palette stands in.
    QPalette pal = qApp ? QApplication::palette() : QPalette();
    switch (nIndex) {
    case COLOR_BTNFACE:
    case COLOR_MENU:
    case COLOR_SCROLLBAR: return FromQ(pal.color(QPalette::Active, QPalette::Button));
    case COLOR_WINDOW: return FromQ(pal.color(QPalette::Active, QPalette::Base));
    case COLOR_WINDOWTEXT:
    case COLOR_MENUTEXT: return FromQ(pal.color(QPalette::Active, QPalette::Text));
    case COLOR_BTNTEXT: return FromQ(pal.color(QPalette::Active, QPalette::ButtonText));
    case COLOR_GRAYTEXT: return FromQ(pal.color(QPalette::Disabled, QPalette::Text));
    case COLOR_HIGHLIGHT:
    case COLOR_ACTIVECAPTION: return FromQ(pal.color(QPalette::Active, QPalette::Highlight));
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_CAPTIONTEXT: return FromQ(pal.color(QPalette::Active, QPalette::HighlightedText));
    case COLOR_BTNSHADOW: return FromQ(pal.color(QPalette::Active, QPalette::Mid));
    case COLOR_3DDKSHADOW: return FromQ(pal.color(QPalette::Active, QPalette::Shadow));
    case COLOR_BTNHIGHLIGHT: return FromQ(pal.color(QPalette::Active, QPalette::Light));
    case COLOR_3DLIGHT: return FromQ(pal.color(QPalette::Active, QPalette::Midlight));
    case COLOR_INFOTEXT: return FromQ(pal.color(QPalette::Active, QPalette::ToolTipText));
    case COLOR_INFOBK: return FromQ(pal.color(QPalette::Active, QPalette::ToolTipBase));
    case COLOR_BACKGROUND:
    case COLOR_INACTIVECAPTION: return FromQ(pal.color(QPalette::Inactive, QPalette::Window));
    case COLOR_WINDOWFRAME: return FromQ(pal.color(QPalette::Active, QPalette::Dark));
    default: return 0;
    }
}

BOOL SetSysColors(int cElements, const int* lpaElements, const COLORREF* lpaRgbValues) {
    if (cElements < 0 || (cElements > 0 && (!lpaElements || !lpaRgbValues))) return FALSE;
    // The mask keeps the three colour bytes. If an index is repeated, its last value wins.
    for (int i = 0; i < cElements; ++i) Overrides()[lpaElements[i]] = lpaRgbValues[i] & 0xFFFFFF;
    return TRUE;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
