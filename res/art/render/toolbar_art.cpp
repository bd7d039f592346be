/*
 * Paints the toolbar pictures side by side into one strip, for one look at a time.
 * RenderToolbarStrip fills the background, then calls the functions in kDrawings in turn, each
 * clipped and shifted to its own cell, so every drawing works in coordinates from 0 to 24. The
 * colours of the drawings pass through the Ink object, which carries the look, so one set of
 * drawings serves all looks. Shapes are painted from back to front, and later ones hide parts of
 * earlier ones, so the order of calls inside a drawing matters.
 */
#include "toolbar_art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <cmath>
#include <functional>

namespace zelvsc::art {
namespace {

// Outline colour: dark but never black, which image lists may take as a mask.
constexpr int kLine[3] = {44, 44, 52};

QPen Outline(const Ink& ink, double w = 1.0) { return ink.Pen(kLine[0], kLine[1], kLine[2], w); }

// Makes a brush that runs from top at y0 to bottom at y1. The Vga look gets one flat colour
// instead, the mean of the two: (255, 224, 112) and (236, 184, 56) give (245, 204, 84) before
// ink.Brush takes it.
QBrush Vertical(const Ink& ink, double y0, double y1, QColor top, QColor bottom) {
    if (ink.look() == Look::Vga)
        return ink.Brush((top.red() + bottom.red()) / 2, (top.green() + bottom.green()) / 2,
                         (top.blue() + bottom.blue()) / 2);
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, ink(top.red(), top.green(), top.blue()));
    g.setColorAt(1, ink(bottom.red(), bottom.green(), bottom.blue()));
    return QBrush(g);
}

// A sheet with its top-right corner folded over; x0,y0 to x1,y1 on half pixels.
void Sheet(QPainter& p, const Ink& ink, double x0, double y0, double x1, double y1, double fold) {
    // The page leaves out its top-right corner, which the ear then fills. DrawNew with fold 5 cuts
    // from (13.5, 2.5) to (18.5, 7.5). On half pixels a pen one pixel wide covers exactly one row
    // or column, which keeps straight edges sharp.
    QPolygonF page{{x0, y0}, {x1 - fold, y0}, {x1, y0 + fold}, {x1, y1}, {x0, y1}};
    p.setPen(Outline(ink));
    p.setBrush(Vertical(ink, y0, y1, QColor(255, 255, 255), QColor(226, 232, 240)));
    p.drawPolygon(page);
    QPolygonF ear{{x1 - fold, y0}, {x1 - fold, y0 + fold}, {x1, y0 + fold}};
    p.setBrush(ink.Brush(208, 212, 220));
    p.drawPolygon(ear);
}

void TextLines(QPainter& p, const Ink& ink, double x0, double x1, double y0, double y1) {
    p.setPen(ink.Pen(96, 120, 168));
    // The end y1 is included: 5.5 to 13.5 gives five lines. Halves and steps of 2.0 are exact in a
    // double, so the last line is not lost to rounding.
    for (double y = y0; y <= y1; y += 2.0) p.drawLine(QPointF(x0, y), QPointF(x1, y));
}

void DrawNew(QPainter& p, const Ink& ink) { Sheet(p, ink, 5.5, 2.5, 18.5, 21.5, 5); }

void DrawOpen(QPainter& p, const Ink& ink) {
    p.setPen(Outline(ink));
    // Back of the folder with its tab.
    QPolygonF back{{2.5, 5.5}, {8.5, 5.5}, {10.5, 7.5}, {18.5, 7.5}, {18.5, 20.5}, {2.5, 20.5}};
    p.setBrush(ink.Brush(196, 150, 40));
    p.drawPolygon(back);
    // A sheet inside.
    p.setBrush(ink.Brush(255, 255, 255));
    p.drawRect(QRectF(5.5, 3.5, 11, 9));
    // The front flap, swung open towards the viewer.
    QPolygonF front{{6.5, 11.5}, {22.5, 11.5}, {18.5, 20.5}, {2.5, 20.5}};
    // The flap starts at 11.5 while the sheet reaches down to 12.5, so it covers the sheet's foot
    // and the sheet seems to stand inside.
    p.setBrush(Vertical(ink, 11.5, 20.5, QColor(255, 224, 112), QColor(236, 184, 56)));
    p.drawPolygon(front);
}

void DrawSave(QPainter& p, const Ink& ink) {
    p.setPen(ink.Pen(24, 40, 96));
    QPolygonF body{{3.5, 3.5}, {18.5, 3.5}, {20.5, 5.5}, {20.5, 20.5}, {3.5, 20.5}};
    p.setBrush(Vertical(ink, 3.5, 20.5, QColor(72, 116, 212), QColor(36, 72, 164)));
    p.drawPolygon(body);
    // Metal shutter with its window.
    p.setBrush(Vertical(ink, 3.5, 9.5, QColor(236, 238, 242), QColor(170, 176, 188)));
    p.drawRect(QRectF(7.5, 3.5, 10, 6));
    p.setBrush(ink.Brush(40, 56, 110));
    // Without a pen the window keeps its size of 3 x 4; the pen is set again for the label.
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(13, 4.5, 3, 4));
    // Label.
    p.setPen(ink.Pen(24, 40, 96));
    p.setBrush(ink.Brush(250, 250, 250));
    p.drawRect(QRectF(6.5, 12.5, 11, 8));
    p.setPen(ink.Pen(200, 60, 60));
    p.drawLine(QPointF(7.5, 14.5), QPointF(16.5, 14.5));
    TextLines(p, ink, 7.5, 16.5, 16.5, 18.5);
}

