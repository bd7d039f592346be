#include "ink.h"

#include <algorithm>
#include <cmath>

namespace zelvsc::art {

QColor Ink::operator()(int r, int g, int b) const {
    switch (m_look) {
    case Look::Normal: return QColor(r, g, b);
    case Look::Hot: {
        QColor c = QColor(r, g, b).toHsv();
        const int s = std::min(255, int(c.hsvSaturation() * 1.2 + 0.5));
        const int v = std::min(255, int(c.value() * 1.08 + 18 + 0.5));
        int h = c.hsvHue();
        // Greys have no hue: tint the darker ones a little towards blue so that
        // the hot image differs from the normal one; white stays white.
        if (h < 0 || c.hsvSaturation() < 8) return c.value() >= 250 ? QColor(r, g, b) : QColor::fromHsv(220, 40, v);
        return QColor::fromHsv(h, s, v);
    }
    case Look::Disabled: {
        const double lum = 0.299 * r + 0.587 * g + 0.114 * b;
        int grey = int(std::lround(104 + lum * (244 - 104) / 255.0));
        if (grey == 192) grey = 190;
        return QColor(grey, grey, grey);
    }
    case Look::Vga: {
        const QColor c = QColor(r, g, b).toHsv();
        const double v = c.valueF();
        if (c.hsvSaturationF() < 0.3 || c.hsvHue() < 0) {
            if (v < 0.3) return QColor(0, 0, 0);
            if (v < 0.62) return QColor(128, 128, 128);
            if (v < 0.86) return QColor(192, 192, 192);
            return QColor(255, 255, 255);
        }
        const int level = v < 0.72 ? 128 : 255;
        // Six hue sectors centred on red, yellow, green, cyan, blue, magenta.
        switch (((c.hsvHue() + 30) / 60) % 6) {
        case 0: return QColor(level, 0, 0);
        case 1: return QColor(level, level, 0);
        case 2: return QColor(0, level, 0);
        case 3: return QColor(0, level, level);
        case 4: return QColor(0, 0, level);
        default: return QColor(level, 0, level);
        }
    }
    }
    return QColor(r, g, b);
}

QPen Ink::Pen(int r, int g, int b, double width) const {
    QPen pen((*this)(r, g, b), width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

}  // namespace zelvsc::art
