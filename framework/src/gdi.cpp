/*
 * Creates GDI pens, brushes, fonts and bitmaps behind handles, and loads bitmaps and icons from
 * resources. A create or load call fills a data object, gives it to a handle table and passes on
 * the handle; later calls reach the data only by looking that handle up again. Stock objects are
 * never freed, and deleting an object still selected into a context only marks it, so that
 * ReleaseSelection frees it when the last context lets go. Fonts stay plain LOGFONTW data until
 * CachedFontOf resolves them to a Qt font with cell metrics, kept per thread.
 */
#include "fw_private.h"
#include "gdi_private.h"

#include <framework/resources.h>

#include <QFontMetricsF>
#include <QHash>
#include <QImageReader>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>
#include <string_view>

using namespace zelvsc::fw;

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)

namespace zelvsc::fw {

OwnedHandles<GdiData, HGDIOBJ>& GdiObjects() {
    static auto* objects = new OwnedHandles<GdiData, HGDIOBJ>;
    return *objects;
}

OwnedHandles<IconData, HICON>& Icons() {
    static auto* icons = new OwnedHandles<IconData, HICON>;
    return *icons;
}

// Cuts the name to LF_FACESIZE - 1 characters so that the closing zero fits; a null src gives an
// empty name.
static void CopyFace(WCHAR* dst, const char16_t* src) {
    int i = 0;
    for (; src && src[i] && i < LF_FACESIZE - 1; ++i) dst[i] = src[i];
    dst[i] = 0;
}

LOGFONTW DefaultGuiLogFont() {
    LOGFONTW lf{};
    lf.lfHeight = -11;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    CopyFace(lf.lfFaceName, u"MS Shell Dlg");
    return lf;
}

// Makes each stock object on first request and returns the same handle from then on. An unknown
// index gives null and is not remembered.
HGDIOBJ StockHandle(int nIndex) {
    static auto& stock = *new std::map<int, HGDIOBJ>;
    auto it = stock.find(nIndex);
    if (it != stock.end()) return it->second;
    std::unique_ptr<GdiData> d;
    auto make = [&d](GdiKind kind) { d = std::make_unique<GdiData>(kind); };
    switch (nIndex) {
    case WHITE_BRUSH:
        make(GdiKind::Brush);
        d->color = RGB(255, 255, 255);
        break;
    case LTGRAY_BRUSH:
        make(GdiKind::Brush);
        d->color = RGB(192, 192, 192);
        break;
    case GRAY_BRUSH:
        make(GdiKind::Brush);
        d->color = RGB(128, 128, 128);
        break;
    case DKGRAY_BRUSH:
        make(GdiKind::Brush);
        d->color = RGB(64, 64, 64);
        break;
    case BLACK_BRUSH:
        make(GdiKind::Brush);
        d->color = RGB(0, 0, 0);
        break;
    case NULL_BRUSH:
        make(GdiKind::Brush);
        d->style = BS_NULL;
        break;
    case WHITE_PEN:
        make(GdiKind::Pen);
        d->color = RGB(255, 255, 255);
        break;
    case BLACK_PEN:
        make(GdiKind::Pen);
        d->color = RGB(0, 0, 0);
        break;
    case NULL_PEN:
        make(GdiKind::Pen);
        d->style = PS_NULL;
        break;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
        make(GdiKind::Font);
        d->lf = DefaultGuiLogFont();
        break;
    // Index -1 is the framework's own: a black bitmap of one pixel.
    case -1:
        make(GdiKind::Bitmap);
        d->image = QImage(1, 1, QImage::Format_RGB32);
        d->image.fill(Qt::black);
        break;
    default: return nullptr;
    }
    // The mark must be set for DeleteObject and ReleaseSelection to leave the object alone; the
    // handle kept in the map would otherwise outlive it.
    d->stock = true;
    HGDIOBJ h = NewGdi(std::move(d));
    stock[nIndex] = h;
    return h;
}

// A wrapper of the class of d's kind holding h.
static std::unique_ptr<CGdiObject> WrapperOf(HGDIOBJ h, const GdiData& d) {
    std::unique_ptr<CGdiObject> w;
    switch (d.kind) {
    case GdiKind::Pen: w = std::make_unique<CPen>(); break;
    case GdiKind::Brush: w = std::make_unique<CBrush>(); break;
    case GdiKind::Font: w = std::make_unique<CFont>(); break;
    default: w = std::make_unique<CBitmap>(); break;
    }
    // The wrapper now deletes h when it is destroyed, so whoever keeps a wrapper of an object it
    // does not own must keep it alive or clear m_hObject first.
    w->m_hObject = h;
    return w;
}

// Gives one lasting wrapper per stock index, of the class that fits the object's kind. Null for an
// index StockHandle does not know.
CGdiObject* StockObject(int nIndex) {
    static auto& wrappers = *new std::map<int, std::unique_ptr<CGdiObject>>;
    auto it = wrappers.find(nIndex);
    if (it != wrappers.end()) return it->second.get();
    HGDIOBJ h = StockHandle(nIndex);
    if (!h) return nullptr;
    return (wrappers[nIndex] = WrapperOf(h, *FindGdi(h))).get();
}

// Takes back one selection of h. With two contexts holding a deleted pen, the first release brings
// the count from 2 to 1 and keeps it; the second reaches 0 and frees it.
void ReleaseSelection(HGDIOBJ h) {
    GdiData* d = FindGdi(h);
    if (!d || d->stock) return;
    if (--d->selected <= 0 && d->deletePending) GdiObjects().Free(h);
}

// Turns a LOGFONTW into a Qt font sized in pixels. A positive lfHeight is the height of the whole
// cell, a negative one the em height, and 0 counts as an em of 11.
FontMetricsGdi ResolveFont(const LOGFONTW& lf) {
    QString face = QString::fromUtf16(lf.lfFaceName);
    if (face.isEmpty()) face = QStringLiteral("MS Shell Dlg");
    QFont f(face);
    f.setStyleStrategy(QFont::PreferDefault);
    // Qt gets three weights only: 600 and up is bold, 1 to 349 is light, and the rest, including 0
    // for "don't care", is normal.
    f.setWeight(lf.lfWeight >= 600 ? QFont::Bold : lf.lfWeight > 0 && lf.lfWeight < 350 ? QFont::Light : QFont::Normal);
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    // Ratios of the face at a large size give the em that fills a cell.
    static QHash<QString, std::pair<double, double>> ratios;
    // Underline and strikeout are left out of the key because they do not change ascent or
    // descent.
    QString key = face + (f.bold() ? QStringLiteral("b") : QString()) + (f.italic() ? QStringLiteral("i") : QString());
    auto it = ratios.find(key);
    if (it == ratios.end()) {
        QFont big(f);
        big.setPixelSize(1000);
        QFontMetricsF m(big);
        double h = m.ascent() + m.descent();
        // The fallback numbers keep the divisions below valid for a face that reports no height.
        it = ratios.insert(key, {h > 0 ? h / 1000.0 : 1.15, h > 0 ? m.ascent() / h : 0.8});
    }
    double cellPerEm = it->first;
    double ascentShare = it->second;
    int cell;
    int em;
    // With a ratio of 1.15, lfHeight 23 gives a cell of 23 and an em of 20, while -11 gives an em
    // of 11 and a cell of 13 (12.65 rounded). Both are at least 1, since Qt does not accept a
    // pixel size of 0.
    if (lf.lfHeight > 0) {
        cell = lf.lfHeight;
        em = std::max(1, static_cast<int>(lf.lfHeight / cellPerEm + 0.5));
    } else {
        em = lf.lfHeight < 0 ? -lf.lfHeight : 11;
        cell = std::max(1, static_cast<int>(em * cellPerEm + 0.5));
    }
    f.setPixelSize(em);
    return FontMetricsGdi{f, cell, static_cast<int>(cell * ascentShare + 0.5)};
}

// Measures a text once and answers from memory afterwards. Single characters below 256 go through
// a plain array, which needs no hashing; other texts go through the hash.
int CachedFont::Advance(const QString& text) const {
    if (text.size() == 1 && text[0].unicode() < 256) {
        int& w = m_latin1[text[0].unicode()];
        if (w < 0) w = metrics.horizontalAdvance(text);
        return w;
    }
    auto it = m_widths.constFind(text);
    if (it != m_widths.constEnd()) return *it;
    // Texts vary without end (item numbers, descriptions): the cache starts
    // over rather than grow.
    if (m_widths.size() >= 4096) m_widths.clear();
    const int w = metrics.horizontalAdvance(text);
    m_widths.insert(text, w);
    return w;
}

// Searches the thread's cache front to back and resolves the font only on a miss. The cached fonts
// are on the heap, so moving entries around does not move them, but a miss in a full cache
// destroys one.
const CachedFont& CachedFontOf(const LOGFONTW& lf) {
    struct Entry {
        LOGFONTW lf;
        std::unique_ptr<CachedFont> font;
    };
    thread_local std::vector<Entry> cache;
    // Compares the name only up to its zero, since callers may leave anything in the characters
    // behind it.
    auto face = [](const LOGFONTW& f) {
        size_t n = 0;
        while (n < LF_FACESIZE && f.lfFaceName[n]) ++n;
        return std::u16string_view(f.lfFaceName, n);
    };
    // Only fields that ResolveFont reads count, so fonts that differ in charset or quality, for
    // instance, share one entry. A field newly used there must be added here and to the key below.
    auto same = [&](const LOGFONTW& o) {
        return o.lfHeight == lf.lfHeight && o.lfWeight == lf.lfWeight && o.lfItalic == lf.lfItalic &&
               o.lfUnderline == lf.lfUnderline && o.lfStrikeOut == lf.lfStrikeOut && face(o) == face(lf);
    };
    for (size_t i = 0; i < cache.size(); ++i) {
        if (!same(cache[i].lf)) continue;
        // The font just used comes first next time.
        if (i > 0) std::swap(cache[i], cache[0]);
        return *cache[0].font;
    }
    // At 64 entries the last one makes room. It has not necessarily gone unused the longest,
    // because a swap can put a recent font there.
    if (cache.size() >= 64) cache.pop_back();
    LOGFONTW key{};
    key.lfHeight = lf.lfHeight;
    key.lfWeight = lf.lfWeight;
    key.lfItalic = lf.lfItalic;
    key.lfUnderline = lf.lfUnderline;
    key.lfStrikeOut = lf.lfStrikeOut;
    const std::u16string_view name = face(lf);
    // The key starts zeroed, so a name shorter than the array stays terminated.
    std::copy(name.begin(), name.end(), key.lfFaceName);
    cache.insert(cache.begin(), Entry{key, std::make_unique<CachedFont>(ResolveFont(lf))});
    return *cache[0].font;
}

QIcon IconOfHandle(HICON h) {
    const IconData* d = Icons().Find(h);
    return d ? d->icon : QIcon();
}

}  // namespace zelvsc::fw

