#pragma once
// The three looks of the toolbar artwork. Every drawing asks its Ink for each
// colour, so one drawing yields the normal, hot and disabled image.

#include <QBrush>
#include <QColor>
#include <QPen>

namespace zelvsc::art {

// Vga draws in the 16 colours of the standard palette only, for the 4-bit
// strip; gradients become flat fills in that look.
enum class Look { Normal, Hot, Disabled, Vga };

class Ink {
public:
    explicit Ink(Look look = Look::Normal) : m_look(look) {}

    Look look() const { return m_look; }

    // Normal: the colour itself. Hot: livelier and lighter. Disabled: a grey
    // (red == green == blue) in a band that never reaches pure black, and never
    // exactly the strip's background grey 192. Vga: the palette colour of the
    // same hue and lightness.
    QColor operator()(int r, int g, int b) const;

    QPen Pen(int r, int g, int b, double width = 1.0) const;
    QBrush Brush(int r, int g, int b) const { return QBrush((*this)(r, g, b)); }

private:
    Look m_look;
};

}  // namespace zelvsc::art
