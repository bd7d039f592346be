/*
 * Implements device contexts on top of QPainter. Each context owns a DcState holding the painter,
 * the selected objects, colours, mapping and clip; the setters only change that state. A drawing
 * call turns the state it needs into plain values, puts them in a closure and hands it to Paint or
 * PaintText, so the closure does not depend on later selections or colours. A bitmap can carry a
 * Recording instead of pixels, and its operations are replayed with their own mapping and clip
 * when it is copied elsewhere. Begin must have given the state a painter before anything can be
 * drawn.
 */
#include "fw_private.h"
#include "gdi_private.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPrinter>

#include <algorithm>
#include <cmath>

using namespace zelvsc::fw;

IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

namespace zelvsc::fw {

// Builds the mapping from logical to device units; modes other than the two scaled ones only shift
// the origins. With winExt 100, vpExt 200, winOrg 10 and vpOrg 5 the scale is 2 and the offset 5 -
// 10 * 2 = -15, so logical 20 lands on device 25.
QTransform DcState::World() const {
    double sx = 1, sy = 1;
    if (mapMode == MM_ANISOTROPIC || mapMode == MM_ISOTROPIC) {
        sx = winExt.cx ? static_cast<double>(vpExt.cx) / winExt.cx : 1;
        sy = winExt.cy ? static_cast<double>(vpExt.cy) / winExt.cy : 1;
        // Isotropic mapping takes the smaller scale for both axes but keeps each sign: scales of 2
        // and -3 become 2 and -2, so an axis pointing upwards stays that way.
        if (mapMode == MM_ISOTROPIC) {
            double s = std::min(std::abs(sx), std::abs(sy));
            sx = sx < 0 ? -s : s;
            sy = sy < 0 ? -s : s;
        }
    }
    // device = (logical - winOrg) * scale + vpOrg
    return QTransform(sx, 0, 0, sy, vpOrg.x - winOrg.x * sx, vpOrg.y - winOrg.y * sy);
}

// The recording is asked first because the painter then stands on the scratch image, whose size
// says nothing about the recorded drawing.
QSize DcState::DeviceSize() const {
    if (rec) return rec->size;
    if (device) return QSize(device->width(), device->height());
    return QSize(0, 0);
}

// Ends the old painter first, since a paint device takes one active painter at a time. The new one
// is stored only once it has started; after a failure painter stays null, which is what the
// drawing methods test before they draw.
void DcState::Begin(QPaintDevice* dev) {
    End();
    device = dev;
    if (!dev) return;
    auto fresh = std::make_unique<QPainter>();
    if (!fresh->begin(dev)) return;
    painter = std::move(fresh);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->setRenderHint(QPainter::LosslessImageRendering, true);
}

void DcState::End() {
    if (painter) painter->end();
    painter.reset();
}

// The clip is held in device pixels, so it has to be set while the transform is reset. Setting it
// after World() would scale and shift the clip as well.
void DcState::Apply() {
    if (!painter) return;
    painter->resetTransform();
    if (hasClip) painter->setClipRegion(clip);
    else painter->setClipping(false);
    painter->setTransform(World());
}

// Returns the index of the state an operation is to be replayed under. A new entry is added only
// when mapping or clip differ from the last one, so a run of calls under one state shares an
// entry. A clip left over while hasClip is false is not compared.
int Recording::StateOf(const DcState& s) {
    const QTransform world = s.World();
    if (!states.empty()) {
        const State& last = states.back();
        if (last.world == world && last.hasClip == s.hasClip && (!s.hasClip || last.clip == s.clip))
            return static_cast<int>(states.size()) - 1;
    }
    states.push_back(State{world, s.hasClip, s.hasClip ? s.clip : QRegion()});
    return static_cast<int>(states.size()) - 1;
}

// Maps the rectangle from of the recording onto to. With from 100 wide and to 50 wide the scale is
// 0.5, so a point 20 right of from's left edge lands 10 right of to's. An empty from would divide
// by zero; PlayRecording turns it away beforehand.
void Recording::Play(QPainter& p, const QRect& to, const QRect& from) const {
    p.save();
    p.setClipRect(to, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    p.translate(to.topLeft());
    p.scale(qreal(to.width()) / from.width(), qreal(to.height()) / from.height());
    p.translate(-from.topLeft());
    const QTransform base = p.transform();
    int current = -1;
    const QFont* font = nullptr;  // set by an op since the last change of state
    for (const Op& op : ops) {
        if (op.state != current) {
            // Going back to the outer state first keeps clips from piling up: each recorded state
            // is intersected with the target clip alone, not with the clip of the state before it.
            if (current >= 0) p.restore();
            p.save();
            const State& st = states[static_cast<size_t>(op.state)];
            // The recorded clip is in the recording's device pixels, so it is set while the
            // transform is still base. Only then does the recorded mapping go in front, taking
            // logical units to recording pixels and those on to the target.
            if (st.hasClip) p.setClipRegion(st.clip, Qt::IntersectClip);
            p.setTransform(st.world * base);
            current = op.state;
            // The restore above also brought back the painter's earlier font, so the next
            // operation with a font must set it again, even if it is the same one.
            font = nullptr;
        }
        if (op.font && !(font && font->isCopyOf(*op.font))) {
            p.setFont(*op.font);
            font = &*op.font;
        }
        op.paint(p);
    }
    if (current >= 0) p.restore();
    p.restore();
}

// The image whose pixels can be read back: the selected bitmap's, or the scratch while a memory
// context still has the stock bitmap. Window and printer contexts give null, and so GetPixel and
// StretchBlt cannot read from them.
QImage* DcState::TargetImage() {
    if (GdiData* b = kind == Kind::Memory ? FindGdi(obj[3]) : nullptr; b && !b->stock) return &b->image;
    if (kind == Kind::Memory) return &scratch;
    if (kind == Kind::Scratch) return &scratch;
    return nullptr;
}

}  // namespace zelvsc::fw

namespace {

// An unknown handle draws no outline, just like a null pen. Width 0 is raised to 1, because Qt
// takes 0 as a cosmetic pen that ignores the mapping. Styles other than dash and dot come out
// solid.
QPen PenOf(HGDIOBJ h) {
    GdiData* d = FindGdi(h);
    if (!d || d->style == PS_NULL) return QPen(Qt::NoPen);
    QPen p(QC(d->color));
    p.setWidth(std::max(1, d->width));
    p.setStyle(d->style == PS_DASH ? Qt::DashLine : d->style == PS_DOT ? Qt::DotLine : Qt::SolidLine);
    p.setCapStyle(Qt::SquareCap);
    p.setJoinStyle(Qt::MiterJoin);
    return p;
}

QBrush BrushOf(HGDIOBJ h) {
    GdiData* d = FindGdi(h);
    if (!d || d->style == BS_NULL) return QBrush(Qt::NoBrush);
    return QBrush(QC(d->color));
}

// Gives the index into obj and wrap. Whatever is not a pen, brush or font goes to slot 3, which
// the rest of the code treats as the bitmap slot.
int SlotOf(GdiKind k) {
    switch (k) {
    case GdiKind::Pen: return 0;
    case GdiKind::Brush: return 1;
    case GdiKind::Font: return 2;
    default: return 3;
    }
}

// Drops single prefix characters and turns a doubled one into one: "&File" gives "File" and "A &&
// B" gives "A & B". A lone one at the end is dropped too. With noPrefix the text is copied
// unchanged.
CString PrefixStripped(const char16_t* s, int n, bool noPrefix) {
    CString out;
    for (int i = 0; i < n; ++i) {
        if (!noPrefix && s[i] == u'&') {
            if (i + 1 < n && s[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += s[i];
    }
    return out;
}

// Makes bitmap d the one a memory context draws into. A recording bitmap
// takes the drawing itself; the painter then only stands by on the scratch.
void BindBitmap(DcState& s, GdiData* d) {
    // rec points into the bitmap's data without owning it, so it must not be used once the bitmap
    // is gone; DeleteDC clears it for that reason.
    s.rec = d->stock ? nullptr : d->recording.get();
    if (d->stock || d->recording) s.Begin(&s.scratch);
    else s.Begin(&d->image);
}

// Copies a recording bitmap: the rectangle from of its drawing so far,
// scaled into the rectangle to of s and clipped to it. Into another
// recording the copy goes as it stands now.
BOOL PlayRecording(DcState& s, const QRect& to, const Recording& rec, const QRect& from) {
    // Play divides by the size of from, so an empty one has to stop here.
    if (from.isEmpty()) return FALSE;
    if (s.rec) {
        // The closure runs later, when rec may have been drawn on again or may be the very
        // recording it is added to. A copy of its own fixes the content at this moment.
        auto snapshot = std::make_shared<const Recording>(rec);
        return s.Paint([snapshot, to, from](QPainter& p) { snapshot->Play(p, to, from); });
    }
    if (!s.painter) return FALSE;
    s.Apply();
    rec.Play(*s.painter, to, from);
    return TRUE;
}

}  // namespace

// The contexts alive, by handle.
static HandleLookup<CDC, HDC>& Contexts() {
    // Allocated once and never deleted, so a context destroyed during static destruction still
    // finds the table when it takes its handle out.
    static auto* contexts = new HandleLookup<CDC, HDC>;
    return *contexts;
}

// Fills all four slots with stock objects, so the first SelectObject of each kind has something to
// hand back. There is no painter yet; CreateCompatibleDC, BeginOnWindow or StartPage starts one.
CDC::CDC() : m_state(std::make_unique<DcState>()) {
    m_hDC = Contexts().Enter(this);
    m_hAttribDC = m_hDC;
    m_state->obj[0] = StockHandle(BLACK_PEN);
    m_state->wrap[0] = StockObject(BLACK_PEN);
    m_state->obj[1] = StockHandle(WHITE_BRUSH);
    m_state->wrap[1] = StockObject(WHITE_BRUSH);
    m_state->obj[2] = StockHandle(DEFAULT_GUI_FONT);
    m_state->wrap[2] = StockObject(DEFAULT_GUI_FONT);
    m_state->obj[3] = StockHandle(-1);
    m_state->wrap[3] = StockObject(-1);
}

CDC::~CDC() {
    DeleteDC();
    Contexts().Leave(this);
}

CDC* CDC::FromHandle(HDC h) { return Contexts().Find(h); }

// Starts over with a fresh state, so colours, mapping, clip and selections return to their
// defaults while the handle stays the same. Of pDC only the resolution is taken over. Until a
// bitmap is selected, drawing goes to a black image of one pixel.
BOOL CDC::CreateCompatibleDC(CDC* pDC) {
    DeleteDC();
    m_state = std::make_unique<DcState>();
    DcState& s = *m_state;
    s.kind = DcState::Kind::Memory;
    s.obj[0] = StockHandle(BLACK_PEN);
    s.wrap[0] = StockObject(BLACK_PEN);
    s.obj[1] = StockHandle(WHITE_BRUSH);
    s.wrap[1] = StockObject(WHITE_BRUSH);
    s.obj[2] = StockHandle(DEFAULT_GUI_FONT);
    s.wrap[2] = StockObject(DEFAULT_GUI_FONT);
    s.obj[3] = StockHandle(-1);
    s.wrap[3] = StockObject(-1);
    if (pDC) {
        s.dpiX = pDC->GetDeviceCaps(LOGPIXELSX);
        s.dpiY = pDC->GetDeviceCaps(LOGPIXELSY);
    }
    s.scratch = QImage(1, 1, QImage::Format_RGB32);
    s.scratch.fill(Qt::black);
    s.Begin(&s.scratch);
    return TRUE;
}

// The painter must end before the selections are released, because releasing a bitmap already
// marked for deletion can free the image being painted on. The slots are set to null so that a
// second call, such as the destructor's, releases nothing twice. The state itself stays allocated.
BOOL CDC::DeleteDC() {
    if (!m_state) return FALSE;
    m_state->End();
    m_state->rec = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (m_state->obj[i]) ReleaseSelection(m_state->obj[i]);
        m_state->obj[i] = nullptr;
    }
    return TRUE;
}

BOOL CDC::IsPrinting() const { return m_state && m_state->kind == DcState::Kind::Printer; }

// Selects by handle and returns the handle displaced, or null for an unknown handle or a bitmap
// offered to a context that is not a memory context. Selecting the current object again changes
// neither the count nor the painter.
HGDIOBJ CDC::SelectObject(HGDIOBJ hObject) {
    GdiData* d = FindGdi(hObject);
    if (!d || !m_state) return nullptr;
    DcState& s = *m_state;
    int slot = SlotOf(d->kind);
    if (slot == 3 && s.kind != DcState::Kind::Memory) return nullptr;
    HGDIOBJ prev = s.obj[slot];
    if (prev == hObject) return prev;
    if (!d->stock) ++d->selected;
    s.obj[slot] = hObject;
    // The painter moves to the new bitmap before the old one is released. In the other order a
    // bitmap waiting for deletion could vanish while the painter is still active on its image.
    if (slot == 3) BindBitmap(s, d);
    if (prev) ReleaseSelection(prev);
    return prev;
}

// The wrapper to hand back for the object in a slot: the one selected, while
// it exists and still holds the handle, else the handle's own wrapper.
static CGdiObject* WrapperOfSlot(const DcState& s, int slot) {
    HGDIOBJ h = s.obj[slot];
    if (!h) return nullptr;
    if (CGdiObject::IsWrapperOf(s.wrap[slot], h)) return s.wrap[slot];
    return CGdiObject::FromHandle(h);
}

// An object deleted while selected goes when this select releases it; it is
// not handed back then (null), as nothing of it is left.
CGdiObject* CDC::SelectObject(CGdiObject* pObject) {
    if (!pObject || !pObject->m_hObject || !m_state) return nullptr;
    DcState& s = *m_state;
    const GdiData* d = FindGdi(pObject->m_hObject);
    if (!d) return nullptr;
    const int slot = SlotOf(d->kind);
    const HGDIOBJ prevHandle = s.obj[slot];
    GdiData* prevData = FindGdi(prevHandle);
    // Worked out before the select, as prevData may be gone afterwards. The previous object goes
    // if it is not stock, is marked for deletion and this context holds its last selection.
    // Reselecting the same handle releases nothing, so that case is left out.
    const bool prevGoes = prevData && prevHandle != pObject->m_hObject && !prevData->stock && prevData->deletePending &&
                          prevData->selected <= 1;
    CGdiObject* prevWrap = prevGoes ? nullptr : WrapperOfSlot(s, slot);
    if (!SelectObject(pObject->m_hObject)) return nullptr;
    // Remembering the caller's wrapper lets the next select return this same pointer instead of
    // another wrapper for the handle.
    s.wrap[slot] = pObject;
    return prevWrap;
}

// The downcasts in these four rely on the slots keeping kinds apart: what a pen displaces comes
// out of the pen slot, and likewise for the others.
CPen* CDC::SelectObject(CPen* p) { return static_cast<CPen*>(SelectObject(static_cast<CGdiObject*>(p))); }
CBrush* CDC::SelectObject(CBrush* p) { return static_cast<CBrush*>(SelectObject(static_cast<CGdiObject*>(p))); }
CFont* CDC::SelectObject(CFont* p) { return static_cast<CFont*>(SelectObject(static_cast<CGdiObject*>(p))); }
CBitmap* CDC::SelectObject(CBitmap* p) { return static_cast<CBitmap*>(SelectObject(static_cast<CGdiObject*>(p))); }

// Only the low 24 bits are kept, so 0xFF112233 is stored, and later returned, as 0x112233. Text
// already handed to the painter or a recording keeps its old colour.
COLORREF CDC::SetTextColor(COLORREF c) {
    COLORREF o = m_state->text;
    m_state->text = c & 0xFFFFFF;
    return o;
}
COLORREF CDC::SetBkColor(COLORREF c) {
    COLORREF o = m_state->bk;
    m_state->bk = c & 0xFFFFFF;
    return o;
}
COLORREF CDC::GetBkColor() const { return m_state->bk; }
// An unknown mode changes nothing and returns 0; otherwise the previous mode is returned.
int CDC::SetBkMode(int m) {
    if (m != TRANSPARENT && m != OPAQUE) return 0;
    int o = m_state->bkMode;
    m_state->bkMode = m;
    return o;
}

// MM_TEXT puts both extents back to 1, so a later change to a scaled mode does not start from old
// values. The origins are kept in every case.
int CDC::SetMapMode(int m) {
    int o = m_state->mapMode;
    m_state->mapMode = m;
    if (m == MM_TEXT) {
        m_state->winExt = CSize(1, 1);
        m_state->vpExt = CSize(1, 1);
    }
    return o;
}
// Has an effect only in the two scaled modes, so SetMapMode has to come first. A zero on either
// axis rejects the whole pair, and the current extent is returned all the same.
CSize CDC::SetWindowExt(int cx, int cy) {
    CSize o = m_state->winExt;
    if (m_state->mapMode == MM_ANISOTROPIC || m_state->mapMode == MM_ISOTROPIC)
        if (cx != 0 && cy != 0) m_state->winExt = CSize(cx, cy);
    return o;
}
// Follows the same rules as SetWindowExt. Refusing zero here also keeps the scale away from 0,
// without which World() could not be inverted in DPtoLP.
CSize CDC::SetViewportExt(int cx, int cy) {
    CSize o = m_state->vpExt;
    if (m_state->mapMode == MM_ANISOTROPIC || m_state->mapMode == MM_ISOTROPIC)
        if (cx != 0 && cy != 0) m_state->vpExt = CSize(cx, cy);
    return o;
}
CPoint CDC::SetWindowOrg(int x, int y) {
    CPoint o = m_state->winOrg;
    m_state->winOrg = CPoint(x, y);
    return o;
}
CPoint CDC::SetViewportOrg(int x, int y) {
    CPoint o = m_state->vpOrg;
    m_state->vpOrg = CPoint(x, y);
    return o;
}

// Converts in place, rounding halves away from zero; a null pointer does nothing. Rounding makes
// the way back inexact: at scale 0.5 logical 3 becomes 1.5, stored as 2, and DPtoLP turns that
// into 4.
void CDC::LPtoDP(LPPOINT p, int n) const {
    QTransform t = m_state->World();
    for (int i = 0; p && i < n; ++i) {
        QPointF q = t.map(QPointF(p[i].x, p[i].y));
        p[i].x = static_cast<LONG>(std::lround(q.x()));
        p[i].y = static_cast<LONG>(std::lround(q.y()));
    }
}

void CDC::DPtoLP(LPPOINT p, int n) const {
    QTransform t = m_state->World().inverted();
    for (int i = 0; p && i < n; ++i) {
        QPointF q = t.map(QPointF(p[i].x, p[i].y));
        p[i].x = static_cast<LONG>(std::lround(q.x()));
        p[i].y = static_cast<LONG>(std::lround(q.y()));
    }
}

// Treats the rectangle as two points, which relies on left, top, right and bottom lying in memory
// in that order. A negative scale can leave left greater than right, so callers normalise
// afterwards.
void CDC::LPtoDP(LPRECT r) const { LPtoDP(reinterpret_cast<LPPOINT>(r), 2); }
void CDC::DPtoLP(LPRECT r) const { DPtoLP(reinterpret_cast<LPPOINT>(r), 2); }

int CDC::GetDeviceCaps(int nIndex) const {
    const DcState& s = *m_state;
    switch (nIndex) {
    case LOGPIXELSX: return s.dpiX;
    case LOGPIXELSY: return s.dpiY;
    case HORZRES: return s.DeviceSize().width();
    case VERTRES: return s.DeviceSize().height();
    case BITSPIXEL: return 32;
    // Millimetres from pixels at 25.4 per inch, in whole numbers: 1920 pixels at 96 dpi give 1920
    // * 254 / 960 = 508.
    case HORZSIZE: return s.dpiX ? s.DeviceSize().width() * 254 / (s.dpiX * 10) : 0;
    case VERTSIZE: return s.dpiY ? s.DeviceSize().height() * 254 / (s.dpiY * 10) : 0;
    case PHYSICALWIDTH:
        if (s.printer) return static_cast<int>(s.printer->paperRect(QPrinter::DevicePixel).width());
        return s.DeviceSize().width();
    case PHYSICALHEIGHT:
        if (s.printer) return static_cast<int>(s.printer->paperRect(QPrinter::DevicePixel).height());
        return s.DeviceSize().height();
    case PHYSICALOFFSETX: return s.printer ? static_cast<int>(s.printer->pageRect(QPrinter::DevicePixel).left()) : 0;
    case PHYSICALOFFSETY: return s.printer ? static_cast<int>(s.printer->pageRect(QPrinter::DevicePixel).top()) : 0;
    default: return 0;
    }
}

static int RegionType(const QRegion& r) {
    if (r.isEmpty()) return NULLREGION;
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The clip region with a rectangle in logical units taken out of it or
// intersected with it; without a clip yet, the whole device is the start.
int CDC::CombineClipRect(LPCRECT lpRect, bool bExclude) {
    if (!lpRect) return RGN_ERROR;
    DcState& s = *m_state;
    CRect r(*lpRect);
    LPtoDP(&r);
    r.NormalizeRect();
    const QRegion base = s.hasClip ? s.clip : QRegion(QRect(QPoint(0, 0), s.DeviceSize()));
    const QRegion rect(QR(r));
    s.clip = bExclude ? base.subtracted(rect) : base.intersected(rect);
    s.hasClip = true;
    return RegionType(s.clip);
}

int CDC::ExcludeClipRect(LPCRECT lpRect) { return CombineClipRect(lpRect, true); }

int CDC::IntersectClipRect(LPCRECT lpRect) { return CombineClipRect(lpRect, false); }

CPoint CDC::MoveTo(int x, int y) {
    CPoint o = m_state->pos;
    m_state->pos = CPoint(x, y);
    return o;
}

// The current position moves even if there is no painter, so a chain of calls stays consistent.
BOOL CDC::LineTo(int x, int y) {
    DcState& s = *m_state;
    CPoint from = s.pos;
    s.pos = CPoint(x, y);
    if (!s.painter) return FALSE;
    // The end point is not drawn.
    int dx = x - from.x, dy = y - from.y;
    QPen pen = PenOf(s.obj[0]);
    // A line of no length draws nothing; only the pen is set.
    if (dx == 0 && dy == 0) return s.Paint([pen](QPainter& p) { p.setPen(pen); });
    int ex = x, ey = y;
    // Stops one unit short of the target: from x 0 to 10 the line is drawn to 9, and from 10 to 0
    // it ends at 1.
    if (dy == 0) ex -= dx > 0 ? 1 : -1;
    else if (dx == 0) ey -= dy > 0 ? 1 : -1;
    if (dy == 0 || dx == 0)
        return s.Paint([pen, from, ex, ey](QPainter& p) {
            p.setPen(pen);
            p.drawLine(from.x, from.y, ex, ey);
        });
    // A slanted line is shortened by one unit along its own direction: from (0,0) to (3,4) the
    // length is 5 and the end becomes (2.4, 3.2). Squaring in double avoids integer overflow on
    // long lines.
    double len = std::sqrt(double(dx) * dx + double(dy) * dy);
    QLineF line(QPointF(from.x, from.y), QPointF(x - dx / len, y - dy / len));
    return s.Paint([pen, line](QPainter& p) {
        p.setPen(pen);
        p.drawLine(line);
    });
}

// The corners may come in either order. x3 and y3 are the full width and height of the corner
// ellipse, so half of each is the radius. The rectangle shrinks by one because Qt puts the outline
// one unit beyond the right and bottom edges.
BOOL CDC::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
    DcState& s = *m_state;
    if (!s.painter) return FALSE;
    QRect r = QR(CRect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)));
    return s.Paint([pen = PenOf(s.obj[0]), brush = BrushOf(s.obj[1]), r, x3, y3](QPainter& p) {
        p.setPen(pen);
        p.setBrush(brush);
        p.drawRoundedRect(QRectF(r.adjusted(0, 0, -1, -1)), x3 / 2.0, y3 / 2.0, Qt::AbsoluteSize);
    });
}

void CDC::FillRect(LPCRECT lpRect, CBrush* pBrush) {
    DcState& s = *m_state;
    if (!lpRect || !pBrush || !s.painter) return;
    CRect r(*lpRect);
    r.NormalizeRect();
    s.Paint([rect = QR(r), brush = BrushOf(pBrush->m_hObject)](QPainter& p) { p.fillRect(rect, brush); });
}

// The background colour is set ahead of the checks, so it changes even with a null rectangle or
// without a painter.
void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
    DcState& s = *m_state;
    // As on Windows, the fill leaves clr as the background colour.
    s.bk = clr & 0xFFFFFF;
    if (!lpRect || !s.painter) return;
    CRect r(*lpRect);
    r.NormalizeRect();
    s.Paint([rect = QR(r), color = QC(clr)](QPainter& p) { p.fillRect(rect, color); });
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
    CRect r(x, y, x + cx, y + cy);
    FillSolidRect(&r, clr);
}