namespace {

// Every wrapper alive: a context remembers the wrapper selected into it, and
// that wrapper may be destroyed (deleting its object) while still selected.
std::mutex& WrapperLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Allocated and never destroyed, so that wrappers with static storage can still take themselves
// out when the program ends. Use it only while holding WrapperLock.
std::unordered_set<const CGdiObject*>& LiveWrappers() {
    static auto* live = new std::unordered_set<const CGdiObject*>;
    return *live;
}

}  // namespace

CGdiObject::CGdiObject() {
    std::lock_guard<std::mutex> hold(WrapperLock());
    LiveWrappers().insert(this);
}

// Deletes the object as well; a wrapper that must not do so needs its m_hObject cleared
// beforehand.
CGdiObject::~CGdiObject() {
    DeleteObject();
    std::lock_guard<std::mutex> hold(WrapperLock());
    LiveWrappers().erase(this);
}

// Tells whether a remembered pointer still is a live wrapper holding h. The handle is compared
// too, because the wrapper may have taken another object since, or a new wrapper may occupy the
// same address.
bool CGdiObject::IsWrapperOf(const CGdiObject* pObject, HGDIOBJ h) {
    if (!pObject || !h) return false;
    std::lock_guard<std::mutex> hold(WrapperLock());
    // The set is asked first: pObject may point to a destroyed wrapper and must not be read until
    // it is found there.
    return LiveWrappers().count(pObject) != 0 && pObject->m_hObject == h;
}

