/*
 * Draws the icons as vector art on a shared 16-unit grid. RenderIcon picks a drawing function by
 * id, scales the painter so that the grid fills the image, and runs it; the drawing functions
 * never learn the pixel size. They paint back to front, later shapes covering earlier ones, and
 * the painter's pen and brush carry over from one step to the next until replaced. Many outlines
 * sit on half units, so that a one-unit pen fills whole pixels at size 16.
 */
#include "icon_art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <cmath>

namespace zelvsc::art {
namespace {

QPen Line(QColor c, double w = 1.0) {
    QPen pen(c, w);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

// y0 and y1 are grid coordinates, not relative to the shape, so they must be chosen to match where
// the shape lies.
QBrush Vertical(double y0, double y1, QColor top, QColor bottom) {
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return QBrush(g);
}

const QColor kDark(40, 44, 56);

// A contact card: the body, and its gold chip at the left.
void Card(QPainter& p, QRectF r, QColor top, QColor bottom, bool chip) {
    p.setPen(Line(QColor(44, 64, 110)));
    p.setBrush(Vertical(r.top(), r.bottom(), top, bottom));
    p.drawRoundedRect(r, 1.2, 1.2);
    if (!chip) return;
    // Whole pixels at 16 x 16, and no outline, keep the chip sharp there.
    const QRectF c(r.left() + 1.5, std::floor(r.top() + r.height() / 2 - 1.0), 3, 3);
    // The pen is still off when a card with a chip returns, so a caller that goes on to outline
    // something must set its own.
    p.setPen(Qt::NoPen);
    p.setBrush(Vertical(c.top(), c.bottom(), QColor(255, 228, 120), QColor(212, 160, 40)));
    p.drawRect(c);
}

void DrawApp(QPainter& p) {
    // A card standing in the slot of a reader.
    Card(p, QRectF(4.5, 0.5, 7, 10), QColor(236, 244, 255), QColor(150, 186, 236), false);
    p.setPen(Qt::NoPen);
    p.setBrush(Vertical(2, 5, QColor(255, 228, 120), QColor(212, 160, 40)));
    p.drawRect(QRectF(6.5, 2, 3, 3));
    p.setPen(Line(kDark));
    p.setBrush(Vertical(7.5, 15.5, QColor(110, 118, 136), QColor(48, 52, 64)));
    p.drawRoundedRect(QRectF(0.5, 7.5, 15, 8), 1.5, 1.5);
    p.setPen(Line(QColor(16, 18, 24)));
    p.drawLine(QPointF(3.5, 9.5), QPointF(12.5, 9.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(72, 220, 88));
    p.drawEllipse(QPointF(13, 13), 1.0, 1.0);
}

// Back, card, then front: the front panel starts at 7.5 and covers the lower end of the card,
// which reaches 9.5.
void DrawFolderCard(QPainter& p) {
    p.setPen(Line(QColor(110, 76, 10)));
    QPolygonF back{{0.5, 2.5}, {5.5, 2.5}, {7.0, 4.0}, {14.5, 4.0}, {14.5, 14.5}, {0.5, 14.5}};
    p.setBrush(QColor(204, 156, 44));
    p.drawPolygon(back);
    Card(p, QRectF(3.5, 1.5, 11, 8), QColor(236, 244, 255), QColor(170, 200, 240), true);
    p.setPen(Line(QColor(110, 76, 10)));
    p.setBrush(Vertical(7.5, 14.5, QColor(255, 224, 112), QColor(232, 180, 52)));
    p.drawRect(QRectF(0.5, 7.5, 15, 7));
}

void DrawKey(QPainter& p) {
    // Boolean path operations flatten curves on the 16-unit grid, so the bow is
    // an even-odd ring drawn over the blade instead.
    QPainterPath blade;
    blade.addRect(QRectF(6.5, 7.5, 9, 2));
    blade.addRect(QRectF(10.5, 9.5, 2, 2));
    blade.addRect(QRectF(13.5, 9.5, 2, 3));
    p.setPen(Line(QColor(16, 96, 32)));
    p.setBrush(Vertical(4, 12, QColor(120, 224, 110), QColor(32, 150, 52)));
    // Merges the three rectangles into one outline; otherwise the pen would also draw the edges
    // where they meet.
    p.drawPath(blade.simplified());
    QPainterPath bow;
    bow.setFillRule(Qt::OddEvenFill);
    bow.addEllipse(QPointF(4.5, 8.5), 4.0, 4.0);
    bow.addEllipse(QPointF(3.5, 8.5), 1.0, 1.0);
    // Reuses the blade's pen and brush and hides its left end. The blade starts at 6.5, clear of
    // the inner circle, so the hole stays transparent.
    p.drawPath(bow);
}

void DrawInfoBubble(QPainter& p) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(0.5, 0.5, 15, 11), 3, 3);
    QPainterPath tail;
    // The tail starts at y = 10, inside the bubble that ends at 11.5. This overlap lets united
    // give one outline without a line across the joint.
    tail.moveTo(3.5, 10);
    tail.lineTo(2.5, 15.5);
    tail.lineTo(8.5, 10);
    tail.closeSubpath();
    bubble = bubble.united(tail);
    p.setPen(Line(QColor(16, 52, 136)));
    p.setBrush(Vertical(0.5, 15.5, QColor(92, 156, 244), QColor(28, 80, 196)));
    p.drawPath(bubble);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 3.2), 1.15, 1.15);
    p.drawRect(QRectF(7, 5, 2, 5));
}