// Rounds down to find the pixel that contains the mapped point: device 2.7 belongs to pixel 2.
// CLR_INVALID comes back if the context has no readable image, or if the pixel lies outside the
// image or the clip.
COLORREF CDC::GetPixel(int x, int y) const {
    DcState& s = *m_state;
    QImage* img = s.TargetImage();
    if (!img) return CLR_INVALID;
    QPointF d = s.World().map(QPointF(x, y));
    int px = static_cast<int>(std::floor(d.x())), py = static_cast<int>(std::floor(d.y()));
    if (!img->valid(px, py)) return CLR_INVALID;
    if (s.hasClip && !s.clip.contains(QPoint(px, py))) return CLR_INVALID;
    return CR(QColor(img->pixel(px, py)));
}

// Measures a single run in logical units; a negative n means up to the terminating zero. Line
// breaks and prefix characters get no special treatment, and the height is one cell even for empty
// text.
CSize CDC::GetTextExtent(LPCWSTR s, int n) const {
    if (!s) return CSize(0, 0);
    if (n < 0) {
        n = 0;
        while (s[n]) ++n;
    }
    GdiData* f = FindGdi(m_state->obj[2]);
    const CachedFont& cf = CachedFontOf(f ? f->lf : DefaultGuiLogFont());
    return CSize(cf.Advance(QString::fromUtf16(s, n)), cf.gdi.cellHeight);
}

