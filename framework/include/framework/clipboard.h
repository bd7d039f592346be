#pragma once
// The clipboard over QClipboard, with Windows' global memory blocks. Text
// (CF_TEXT) travels as the bytes it holds up to its NUL, as plain text.
// The clipboard is open for one window at a time (CWnd::OpenClipboard).

#include <framework/afxtypes.h>

enum : UINT { CF_TEXT = 1, CF_UNICODETEXT = 13 };
enum : UINT {
    GMEM_FIXED = 0x0,
    GMEM_MOVEABLE = 0x2,
    GMEM_ZEROINIT = 0x40,
    GHND = 0x42,
    GMEM_DDESHARE = 0x2000,
    GMEM_SHARE = 0x2000
};

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);  // null on success

BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
// Requires the clipboard to be open; empties it and makes the opener its owner.
BOOL EmptyClipboard();
// Takes ownership of hMem on success. Requires the clipboard to be open.
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// A block owned by the clipboard, valid until it is emptied or closed.
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);
