/*
 * Keeps equally sized images side by side in one wide strip and draws them by index. Each list
 * owns its data and enters it in a lookup table while it exists, so that a handle leads back to
 * the list object. Adding a bitmap or icon first turns it into cells with alpha, then appends them
 * to the strip. The strip is also offered as a GDI bitmap, made on first request and updated as
 * the list grows.
 */
#include "fw_private.h"
#include "gdi_private.h"
#include "imagelist_private.h"

#include <QPainter>

using namespace zelvsc::fw;

IMPLEMENT_DYNAMIC(CImageList, CObject)

namespace zelvsc::fw {

HandleLookup<ImageListData, HIMAGELIST>& ImageLists() {
    static auto* lists = new HandleLookup<ImageListData, HIMAGELIST>;
    return *lists;
}

}  // namespace zelvsc::fw

// Builds a strip one cell wider and copies old and new images into it. With cx 16 and two images,
// the new strip is 48 wide and img lands at x 32.
void ImageListData::Append(const QImage& img) {
    QImage grown(cx * (count + 1), cy, QImage::Format_ARGB32);
    grown.fill(Qt::transparent);
    {
        QPainter p(&grown);
        // Source mode copies alpha as it is instead of blending.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (count) p.drawImage(0, 0, strip);
        p.drawImage(count * cx, 0, img);
    }
    strip = grown;
    ++count;
    // A bitmap already handed out by GetImageInfo keeps its handle and receives the new strip.
    if (GdiData* d = FindGdi(stripHandle)) d->image = strip;
}

CImageList::CImageList() = default;
CImageList::~CImageList() { DeleteImageList(); }

BOOL CImageList::Create(int cx, int cy, UINT nFlags, int, int nGrow) {
    // A bad size is refused before the present list is deleted.
    if (cx <= 0 || cy <= 0) return FALSE;
    DeleteImageList();
    m_data = std::make_unique<ImageListData>();
    m_data->owner = this;
    m_data->cx = cx;
    m_data->cy = cy;
    m_data->flags = nFlags;
    m_data->grow = nGrow;
    ImageLists().Enter(m_data.get());
    return TRUE;
}

BOOL CImageList::DeleteImageList() {
    if (!m_data) return FALSE;
    if (m_data->stripHandle) ::DeleteObject(m_data->stripHandle);
    // The table does not own the data, so the entry must go before the data is freed.
    ImageLists().Leave(m_data.get());
    m_data.reset();
    return TRUE;
}

HIMAGELIST CImageList::GetSafeHandle() const { return m_data ? ImageLists().HandleOf(m_data.get()) : nullptr; }

CImageList* CImageList::FromHandle(HIMAGELIST h) {
    const ImageListData* d = ImageLists().Find(h);
    return d ? d->owner : nullptr;
}

// Cuts the bitmap into cells of the list's width and returns the index of the first, or -1 if
// nothing was added. At cx 16, a width of 50 gives three images and the last 2 columns are
// dropped.
int CImageList::Add(CBitmap* pbmImage, COLORREF crMask) {
    const GdiData* bitmap = pbmImage ? FindGdi(pbmImage->m_hObject) : nullptr;
    if (!m_data || !bitmap) return -1;
    const QImage& src = bitmap->image;
    if (src.isNull()) return -1;
    QImage img = src.convertToFormat(QImage::Format_ARGB32);
    const bool masked = (m_data->flags & ILC_MASK) != 0;
    const QRgb key = qRgb(GetRValue(crMask), GetGValue(crMask), GetBValue(crMask));
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Alpha is left out of the comparison, because a COLORREF carries none.
            if ((line[x] & 0xFFFFFF) != (key & 0xFFFFFF)) continue;
            line[x] = masked ? qRgba(0, 0, 0, 0) : qRgb(0, 0, 0);
        }
    }
    int first = m_data->count;
    int n = img.width() / m_data->cx;
    for (int i = 0; i < n; ++i) {
        QImage piece(m_data->cx, m_data->cy, QImage::Format_ARGB32);
        // Rows below a bitmap shorter than the cell keep this fill.
        piece.fill(masked ? Qt::transparent : Qt::black);
        QPainter p(&piece);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, img, i * m_data->cx, 0, m_data->cx, std::min(m_data->cy, img.height()));
        p.end();
        m_data->Append(piece);
    }
    return n > 0 ? first : -1;
}

int CImageList::Add(HICON hIcon) {
    if (!m_data || !hIcon) return -1;
    QPixmap pm = IconOfHandle(hIcon).pixmap(QSize(m_data->cx, m_data->cy));
    if (pm.isNull()) return -1;
    QImage img(m_data->cx, m_data->cy, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Stretches the pixmap to the whole cell, since an icon may supply one smaller than asked for.
    p.drawPixmap(QRect(0, 0, m_data->cx, m_data->cy), pm);
    p.end();
    if (!(m_data->flags & ILC_MASK)) {
        // Without a mask, transparent parts show as black, as on Windows.
        QImage opaque(img.size(), QImage::Format_ARGB32);
        opaque.fill(Qt::black);
        QPainter q(&opaque);
        q.drawImage(0, 0, img);
        q.end();
        img = opaque;
    }
    int index = m_data->count;
    m_data->Append(img);
    return index;
}

int CImageList::GetImageCount() const { return m_data ? m_data->count : 0; }

CSize CImageList::GetImageSize() const { return m_data ? CSize(m_data->cx, m_data->cy) : CSize(); }

// Describes an image as a rectangle in the shared strip bitmap: image 2 at cx 16 spans x 32 to 48.
// The list owns that bitmap and deletes it in DeleteImageList, so callers must not. No mask bitmap
// is given; transparency is in the alpha.
BOOL CImageList::GetImageInfo(int nImage, IMAGEINFO* pInfo) const {
    if (!m_data || !pInfo || nImage < 0 || nImage >= m_data->count) return FALSE;
    if (!m_data->stripHandle) {
        auto d = std::make_unique<GdiData>(GdiKind::Bitmap);
        d->image = m_data->strip;
        m_data->stripHandle = NewGdi(std::move(d));
    }
    pInfo->hbmImage = reinterpret_cast<HBITMAP>(m_data->stripHandle);
    pInfo->hbmMask = nullptr;
    pInfo->rcImage = RECT{nImage * m_data->cx, 0, (nImage + 1) * m_data->cx, m_data->cy};
    return TRUE;
}

BOOL CImageList::Draw(CDC* pDC, int nImage, POINT pt, UINT) {
    if (!m_data || !pDC || nImage < 0 || nImage >= m_data->count) return FALSE;
    DcState* s = pDC->State();
    // Position and image are captured by value because a recording context keeps the call and
    // plays it later, when the list may have changed or gone.
    return s->Paint([at = QPoint(pt.x, pt.y), image = m_data->Image(nImage)](QPainter& p) { p.drawImage(at, image); });
}