// Takes over h, which this wrapper will delete from now on, and deletes the object held before. A
// null h is refused and leaves the present object in place.
BOOL CGdiObject::Attach(HGDIOBJ h) {
    if (!h) return FALSE;
    DeleteObject();
    m_hObject = h;
    return TRUE;
}

// Forgets the handle first, so the wrapper is empty even when the object itself lives on as a
// stock or still selected one. FALSE when there was nothing to delete.
BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return ::DeleteObject(h);
}

// Finds or makes the shared wrapper of a live handle; null when the handle is not live. When a
// wrapper is replaced, pointers handed out earlier for that handle value become invalid.
CGdiObject* CGdiObject::FromHandle(HGDIOBJ h) {
    // Wrappers of foreign handles stay for the run; they do not own them.
    // One per handle value: a handle freed and made again may be of another
    // kind, and then gets a wrapper of its own class.
    static auto& temps = *new std::map<HGDIOBJ, std::unique_ptr<CGdiObject>>;
    const GdiData* d = FindGdi(h);
    if (!d) return nullptr;
    auto it = temps.find(h);
    auto sameKind = [](const CGdiObject* w, GdiKind k) {
        switch (k) {
        case GdiKind::Pen: return dynamic_cast<const CPen*>(w) != nullptr;
        case GdiKind::Brush: return dynamic_cast<const CBrush*>(w) != nullptr;
        case GdiKind::Font: return dynamic_cast<const CFont*>(w) != nullptr;
        default: return dynamic_cast<const CBitmap*>(w) != nullptr;
        }
    };
    // The kept wrapper serves only if it still holds h, as code may have deleted or replaced the
    // object through it, and if its class fits the object now behind h.
    if (it != temps.end() && it->second->m_hObject == h && sameKind(it->second.get(), d->kind)) return it->second.get();
    std::unique_ptr<CGdiObject> w = WrapperOf(h, *d);
    if (it != temps.end()) {
        // The value h now names a new live object, which the old wrapper's destructor would
        // otherwise free.
        it->second->m_hObject = nullptr;  // never deletes what it wrapped
        it->second = std::move(w);
        return it->second.get();
    }
    return (temps[h] = std::move(w)).get();
}