void DrawCut(QPainter& p, const Ink& ink) {
    // Blades, crossing at the pivot.
    auto blade = [&](QPointF tip, QPointF base) {
        QPainterPath path;
        const QPointF d = base - tip;
        const double len = std::hypot(d.x(), d.y());
        // n is perpendicular to the blade and 1.6 long, so the base is 3.2 wide. For (8, 2) to
        // (14.5, 14.5), d is (6.5, 12.5), len about 14.09 and n about (-1.42, 0.74). Tip and base
        // must differ, or this divides by zero.
        const QPointF n(-d.y() / len * 1.6, d.x() / len * 1.6);
        path.moveTo(tip);
        path.lineTo(base + n);
        path.lineTo(base - n);
        path.closeSubpath();
        p.setPen(Outline(ink));
        p.setBrush(Vertical(ink, 2, 15, QColor(250, 250, 252), QColor(164, 170, 182)));
        p.drawPath(path);
    };
    blade(QPointF(8, 2), QPointF(14.5, 14.5));
    // This blade mirrors the first about x = 12, so the two cross on the middle line of the cell.
    blade(QPointF(16, 2), QPointF(9.5, 14.5));
    // Handles.
    p.setBrush(Qt::NoBrush);
    // The handles are drawn twice: a dark ring 3.2 wide, then a bright one 1.8 wide on top, which
    // leaves a dark rim of 0.7 on either side.
    p.setPen(ink.Pen(120, 16, 16, 3.2));
    p.drawEllipse(QPointF(7.5, 17.5), 3.0, 3.0);
    p.drawEllipse(QPointF(16.5, 17.5), 3.0, 3.0);
    p.setPen(ink.Pen(220, 40, 40, 1.8));
    p.drawEllipse(QPointF(7.5, 17.5), 3.0, 3.0);
    p.drawEllipse(QPointF(16.5, 17.5), 3.0, 3.0);
    // Pivot.
    p.setPen(Qt::NoPen);
    p.setBrush(ink.Brush(kLine[0], kLine[1], kLine[2]));
    p.drawEllipse(QPointF(12, 10.2), 1.2, 1.2);
}

void DrawCopy(QPainter& p, const Ink& ink) {
    Sheet(p, ink, 2.5, 1.5, 13.5, 15.5, 3);
    TextLines(p, ink, 4.5, 9.5, 5.5, 13.5);
    // The second sheet is drawn after the first one's text, so it hides whatever lies under its
    // top-left part.
    Sheet(p, ink, 9.5, 7.5, 20.5, 21.5, 3);
    TextLines(p, ink, 11.5, 18.5, 11.5, 19.5);
}

void DrawPaste(QPainter& p, const Ink& ink) {
    // The case (clipboard board).
    p.setPen(ink.Pen(92, 56, 16));
    p.setBrush(Vertical(ink, 3.5, 21.5, QColor(210, 156, 80), QColor(160, 104, 40)));
    p.drawRoundedRect(QRectF(3.5, 3.5, 14, 18), 1.5, 1.5);
    // Its clip.
    p.setPen(Outline(ink));
    p.setBrush(Vertical(ink, 1.5, 6.5, QColor(240, 240, 244), QColor(150, 156, 168)));
    p.drawRoundedRect(QRectF(7.5, 1.5, 6, 5), 1, 1);
    // The page on it.
    Sheet(p, ink, 10.5, 9.5, 21.5, 22.5, 3);
    TextLines(p, ink, 12.5, 19.5, 13.5, 20.5);
}

void DrawStart(QPainter& p, const Ink& ink) {
    QPolygonF tri{{6.5, 3.5}, {20.0, 12.0}, {6.5, 20.5}};
    p.setPen(ink.Pen(16, 100, 24));
    p.setBrush(Vertical(ink, 3.5, 20.5, QColor(112, 220, 96), QColor(24, 150, 40)));
    p.drawPolygon(tri);
}

