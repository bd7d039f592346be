// Handles of the framework's objects: a handle whose object is gone, or
// that names an object of another kind, is refused instead of being used.
#include <framework/afxwin.h>

#include <gtest/gtest.h>

namespace {

TEST(Handles, GdiObjectsAreRefusedOnceFreed) {
    CPen pen;
    ASSERT_TRUE(pen.CreatePen(PS_SOLID, 2, RGB(1, 2, 3)));
    const HGDIOBJ h = pen.m_hObject;
    LOGPEN lp{};

    // Deleted while selected, the object stays until the context lets it go.
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    ASSERT_NE(dc.SelectObject(h), nullptr);
    EXPECT_TRUE(::DeleteObject(h));
    EXPECT_EQ(GetObjectW(h, sizeof lp, &lp), static_cast<int>(sizeof lp)) << "still selected";
    EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
    CPen other(PS_SOLID, 1, RGB(0, 0, 0));
    dc.SelectObject(&other);

    EXPECT_EQ(GetObjectW(h, sizeof lp, &lp), 0);
    EXPECT_EQ(CGdiObject::FromHandle(h), nullptr);
    EXPECT_EQ(dc.SelectObject(h), nullptr);
    EXPECT_FALSE(::DeleteObject(h)) << "a second delete finds nothing";
    pen.m_hObject = nullptr;  // the wrapper lets go of the gone handle
}

TEST(Handles, AHandleOfOneKindIsNoneOfAnother) {
    CBrush brush;
    ASSERT_TRUE(brush.CreateSolidBrush(RGB(9, 9, 9)));
    EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(brush.m_hObject)));
    EXPECT_EQ(CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(brush.m_hObject)), nullptr);
    EXPECT_EQ(GlobalSize(reinterpret_cast<HGLOBAL>(brush.m_hObject)), 0u);
    EXPECT_EQ(CDC::FromHandle(reinterpret_cast<HDC>(brush.m_hObject)), nullptr);
    EXPECT_EQ(CWnd::FromHandle(reinterpret_cast<HWND>(brush.m_hObject)), nullptr);
    LOGBRUSH lb{};
    EXPECT_EQ(GetObjectW(brush.m_hObject, sizeof lb, &lb), static_cast<int>(sizeof lb)) << "the brush itself is intact";
    EXPECT_EQ(lb.lbColor, RGB(9, 9, 9));
}

TEST(Handles, WindowsContextsAndImageListsAreFoundOnlyWhileTheyLive) {
    HWND hwnd = nullptr;
    HDC hdc = nullptr;
    HIMAGELIST hil = nullptr;
    SIZE size{};
    {
        CWnd wnd;
        ASSERT_TRUE(wnd.Create(nullptr, u"w", WS_OVERLAPPED, CRect(0, 0, 50, 50), nullptr, 0));
        hwnd = wnd.m_hWnd;
        EXPECT_EQ(CWnd::FromHandle(hwnd), &wnd);

        CDC dc;
        ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
        hdc = dc.m_hDC;
        EXPECT_EQ(CDC::FromHandle(hdc), &dc);
        EXPECT_TRUE(GetTextExtentPoint32W(hdc, u"ab", 2, &size));
        EXPECT_GT(size.cx, 0);

        CImageList list;
        ASSERT_TRUE(list.Create(16, 16, ILC_COLOR24, 0, 1));
        hil = list.GetSafeHandle();
        EXPECT_EQ(CImageList::FromHandle(hil), &list);
        list.DeleteImageList();
        EXPECT_EQ(list.GetSafeHandle(), nullptr);
        EXPECT_EQ(CImageList::FromHandle(hil), nullptr);
    }
    EXPECT_EQ(CWnd::FromHandle(hwnd), nullptr);
    EXPECT_EQ(CDC::FromHandle(hdc), nullptr);
    EXPECT_FALSE(GetTextExtentPoint32W(hdc, u"ab", 2, &size));
}

TEST(Handles, MemoryBlocksAreFreedOnce) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 4u);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalFree(h), h) << "a freed block is not freed again";
    EXPECT_EQ(GlobalLock(h), nullptr);
}

}  // namespace
