#pragma once
// Image lists: equally sized images kept side by side, lent to toolbars,
// list and tree controls.

#include <framework/dc.h>

#include <memory>

enum : UINT {
    ILC_MASK = 0x0001,
    ILC_COLOR = 0x0000,
    ILC_COLORDDB = 0x00FE,
    ILC_COLOR4 = 0x0004,
    ILC_COLOR8 = 0x0008,
    ILC_COLOR16 = 0x0010,
    ILC_COLOR24 = 0x0018,
    ILC_COLOR32 = 0x0020,
};
enum : UINT { ILD_NORMAL = 0x0, ILD_TRANSPARENT = 0x1 };

struct IMAGEINFO {
    HBITMAP hbmImage;  // the list's strip (owned by the list), one row of images
    HBITMAP hbmMask;   // null: the framework keeps transparency in the strip's alpha
    int Unused1;
    int Unused2;
    RECT rcImage;  // the image's place in hbmImage
};

namespace zelvsc::fw {
struct ImageListData;
}

class CImageList : public CObject {
    DECLARE_DYNAMIC(CImageList)
public:
    CImageList();
    ~CImageList() override;
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow);
    BOOL DeleteImageList();
    HIMAGELIST GetSafeHandle() const;
    operator HIMAGELIST() const { return GetSafeHandle(); }
    static CImageList* FromHandle(HIMAGELIST h);

    // Adds the bitmap cut into images of the list's width, left to right;
    // returns the index of the first new image or -1. With ILC_MASK, the
    // pixels of crMask become transparent; without it the list has no mask,
    // every pixel stays opaque and pixels of crMask are painted black.
    int Add(CBitmap* pbmImage, COLORREF crMask);
    // pbmMask: white (non-zero) pixels are transparent; null: all opaque.
    // The icon scaled to the list's image size.
    int Add(HICON hIcon);
    int GetImageCount() const;
    BOOL GetImageInfo(int nImage, IMAGEINFO* pImageInfo) const;
    CSize GetImageSize() const;
    BOOL Draw(CDC* pDC, int nImage, POINT pt, UINT nStyle);

    zelvsc::fw::ImageListData* Data() const { return m_data.get(); }

private:
    std::unique_ptr<zelvsc::fw::ImageListData> m_data;
};