BOOL CDC::TextOut(int x, int y, LPCWSTR str, int n) {
    DcState& s = *m_state;
    if (!str || !s.painter) return FALSE;
    if (n < 0) {
        n = 0;
        while (str[n]) ++n;
    }
    GdiData* f = FindGdi(s.obj[2]);
    const CachedFont& cf = CachedFontOf(f ? f->lf : DefaultGuiLogFont());
    const FontMetricsGdi& fm = cf.gdi;
    QString text = QString::fromUtf16(str, n);
    QRect back;
    // Must be measured before text is moved into the closure below. In transparent mode back stays
    // null, which tells the closure to skip the fill.
    if (s.bkMode == OPAQUE) back = QRect(x, y, cf.Advance(text), fm.cellHeight);
    // y is the top of the text cell while Qt draws from the baseline, so the ascent is added: y 10
    // with ascent 12 draws at 22.
    return s.PaintText(fm.font, [back, bk = QC(s.bk), color = QC(s.text), at = QPoint(x, y + fm.ascent),
                                 text = std::move(text)](QPainter& p) {
        if (!back.isNull()) p.fillRect(back, bk);
        p.setPen(color);
        p.drawText(at, text);
    });
}

// Works in three steps: splits the text into lines, measures them, then either reports the size or
// places and draws them. The height of all lines is returned even when there is no painter; 0
// means a null argument.
int CDC::DrawText(LPCWSTR str, int n, LPRECT lpRect, UINT fmt) {
    DcState& s = *m_state;
    if (!str || !lpRect) return 0;
    if (n < 0) {
        n = 0;
        while (str[n]) ++n;
    }
    GdiData* f = FindGdi(s.obj[2]);
    const CachedFont& cf = CachedFontOf(f ? f->lf : DefaultGuiLogFont());
    const FontMetricsGdi& fm = cf.gdi;
    std::vector<QString> lines;
    // One line with no prefix character and nothing to wrap, as most calls
    // have it, is taken as it stands.
    const bool plain = std::none_of(
        str, str + n, [fmt](char16_t c) { return c == u'\n' || c == u'\r' || (c == u'&' && !(fmt & DT_NOPREFIX)); });
    if (plain && ((fmt & DT_SINGLELINE) || !(fmt & DT_WORDBREAK))) {
        lines.push_back(QString::fromUtf16(str, n));
    } else {
        const CString text = PrefixStripped(str, n, (fmt & DT_NOPREFIX) != 0);
        if (fmt & DT_SINGLELINE) {
            QString t = Q(text);
            // Line breaks count as blanks on a single line: "a\r\nb" becomes "a b".
            t.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
            lines.push_back(t);
        } else {
            for (const QString& l : Q(text).split(QLatin1Char('\n'))) {
                QString line = l;
                line.remove(QLatin1Char('\r'));
                if (!(fmt & DT_WORDBREAK)) {
                    lines.push_back(line);
                    continue;
                }
                int width = lpRect->right - lpRect->left;
                QString cur;
                for (const QString& word : line.split(QLatin1Char(' '))) {
                    QString tryLine = cur.isEmpty() ? word : cur + QLatin1Char(' ') + word;
                    // Words are added for as long as the line fits. The first word is taken
                    // without a check, so one wider than the rectangle is not broken but stands on
                    // a line of its own. Leading blanks are lost, as they split into empty words.
                    if (!cur.isEmpty() && cf.Advance(tryLine) > width) {
                        lines.push_back(cur);
                        cur = word;
                    } else cur = tryLine;
                }
                // Pushed even when empty, so a blank line in the text keeps its height.
                lines.push_back(cur);
            }
        }
    }
    int total = static_cast<int>(lines.size()) * fm.cellHeight;
    std::vector<int> widths;
    widths.reserve(lines.size());
    int maxW = 0;
    for (const QString& l : lines) {
        widths.push_back(cf.Advance(l));
        maxW = std::max(maxW, widths.back());
    }
    // Only right and bottom are changed and nothing is drawn, so this also works without a
    // painter. The width is that of the longest line, which may exceed the width passed in.
    if (fmt & DT_CALCRECT) {
        lpRect->right = lpRect->left + maxW;
        lpRect->bottom = lpRect->top + total;
        return total;
    }
    if (!s.painter) return total;
    CRect r(*lpRect);
    int y = r.top;
    // Vertical placement applies to single lines only; other text starts at the top. With top 10,
    // height 30 and a cell of 16 a centred line starts at 10 + 7 = 17.
    if (fmt & DT_SINGLELINE) {
        if (fmt & DT_VCENTER) y = r.top + (r.Height() - fm.cellHeight) / 2;
        else if (fmt & DT_BOTTOM) y = r.bottom - fm.cellHeight;
    }
    struct Line {
        QPoint at;
        QRect back;
        QString text;
    };
    std::vector<Line> placed;
    placed.reserve(lines.size());
    // Fixes the final position of each line. The strings are moved out, so lines must not be read
    // after this loop. Centring a line of 120 in a width of 100 starts it 10 left of the
    // rectangle, leaving both ends to the clip.
    for (size_t i = 0; i < lines.size(); ++i) {
        int w = widths[i];
        int x = r.left;
        if (fmt & DT_CENTER) x = r.left + (r.Width() - w) / 2;
        else if (fmt & DT_RIGHT) x = r.right - w;
        placed.push_back(Line{QPoint(x, y + fm.ascent), s.bkMode == OPAQUE ? QRect(x, y, w, fm.cellHeight) : QRect(),
                              std::move(lines[i])});
        y += fm.cellHeight;
    }
    auto drawLine = [bk = QC(s.bk), color = QC(s.text)](QPainter& p, const Line& l) {
        if (!l.back.isNull()) p.fillRect(l.back, bk);
        p.setPen(color);
        p.drawText(l.at, l.text);
    };
    // The clip to the rectangle is narrowed from whatever clip is already set, and save and
    // restore keep it from reaching later drawing.
    if (!(fmt & DT_NOCLIP)) {
        s.PaintText(fm.font, [drawLine, placed = std::move(placed), clip = QR(r)](QPainter& p) {
            p.save();
            p.setClipRect(clip, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
            for (const Line& l : placed) drawLine(p, l);
            p.restore();
        });
    } else if (placed.size() == 1) {
        s.PaintText(fm.font, [drawLine, l = std::move(placed.front())](QPainter& p) { drawLine(p, l); });
    } else {
        s.PaintText(fm.font, [drawLine, placed = std::move(placed)](QPainter& p) {
            for (const Line& l : placed) drawLine(p, l);
        });
    }
    return total;
}

// Unlike GetTextExtent, this refuses a negative length instead of counting. The output is left
// untouched on failure.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
    CDC* dc = CDC::FromHandle(hdc);
    if (!dc || !psizl || !lpString || c < 0) return FALSE;
    *psizl = dc->GetTextExtent(lpString, c);
    return TRUE;
}