BOOL DeleteObject(HGDIOBJ hObject) {
    GdiData* d = FindGdi(hObject);
    if (!d) return FALSE;
    if (d->stock) return TRUE;
    // A context still refers to the object, so the handle keeps working until ReleaseSelection
    // brings the count to 0. The caller sees success either way.
    if (d->selected > 0) {
        d->deletePending = true;
        return TRUE;
    }
    GdiObjects().Free(hObject);
    return TRUE;
}

BOOL CPen::CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
    DeleteObject();
    auto d = std::make_unique<GdiData>(GdiKind::Pen);
    d->style = nPenStyle;
    d->width = nWidth;
    // Keeps the three colour bytes and drops the flag byte on top: 0x020000FF is stored as
    // 0x0000FF.
    d->color = crColor & 0xFFFFFF;
    m_hObject = NewGdi(std::move(d));
    return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF crColor) {
    DeleteObject();
    auto d = std::make_unique<GdiData>(GdiKind::Brush);
    d->color = crColor & 0xFFFFFF;
    m_hObject = NewGdi(std::move(d));
    return TRUE;
}

BOOL CFont::CreateFontIndirect(const LOGFONT* lpLogFont) {
    if (!lpLogFont) return FALSE;
    DeleteObject();
    auto d = std::make_unique<GdiData>(GdiKind::Font);
    d->lf = *lpLogFont;
    // ResolveFont reads the name up to its zero, so a caller's unterminated name is cut here.
    d->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    m_hObject = NewGdi(std::move(d));
    return TRUE;
}

