// Image lists from a 240 x 24 strip: the masked add with and without a
// mask, the toolbar's three lists, and a DIB section's pixel bits.
#include <framework/afxwin.h>

#include <QAction>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A 24-bit strip of ten 24 x 24 images: image i is grey 192 with a block of
// colour i at (4..11, 4..11), one near-grey pixel at (0, 0) and a black one
// at (23, 23).
std::vector<BYTE> Strip() {
    const int w = 240, h = 24;
    std::vector<BYTE> bits(static_cast<size_t>(w * 3 * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int i = x / 24, lx = x % 24;
            BYTE b = 192, g = 192, r = 192;
            if (lx >= 4 && lx < 12 && y >= 4 && y < 12) {
                r = static_cast<BYTE>(20 * i);
                g = 10;
                b = 200;
            }
            if (lx == 0 && y == 0) r = g = b = 191;
            if (lx == 23 && y == 23) r = g = b = 0;
            BYTE* p = &bits[static_cast<size_t>((y * w + x) * 3)];
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    return bits;
}

COLORREF DrawnPixel(CImageList& list, int image, int x, int y, COLORREF under) {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap bmp;
    bmp.CreateCompatibleBitmap(&dc, 24, 24);
    CBitmap* old = dc.SelectObject(&bmp);
    dc.FillSolidRect(0, 0, 24, 24, under);
    list.Draw(&dc, image, CPoint(0, 0), ILD_NORMAL);
    COLORREF c = dc.GetPixel(x, y);
    dc.SelectObject(old);
    return c;
}

TEST(ImageList, MaskedAddWithoutMaskKeepsEveryPixelOpaque) {
    std::vector<BYTE> bits = Strip();
    CBitmap strip;
    ASSERT_TRUE(strip.CreateBitmap(240, 24, 1, 24, bits.data()));
    CImageList list;
    ASSERT_TRUE(list.Create(24, 24, ILC_COLOR24, 9, 0));
    EXPECT_EQ(list.Add(&strip, RGB(0, 0, 0)), 0);
    EXPECT_EQ(list.GetImageCount(), 10);
    const COLORREF red = RGB(255, 0, 0);
    EXPECT_EQ(DrawnPixel(list, 0, 23, 23, red), RGB(0, 0, 0)) << "black is no hole without a mask";
    EXPECT_EQ(DrawnPixel(list, 0, 1, 1, red), RGB(192, 192, 192));
    EXPECT_EQ(DrawnPixel(list, 0, 0, 0, red), RGB(191, 191, 191));
    EXPECT_EQ(DrawnPixel(list, 9, 5, 5, red), RGB(180, 10, 200)) << "image 9 from the strip's last cell";
}

TEST(ImageList, WithMaskTheMaskColourBecomesTransparent) {
    std::vector<BYTE> bits = Strip();
    CBitmap strip;
    ASSERT_TRUE(strip.CreateBitmap(240, 24, 1, 24, bits.data()));
    CImageList list;
    ASSERT_TRUE(list.Create(24, 24, ILC_COLOR32 | ILC_MASK, 0, 2));
    ASSERT_EQ(list.Add(&strip, RGB(192, 192, 192)), 0);
    const COLORREF red = RGB(255, 0, 0);
    EXPECT_EQ(DrawnPixel(list, 3, 1, 1, red), red);
    EXPECT_EQ(DrawnPixel(list, 3, 0, 0, red), RGB(191, 191, 191)) << "near greys stay";
    EXPECT_EQ(DrawnPixel(list, 3, 5, 5, red), RGB(60, 10, 200));
    EXPECT_FALSE(list.Draw(nullptr, 0, CPoint(0, 0), 0));
    EXPECT_EQ(list.Add(static_cast<CBitmap*>(nullptr), RGB(0, 0, 0)), -1);
}

TEST(ImageList, DibSectionBitsAreRowsOfBlueGreenRed) {
    std::vector<BYTE> bits = Strip();
    CBitmap src;
    ASSERT_TRUE(src.CreateBitmap(240, 24, 1, 24, bits.data()));
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(src.m_hObject, sizeof(BITMAP), &bm), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmWidth, 240);
    EXPECT_EQ(bm.bmHeight, 24);
    EXPECT_EQ(bm.bmWidthBytes, 720);
    EXPECT_EQ(bm.bmBitsPixel, 24);
    EXPECT_EQ(src.GetPixel(0, 0), RGB(191, 191, 191));
    EXPECT_EQ(src.GetPixel(24 * 2 + 5, 5), RGB(40, 10, 200));
    EXPECT_EQ(src.GetPixel(240, 0), CLR_INVALID);
}

TEST(ImageList, ToolbarButtonsTakeTheirPicturesFromTheThreeLists) {
    std::vector<BYTE> bits = Strip();
    CBitmap strip;
    ASSERT_TRUE(strip.CreateBitmap(240, 24, 1, 24, bits.data()));
    CImageList normal, hot, disabled;
    for (CImageList* l : {&normal, &hot, &disabled}) {
        ASSERT_TRUE(l->Create(24, 24, ILC_COLOR24, 9, 0));
        l->Add(&strip, RGB(0, 0, 0));
    }
    // The hot list shows something else in image 1, to tell the lists apart.
    CBitmap other;
    std::vector<BYTE> plain(24 * 24 * 3, 0x40);
    ASSERT_TRUE(other.CreateBitmap(24, 24, 1, 24, plain.data()));
    CImageList hotOther;
    ASSERT_TRUE(hotOther.Create(24, 24, ILC_COLOR24, 9, 0));
    hotOther.Add(&other, RGB(0, 0, 0));
    hotOther.Add(&other, RGB(0, 0, 0));

    CToolBar bar;
    ASSERT_TRUE(
        bar.CreateEx(nullptr, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP, CRect(0, 0, 0, 0), AFX_IDW_TOOLBAR));
    const UINT ids[] = {ID_FILE_NEW, ID_SEPARATOR, ID_FILE_OPEN};
    ASSERT_TRUE(bar.SetButtons(ids, 3));
    EXPECT_EQ(bar.SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(normal.GetSafeHandle())), 0);
    bar.SendMessage(TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(disabled.GetSafeHandle()));
    bar.SendMessage(TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(hotOther.GetSafeHandle()));
    EXPECT_EQ(bar.SendMessage(TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(hotOther.GetSafeHandle())),
              reinterpret_cast<LRESULT>(hotOther.GetSafeHandle()))
        << "the previous list comes back";

    QAction* open = bar.GetButtonAction(2);
    ASSERT_NE(open, nullptr);
    QImage n = open->icon().pixmap(24, 24, QIcon::Normal).toImage();
    QImage h = open->icon().pixmap(24, 24, QIcon::Active).toImage();
    ASSERT_FALSE(n.isNull());
    // The second button (after the separator) shows image 1.
    EXPECT_EQ(QColor(n.pixel(5, 5)), QColor(20, 10, 200));
    EXPECT_EQ(QColor(h.pixel(5, 5)), QColor(0x40, 0x40, 0x40));
}

}  // namespace