// The destination is in this context's logical units and is mapped by the painter, while the
// source rectangle is converted here to the source's device pixels. Blackness and whiteness need
// no source, so they are handled before pSrcDC is checked.
BOOL CDC::StretchBlt(int x, int y, int w, int h, CDC* pSrcDC, int xs, int ys, int ws, int hs, DWORD rop) {
    DcState& s = *m_state;
    if (!s.painter) return FALSE;
    QRect dst(x, y, w, h);
    if (rop == BLACKNESS || rop == WHITENESS) {
        return s.Paint(
            [dst, color = rop == BLACKNESS ? Qt::black : Qt::white](QPainter& p) { p.fillRect(dst, color); });
    }
    if (!pSrcDC) return FALSE;
    DcState& from = *pSrcDC->m_state;
    // Has to come before TargetImage, because the content of a recording bitmap lies in its
    // operations and not in its image.
    if (GdiData* b = from.kind == DcState::Kind::Memory ? FindGdi(from.obj[3]) : nullptr; b && b->recording) {
        CRect sr(xs, ys, xs + ws, ys + hs);
        pSrcDC->LPtoDP(&sr);
        sr.NormalizeRect();
        return PlayRecording(s, dst, *b->recording, QR(sr));
    }
    QImage* src = pSrcDC->m_state->TargetImage();
    if (!src) return FALSE;
    CRect sr(xs, ys, xs + ws, ys + hs);
    pSrcDC->LPtoDP(&sr);
    sr.NormalizeRect();
    QPainter::CompositionMode mode = QPainter::CompositionMode_Source;
    if (rop == SRCAND) mode = QPainter::RasterOp_SourceAndDestination;
    else if (rop == SRCPAINT) mode = QPainter::RasterOp_SourceOrDestination;
    // Taking the pixels out now allows source and destination to be the same image, and lets the
    // source change before a recorded copy is replayed.
    QImage piece = src->copy(QR(sr)).convertToFormat(QImage::Format_RGB32);
    return s.Paint([mode, dst, piece = std::move(piece)](QPainter& p) {
        p.setCompositionMode(mode);
        p.drawImage(dst, piece);
        // The painter goes on to serve other drawing, and a recorded state holds just mapping and
        // clip, so the mode has to be put back here.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    });
}

// Equal sizes in logical units can still stretch: with source scale 1 and destination scale 2, a
// width of 10 reads 10 pixels and covers 20.
BOOL CDC::BitBlt(int x, int y, int w, int h, CDC* pSrcDC, int xs, int ys, DWORD rop) {
    if (!pSrcDC) return StretchBlt(x, y, w, h, nullptr, 0, 0, w, h, rop);
    // The source rectangle is w × h in the source's logical units.
    return StretchBlt(x, y, w, h, pSrcDC, xs, ys, w, h, rop);
}

// Only checks for a printer; the painter starts with the first StartPage.
int CDC::StartDoc(LPCWSTR) { return m_state->printer ? 1 : -1; }
int CDC::EndDoc() {
    if (!m_state->printer) return -1;
    m_state->End();
    return 1;
}
// Starting the painter already opens the first page, so newPage is called only from the second
// page on. EndPage starts none itself, so no blank page follows the last one.
int CDC::StartPage() {
    DcState& s = *m_state;
    if (!s.printer) return -1;
    if (!s.painter) s.Begin(s.printer);
    else if (s.pageOpen) s.printer->newPage();
    s.pageOpen = true;
    return s.painter ? 1 : -1;
}
int CDC::EndPage() { return m_state->printer ? 1 : -1; }

// Window contexts.
static void BeginOnWindow(DcState& s, CWnd* pWnd) {
    s.kind = DcState::Kind::Scratch;
    QWidget* w = pWnd ? pWnd->GetWidget() : nullptr;
    s.widget = w;
    if (w) {
        s.dpiX = w->logicalDpiX();
        s.dpiY = w->logicalDpiY();
    }
    if (QWidget* dev = w ? PaintScope::DeviceFor(w) : nullptr) {
        s.kind = DcState::Kind::Window;
        s.Begin(dev);
        return;
    }
    QSize size = w ? w->size() : QSize(1, 1);
    s.scratch = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    s.scratch.fill(Qt::white);
    s.Begin(&s.scratch);
}

// The base constructor has already filled the slots with stock objects, and BeginOnWindow leaves
// them alone. Ending the painter is left to the base destructor for all three window contexts.
CPaintDC::CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) { BeginOnWindow(*m_state, pWnd); }
CPaintDC::~CPaintDC() = default;
CClientDC::CClientDC(CWnd* pWnd) : m_pWnd(pWnd) { BeginOnWindow(*m_state, pWnd); }
CClientDC::~CClientDC() = default;
CWindowDC::CWindowDC(CWnd* pWnd) : m_pWnd(pWnd) { BeginOnWindow(*m_state, pWnd); }
CWindowDC::~CWindowDC() = default;