// Reads the image file of a bitmap resource, as 24-bit BGR for a DIB and as 32-bit otherwise. A
// null image means there is no path for the id or the file could not be read.
static QImage LoadResourceImage(UINT id, bool dib) {
    CString path = AfxFindBitmapPath(id);
    if (path.IsEmpty()) return QImage();
    QImage img(Q(path));
    if (img.isNull()) return img;
    return img.convertToFormat(dib ? QImage::Format_BGR888 : QImage::Format_RGB32);
}

BOOL CBitmap::LoadBitmap(UINT nIDResource) {
    QImage img = LoadResourceImage(nIDResource, false);
    // Checked before the old bitmap is deleted, so a failed load leaves this object as it was.
    if (img.isNull()) return FALSE;
    DeleteObject();
    auto d = std::make_unique<GdiData>(GdiKind::Bitmap);
    d->image = img;
    m_hObject = NewGdi(std::move(d));
    return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
    if (nWidth <= 0 || nHeight <= 0) return FALSE;
    // For a printer the bitmap gets a recording and no pixels. Its image stays null, so GetPixel
    // answers CLR_INVALID and an image list refuses it.
    if (pDC && pDC->IsPrinting()) {
        DeleteObject();
        auto d = std::make_unique<GdiData>(GdiKind::Bitmap);
        d->recording = std::make_shared<Recording>();
        d->recording->size = QSize(nWidth, nHeight);
        m_hObject = NewGdi(std::move(d));
        return TRUE;
    }
    QImage img(nWidth, nHeight, QImage::Format_RGB32);
    if (img.isNull()) return FALSE;
    img.fill(Qt::black);
    DeleteObject();
    auto d = std::make_unique<GdiData>(GdiKind::Bitmap);
    d->image = std::move(img);
    m_hObject = NewGdi(std::move(d));
    return TRUE;
}

BOOL CBitmap::CreateBitmap(int nWidth, int nHeight, UINT, UINT nBitcount, const void* lpBits) {
    if (nWidth <= 0 || nHeight <= 0) return FALSE;
    QImage img(nWidth, nHeight, nBitcount == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
    if (img.isNull()) return FALSE;
    img.fill(Qt::black);
    if (lpBits) {
        // Source rows are padded to 2 bytes while QImage pads to 4, hence the copy row by row. At
        // 24 bits a width of 3 takes 9 bytes: srcRow is 10, the image row is 12, and 10 are
        // copied. lpBits must hold nHeight such rows, top row first.
        int srcRow = ((nWidth * static_cast<int>(nBitcount) + 15) / 16) * 2;
        int copy = std::min<int>(srcRow, static_cast<int>(img.bytesPerLine()));
        for (int y = 0; y < nHeight; ++y)
            std::memcpy(img.scanLine(y), static_cast<const uchar*>(lpBits) + y * srcRow, copy);
    }
    DeleteObject();
    auto d = std::make_unique<GdiData>(GdiKind::Bitmap);
    d->image = std::move(img);
    m_hObject = NewGdi(std::move(d));
    return TRUE;
}

COLORREF CBitmap::GetPixel(int x, int y) const {
    GdiData* d = FindGdi(m_hObject);
    if (!d || !d->image.valid(x, y)) return CLR_INVALID;
    return CR(QColor(d->image.pixel(x, y)));
}

// Copies the description of a GDI object into the buffer and returns the bytes written, or 0 for
// an unknown handle or a buffer too small for the structure.
int GetObjectW(HANDLE h, int cbBuffer, LPVOID lpvObject) {
    GdiData* d = FindGdi(static_cast<HGDIOBJ>(h));
    if (!d || !lpvObject || cbBuffer <= 0) return 0;
    switch (d->kind) {
    case GdiKind::Bitmap: {
        DIBSECTION ds{};
        ds.dsBm.bmType = 0;
        ds.dsBm.bmWidth = d->image.width();
        ds.dsBm.bmHeight = d->image.height();
        ds.dsBm.bmWidthBytes = static_cast<LONG>(d->image.bytesPerLine());
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = static_cast<WORD>(d->image.depth());
        // Only a DIB exposes its pixels. The pointer leads into the image itself, so it is good
        // only as long as the object keeps that image.
        ds.dsBm.bmBits = d->dib ? d->image.bits() : nullptr;
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = ds.dsBm.bmWidth;
        // A negative height marks rows stored from the top down, which is how QImage keeps them.
        ds.dsBmih.biHeight = -ds.dsBm.bmHeight;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = ds.dsBm.bmBitsPixel;
        ds.dsBmih.biSizeImage = static_cast<DWORD>(d->image.sizeInBytes());
        // DIBSECTION begins with its BITMAP, so copying fewer bytes of ds yields a correct BITMAP.
        // A DIB asked with a buffer of BITMAP size gets just that part.
        int n = d->dib && cbBuffer >= static_cast<int>(sizeof(DIBSECTION)) ? sizeof(DIBSECTION) : sizeof(BITMAP);
        if (cbBuffer < n) return 0;
        std::memcpy(lpvObject, &ds, n);
        return n;
    }
    case GdiKind::Font:
        if (cbBuffer < static_cast<int>(sizeof(LOGFONTW))) return 0;
        std::memcpy(lpvObject, &d->lf, sizeof(LOGFONTW));
        return sizeof(LOGFONTW);
    case GdiKind::Pen: {
        if (cbBuffer < static_cast<int>(sizeof(LOGPEN))) return 0;
        LOGPEN lp{static_cast<UINT>(d->style), POINT{d->width, 0}, d->color};
        std::memcpy(lpvObject, &lp, sizeof lp);
        return sizeof lp;
    }
    case GdiKind::Brush: {
        if (cbBuffer < static_cast<int>(sizeof(LOGBRUSH))) return 0;
        LOGBRUSH lb{static_cast<UINT>(d->style), d->color, 0};
        std::memcpy(lpvObject, &lb, sizeof lb);
        return sizeof lb;
    }
    }
    return 0;
}

// A constant that is not null; the loaders below find resources by id and ignore the instance.
HINSTANCE AfxGetResourceHandle() { return reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(0x400000)); }