void DrawStop(QPainter& p, const Ink& ink) {
    QPolygonF oct;
    for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right; starting at
        // 0 would put corners there. The first corner is about (20.87, 15.67).
        const double a = (22.5 + 45.0 * i) * M_PI / 180.0;
        oct << QPointF(12 + 9.6 * std::cos(a), 12 + 9.6 * std::sin(a));
    }
    p.setPen(ink.Pen(120, 12, 12));
    p.setBrush(Vertical(ink, 2, 22, QColor(244, 84, 72), QColor(184, 20, 20)));
    p.drawPolygon(oct);
    p.setPen(Qt::NoPen);
    p.setBrush(ink.Brush(255, 255, 255));
    p.drawRect(QRectF(6, 10, 12, 4));
}

void DrawPrint(QPainter& p, const Ink& ink) {
    p.setPen(Outline(ink));
    // Paper going in at the back.
    p.setBrush(ink.Brush(255, 255, 255));
    p.drawRect(QRectF(6.5, 2.5, 11, 8));
    // Body.
    p.setBrush(Vertical(ink, 8.5, 17.5, QColor(176, 180, 190), QColor(112, 116, 128)));
    p.drawRoundedRect(QRectF(2.5, 8.5, 19, 9), 1.5, 1.5);
    p.setBrush(ink.Brush(64, 68, 80));
    p.drawRect(QRectF(5.5, 14.5, 13, 2));
    // Printed sheet coming out in front.
    p.setBrush(ink.Brush(255, 255, 255));
    // The sheet starts at 15.5, halfway down the dark slot (14.5 to 16.5), so it appears to come
    // out of it.
    p.drawRect(QRectF(6.5, 15.5, 11, 6));
    TextLines(p, ink, 8.5, 15.5, 17.5, 19.5);
    // Power light.
    p.setPen(Qt::NoPen);
    p.setBrush(ink.Brush(40, 200, 60));
    p.drawRect(QRectF(18, 10.5, 2, 2));
}

void DrawAbout(QPainter& p, const Ink& ink) {
    QRadialGradient g(QPointF(9, 8), 12);
    g.setColorAt(0, ink(96, 160, 244));
    g.setColorAt(1, ink(24, 72, 180));
    p.setPen(ink.Pen(16, 44, 120));
    // The Vga look takes the flat mean of the two gradient colours, as Vertical does: 96 and 24
    // give 60, 160 and 72 give 116, 244 and 180 give 212.
    p.setBrush(ink.look() == Look::Vga ? ink.Brush(60, 116, 212) : QBrush(g));
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    p.setPen(Qt::NoPen);
    p.setBrush(ink.Brush(255, 255, 255));
    p.drawEllipse(QPointF(12, 7), 1.7, 1.7);
    p.drawRect(QRectF(10.5, 10, 3, 8));
    p.drawRect(QRectF(9.5, 10, 2, 1.5));
    // The foot stands out one pixel on both sides of the stem, while the bar above does so only on
    // the left, which forms a letter i.
    p.drawRect(QRectF(9.5, 16.5, 5, 1.5));
}

using Drawing = void (*)(QPainter&, const Ink&);
// The index is the button's place in the strip, so this order must match the toolbar's. An entry
// left out would leave a null pointer at the end, which the loop below would call.
constexpr Drawing kDrawings[kButtonCount] = {DrawNew,   DrawOpen,  DrawSave, DrawCut,   DrawCopy,
                                             DrawPaste, DrawStart, DrawStop, DrawPrint, DrawAbout};

}  // namespace

QImage RenderToolbarStrip(Look look) {
    QImage strip(kButtonSize * kButtonCount, kButtonSize, QImage::Format_RGB32);
    strip.fill(kStripBackground);
    const Ink ink(look);
    QPainter p(&strip);
    // The 16-colour strip is drawn hard-edged: blended edges have no palette colour.
    p.setRenderHint(QPainter::Antialiasing, look != Look::Vga);
    for (int i = 0; i < kButtonCount; ++i) {
        // save and restore undo the clip, the shift and the pen and brush of each drawing; without
        // them the shifts would add up.
        p.save();
        // The clip is set before the shift, so it is in strip coordinates: button 3 gets x from 72
        // up to 96. It keeps a drawing from spilling into its neighbour.
        p.setClipRect(i * kButtonSize, 0, kButtonSize, kButtonSize);
        p.translate(i * kButtonSize, 0);
        kDrawings[i](p, ink);
        p.restore();
    }
    return strip;
}

}  // namespace zelvsc::art
