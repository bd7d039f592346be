#pragma once
// GDI objects: pens, brushes, fonts and bitmaps, with their Win32 records.
// Each C... object owns its handle and deletes it in its destructor.

#include <framework/cstring.h>
#include <framework/runtime.h>

enum : int { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_NULL = 5 };
enum : int { BS_SOLID = 0, BS_NULL = 1, BS_HOLLOW = 1 };
enum : int { FW_DONTCARE = 0, FW_NORMAL = 400, FW_BOLD = 700 };
enum : BYTE { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1 };
enum : int {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    HOLLOW_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    SYSTEM_FONT = 13,
    DEFAULT_GUI_FONT = 17,
};
constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
    LONG lfHeight;  // > 0: cell height, < 0: character (em) height, 0: default
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
using LOGFONT = LOGFONTW;

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;  // bytes per row, a multiple of 4
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;  // first byte of the top row for DIB sections, else null
};
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
// Our DIB sections are top-down: dsBmih.biHeight is minus the height and
// rows follow each other from the top, each bmWidthBytes long. A 24-bit
// section stores blue, green, red per pixel.
struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

// Loading images from the application's resources (see API.md for where a
// resource id is looked up).
enum : UINT { IMAGE_BITMAP = 0, IMAGE_ICON = 1 };
enum : UINT {
    LR_DEFAULTCOLOR = 0,
    LR_LOADTRANSPARENT = 0x20,
    LR_DEFAULTSIZE = 0x40,
    LR_CREATEDIBSECTION = 0x2000,
    LR_SHARED = 0x8000,
};
// IMAGE_BITMAP gives an HBITMAP (24-bit DIB section with
// LR_CREATEDIBSECTION, else a 32-bit bitmap); IMAGE_ICON an HICON at cx ×
// cy (0 × 0: the icon's own size). Null when the resource is missing.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
HICON LoadIconW(HINSTANCE hInst, LPCWSTR name);
BOOL DestroyIcon(HICON hIcon);
BOOL DeleteObject(HGDIOBJ hObject);
// Fills a BITMAP (or DIBSECTION for DIB sections), LOGFONT, LOGPEN or
// LOGBRUSH. Returns the bytes written, 0 on failure.
int GetObjectW(HANDLE h, int cbBuffer, LPVOID lpvObject);
HINSTANCE AfxGetResourceHandle();

class CGdiObject : public CObject {
    DECLARE_DYNAMIC(CGdiObject)
public:
    HGDIOBJ m_hObject = nullptr;

    CGdiObject();
    ~CGdiObject() override;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    operator HGDIOBJ() const { return m_hObject; }
    BOOL Attach(HGDIOBJ h);
    BOOL DeleteObject();
    // A temporary wrapper for a handle the caller does not own; valid until
    // the framework next runs its idle clean-up.
    static CGdiObject* FromHandle(HGDIOBJ h);
    // True while pObject is a wrapper that has not been destroyed and holds h.
    static bool IsWrapperOf(const CGdiObject* pObject, HGDIOBJ h);
};

class CPen : public CGdiObject {
    DECLARE_DYNAMIC(CPen)
public:
    CPen() = default;
    CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
    BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor);
    static CPen* FromHandle(HGDIOBJ h) { return static_cast<CPen*>(CGdiObject::FromHandle(h)); }
};

class CBrush : public CGdiObject {
    DECLARE_DYNAMIC(CBrush)
public:
    CBrush() = default;
    explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
    BOOL CreateSolidBrush(COLORREF crColor);
    static CBrush* FromHandle(HGDIOBJ h) { return static_cast<CBrush*>(CGdiObject::FromHandle(h)); }
};

class CDC;

class CFont : public CGdiObject {
    DECLARE_DYNAMIC(CFont)
public:
    BOOL CreateFontIndirect(const LOGFONT* lpLogFont);
    static CFont* FromHandle(HGDIOBJ h) { return static_cast<CFont*>(CGdiObject::FromHandle(h)); }
};

class CBitmap : public CGdiObject {
    DECLARE_DYNAMIC(CBitmap)
public:
    // Bitmap resource nIDResource, as a 32-bit bitmap.
    BOOL LoadBitmap(UINT nIDResource);
    // A bitmap of nWidth × nHeight in the colour format of pDC's device
    // (32-bit for screens, memory contexts and printers), filled black.
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
    BOOL CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits);
    // The colour at (x, y), or CLR_INVALID outside the bitmap.
    COLORREF GetPixel(int x, int y) const;
    operator HBITMAP() const { return reinterpret_cast<HBITMAP>(m_hObject); }
    static CBitmap* FromHandle(HGDIOBJ h) { return static_cast<CBitmap*>(CGdiObject::FromHandle(h)); }
};