void DrawCardPhoto(QPainter& p) {
    p.setPen(Line(QColor(44, 64, 110)));
    p.setBrush(Vertical(2.5, 13.5, QColor(244, 248, 255), QColor(186, 206, 236)));
    p.drawRoundedRect(QRectF(0.5, 2.5, 15, 11), 1.5, 1.5);
    // Chip.
    p.setPen(Line(QColor(140, 100, 20), 0.7));
    p.setBrush(Vertical(5, 10, QColor(255, 228, 120), QColor(212, 160, 40)));
    p.drawRoundedRect(QRectF(2, 5.5, 4.5, 4), 0.6, 0.6);
    p.drawLine(QPointF(2, 7.5), QPointF(6.5, 7.5));
    p.drawLine(QPointF(4.25, 5.5), QPointF(4.25, 9.5));
    // Photo: a head and shoulders in a frame.
    p.setPen(Line(QColor(80, 96, 130), 0.8));
    p.setBrush(QColor(200, 224, 250));
    p.drawRect(QRectF(8.5, 4.5, 5.5, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 80, 130));
    p.drawEllipse(QPointF(11.25, 6.9), 1.3, 1.3);
    QPainterPath shoulders;
    shoulders.moveTo(8.9, 11.1);
    shoulders.cubicTo(9.2, 8.6, 13.3, 8.6, 13.6, 11.1);
    shoulders.closeSubpath();
    p.drawPath(shoulders);
}

// Each card lies 2 units right of and 3 below the one before, leaving the earlier ones visible at
// the top and left.
void DrawCardStack(QPainter& p) {
    Card(p, QRectF(0.5, 0.5, 11, 7.5), QColor(200, 214, 236), QColor(150, 170, 210), false);
    Card(p, QRectF(2.5, 3.5, 11, 7.5), QColor(216, 230, 250), QColor(160, 186, 228), false);
    Card(p, QRectF(4.5, 6.5, 11, 8), QColor(244, 248, 255), QColor(176, 204, 244), true);
}

// Walks round the rim with four points per tooth: root, tip, tip, root. The root reaches 0.30 of a
// step to either side of the tooth's centre and the tip 0.17, so the teeth taper. With 8 teeth a
// step is 45 degrees and a tip about 15 wide.
QPainterPath Gear(QPointF c, double outer, double inner, int teeth, double hole, double phase) {
    QPainterPath path;
    const double step = 2 * M_PI / teeth;
    for (int i = 0; i < teeth; ++i) {
        const double a = phase + i * step;
        const QPointF pts[4] = {c + QPointF(inner * std::cos(a - step * 0.30), inner * std::sin(a - step * 0.30)),
                                c + QPointF(outer * std::cos(a - step * 0.17), outer * std::sin(a - step * 0.17)),
                                c + QPointF(outer * std::cos(a + step * 0.17), outer * std::sin(a + step * 0.17)),
                                c + QPointF(inner * std::cos(a + step * 0.30), inner * std::sin(a + step * 0.30))};
        if (i == 0) path.moveTo(pts[0]);
        else path.lineTo(pts[0]);
        for (int k = 1; k < 4; ++k) path.lineTo(pts[k]);
    }
    path.closeSubpath();
    // Under the even-odd rule the circle added inside the rim becomes a hole.
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(c, hole, hole);
    return path;
}

void DrawGears(QPainter& p) {
    p.setPen(Line(QColor(44, 48, 60), 1.0));
    p.setBrush(Vertical(0, 11, QColor(200, 204, 214), QColor(118, 124, 140)));
    p.drawPath(Gear(QPointF(6, 6), 5.6, 4.0, 8, 1.6, 0.0));
    p.setBrush(Vertical(7, 16, QColor(132, 172, 230), QColor(52, 92, 170)));
    // The centres are about 7.9 apart and the outer radii add up to 9.7, so this gear overlaps the
    // large one and covers it. M_PI / 6 is half its 60-degree step, which puts a gap where phase 0
    // would put a tooth.
    p.drawPath(Gear(QPointF(11.6, 11.6), 4.1, 2.9, 6, 1.1, M_PI / 6));
}

}  // namespace

// Each id here has a case in RenderIcon. An id without one would render as a null image, which
// WriteIco rejects.
const QList<int>& IconIds() {
    static const QList<int> ids{128, 131, 133, 140, 141, 142, 143};
    return ids;
}

const QList<int>& IconSizes() {
    static const QList<int> sizes{16, 32, 48};
    return sizes;
}

QImage RenderIcon(int id, int size) {
    void (*draw)(QPainter&) = nullptr;
    switch (id) {
    case 128: draw = DrawApp; break;
    case 131: draw = DrawFolderCard; break;
    case 133: draw = DrawKey; break;
    case 140: draw = DrawInfoBubble; break;
    case 141: draw = DrawCardPhoto; break;
    case 142: draw = DrawCardStack; break;
    case 143: draw = DrawGears; break;
    default: return QImage();
    }
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so this must come before any painting.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    draw(p);
    p.end();
    // Painting used premultiplied colours; the caller gets straight alpha, with colour values
    // independent of opacity.
    return img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace zelvsc::art
