// Memory contexts, selection, GDI geometry and text measurement.
#include <framework/afxwin.h>

#include <gtest/gtest.h>

namespace {

struct MemDC {
    CDC dc;
    CBitmap bmp;
    CBitmap* old = nullptr;
    MemDC(int w, int h) {
        dc.CreateCompatibleDC(nullptr);
        bmp.CreateCompatibleBitmap(&dc, w, h);
        old = dc.SelectObject(&bmp);
        dc.FillSolidRect(0, 0, w, h, RGB(255, 255, 255));
    }
    ~MemDC() { dc.SelectObject(old); }
};

TEST(DeviceContext, BitBltCopiesTheMemoryBitmap) {
    MemDC src(40, 30), dst(60, 40);
    src.dc.FillSolidRect(5, 5, 10, 10, RGB(10, 200, 30));
    EXPECT_TRUE(dst.dc.BitBlt(20, 10, 40, 30, &src.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.dc.GetPixel(25, 15), RGB(10, 200, 30));
    EXPECT_EQ(dst.dc.GetPixel(34, 24), RGB(10, 200, 30));
    EXPECT_EQ(dst.dc.GetPixel(35, 25), RGB(255, 255, 255)) << "right and bottom edges are exclusive";
    EXPECT_EQ(dst.dc.GetPixel(19, 9), RGB(255, 255, 255));
    EXPECT_EQ(dst.dc.GetPixel(60, 0), CLR_INVALID);

    // With a 2:1 mapping the same copy lands twice as large.
    MemDC big(100, 80);
    big.dc.SetMapMode(MM_ANISOTROPIC);
    big.dc.SetWindowExt(1, 1);
    big.dc.SetViewportExt(2, 2);
    big.dc.BitBlt(0, 0, 40, 30, &src.dc, 0, 0, SRCCOPY);
    big.dc.SetMapMode(MM_TEXT);
    EXPECT_EQ(big.dc.GetPixel(10, 10), RGB(10, 200, 30));
    EXPECT_EQ(big.dc.GetPixel(29, 29), RGB(10, 200, 30));
    EXPECT_EQ(big.dc.GetPixel(30, 30), RGB(255, 255, 255));
}

TEST(DeviceContext, SelectObjectReturnsThePreviousObject) {
    MemDC m(10, 10);
    CPen red(PS_SOLID, 1, RGB(255, 0, 0)), blue(PS_SOLID, 1, RGB(0, 0, 255));
    CPen* stock = m.dc.SelectObject(&red);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(m.dc.SelectObject(&blue), &red);
    EXPECT_EQ(m.dc.SelectObject(stock), &blue);
    CBrush b(RGB(1, 2, 3));
    CBrush* oldBrush = m.dc.SelectObject(&b);
    EXPECT_EQ(m.dc.SelectObject(oldBrush), &b);
    CPen empty;
    EXPECT_EQ(m.dc.SelectObject(&empty), nullptr) << "an object without a handle is refused";
    {
        // Deleting a selected pen waits until it is released.
        auto* temp = new CPen(PS_SOLID, 1, RGB(0, 255, 0));
        CPen* prev = m.dc.SelectObject(temp);
        delete temp;
        m.dc.MoveTo(0, 5);
        m.dc.LineTo(5, 5);
        EXPECT_EQ(m.dc.GetPixel(2, 5), RGB(0, 255, 0));
        m.dc.SelectObject(prev);
    }
}

// An object deleted (its wrapper destroyed) while selected keeps drawing
// until it is released, and the context never hands out the gone wrapper:
// the select that releases the deleted object returns null (nothing of it
// is left).
TEST(DeviceContext, ObjectDeletedWhileSelectedLeavesNothingDangling) {
    enum class Kind { Pen, Brush, Font };
    for (Kind kind : {Kind::Pen, Kind::Brush, Kind::Font}) {
        SCOPED_TRACE(static_cast<int>(kind));
        MemDC m(10, 10);
        CGdiObject* temp = nullptr;
        switch (kind) {
        case Kind::Pen: temp = new CPen(PS_SOLID, 1, RGB(0, 255, 0)); break;
        case Kind::Brush: temp = new CBrush(RGB(0, 255, 0)); break;
        case Kind::Font: {
            auto* font = new CFont;
            LOGFONT lf{};
            lf.lfHeight = -12;
            lf.lfWeight = FW_NORMAL;
            font->CreateFontIndirect(&lf);
            temp = font;
            break;
        }
        }
        CGdiObject* prev = m.dc.SelectObject(temp);
        ASSERT_NE(prev, nullptr);
        delete temp;
        if (kind == Kind::Pen) {
            m.dc.MoveTo(0, 5);
            m.dc.LineTo(5, 5);
            EXPECT_EQ(m.dc.GetPixel(2, 5), RGB(0, 255, 0));
        }
        EXPECT_EQ(m.dc.SelectObject(prev), nullptr);
        EXPECT_EQ(m.dc.SelectObject(prev), prev);
    }
}

TEST(DeviceContext, LinesRectanglesAndRoundRectsFollowGdiEdges) {
    MemDC m(40, 40);
    CPen grey(PS_SOLID, 1, RGB(100, 100, 100));
    CBrush white(RGB(255, 255, 255));
    CPen* op = m.dc.SelectObject(&grey);
    m.dc.MoveTo(0, 24);
    m.dc.LineTo(10, 24);
    EXPECT_EQ(m.dc.GetPixel(0, 24), RGB(100, 100, 100));
    EXPECT_EQ(m.dc.GetPixel(9, 24), RGB(100, 100, 100));
    EXPECT_EQ(m.dc.GetPixel(10, 24), RGB(255, 255, 255)) << "the end point is left out";

    m.dc.FillSolidRect(0, 0, 40, 24, RGB(246, 245, 244));
    CBrush* ob = m.dc.SelectObject(&white);
    m.dc.RoundRect(5, 2, 30, 28, 6, 6);
    EXPECT_EQ(m.dc.GetPixel(17, 2), RGB(100, 100, 100)) << "top outline";
    EXPECT_EQ(m.dc.GetPixel(5, 15), RGB(100, 100, 100)) << "left outline";
    EXPECT_EQ(m.dc.GetPixel(29, 15), RGB(100, 100, 100)) << "right outline at right - 1";
    EXPECT_EQ(m.dc.GetPixel(30, 15), RGB(246, 245, 244));
    EXPECT_EQ(m.dc.GetPixel(17, 15), RGB(255, 255, 255)) << "filled with the brush";
    EXPECT_EQ(m.dc.GetPixel(5, 2), RGB(246, 245, 244)) << "rounded corner";
    m.dc.SelectObject(ob);
    m.dc.SelectObject(op);
}

TEST(DeviceContext, TextCellHeightAndBackgroundModes) {
    MemDC m(200, 40);
    LOGFONT lf{};
    lf.lfHeight = 14;
    std::u16string face = u"Arial";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    CFont font;
    ASSERT_TRUE(font.CreateFontIndirect(&lf));
    CFont* of = m.dc.SelectObject(&font);
    SIZE sz{};
    ASSERT_TRUE(GetTextExtentPoint32(m.dc.m_hDC, u"History", 7, &sz));
    EXPECT_EQ(sz.cy, 14) << "a positive height is the cell height";
    EXPECT_GT(sz.cx, 20);
    EXPECT_EQ(m.dc.GetTextExtent(u"", 0).cx, 0);

    // Opaque text fills its cell with the background colour; transparent
    // text leaves the cell alone.
    m.dc.SetBkColor(RGB(0, 0, 255));
    m.dc.TextOut(0, 0, CString(u"    "));
    EXPECT_EQ(m.dc.GetPixel(1, 13), RGB(0, 0, 255));
    EXPECT_EQ(m.dc.SetBkMode(TRANSPARENT), OPAQUE);
    m.dc.TextOut(0, 20, CString(u"    "));
    EXPECT_EQ(m.dc.GetPixel(1, 33), RGB(255, 255, 255));

    CRect calc(0, 0, 0, 0);
    EXPECT_EQ(m.dc.DrawText(u"History", -1, &calc, DT_CALCRECT | DT_SINGLELINE), 14);
    EXPECT_EQ(calc.Width(), sz.cx);
    m.dc.SelectObject(of);
}

TEST(DeviceContext, ClippingExcludesAndIntersects) {
    MemDC m(20, 20);
    CRect inner(5, 5, 15, 15);
    EXPECT_EQ(m.dc.ExcludeClipRect(&inner), COMPLEXREGION);
    m.dc.FillSolidRect(0, 0, 20, 20, RGB(0, 0, 0));
    EXPECT_EQ(m.dc.GetPixel(10, 10), CLR_INVALID) << "outside the clip";
    EXPECT_EQ(m.bmp.GetPixel(2, 2), RGB(0, 0, 0));
    EXPECT_EQ(m.bmp.GetPixel(10, 10), RGB(255, 255, 255));
    CRect none(30, 30, 40, 40);
    EXPECT_EQ(m.dc.IntersectClipRect(&none), NULLREGION);
}

}  // namespace