// Returns the number packed into the pointer by MAKEINTRESOURCE, or 0 for a real string, which the
// loaders treat as not found.
static UINT ResourceId(LPCWSTR name) {
    return IS_INTRESOURCE(name) ? static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)) : 0;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
    UINT id = ResourceId(name);
    CString path = id ? AfxFindIconPath(id) : CString();
    if (path.IsEmpty()) return nullptr;
    QIcon icon(Q(path));
    // A QIcon made from a file name can be non-null with nothing to draw. Listed sizes prove an
    // image; without them, rendering one at 32 by 32 decides.
    if (icon.isNull() || (icon.availableSizes().isEmpty() && icon.pixmap(32, 32).isNull())) return nullptr;
    return Icons().Add(std::make_unique<IconData>(IconData{icon, QSize(32, 32)}));
}

BOOL DestroyIcon(HICON hIcon) { return Icons().Free(hIcon) ? TRUE : FALSE; }

// Loads a bitmap or icon by number; other types and string names give null. The caller owns the
// result and frees it with DeleteObject or DestroyIcon.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
    UINT id = ResourceId(name);
    if (!id) return nullptr;
    if (type == IMAGE_BITMAP) {
        bool dib = (fuLoad & LR_CREATEDIBSECTION) != 0;
        QImage img = LoadResourceImage(id, dib);
        if (img.isNull()) return nullptr;
        // Scales only when both sizes are given, and converts back afterwards because scaling may
        // change the pixel format, which has to stay 24-bit for a DIB.
        if (cx > 0 && cy > 0 && (cx != img.width() || cy != img.height()))
            img = img.scaled(cx, cy).convertToFormat(img.format());
        auto d = std::make_unique<GdiData>(GdiKind::Bitmap);
        d->image = std::move(img);
        d->dib = dib;
        return NewGdi(std::move(d));
    }
    if (type == IMAGE_ICON) {
        HICON h = LoadIconW(hInst, name);
        // The icon is not scaled here; the wanted size is only noted beside it.
        if (IconData* d = Icons().Find(h)) d->size = (cx > 0 && cy > 0) ? QSize(cx, cy) : QSize(32, 32);
        return h;
    }
    return nullptr;
}
