#pragma once

#include <framework/imagelist.h>

#include "handle_table.h"

#include <QImage>
#include <QPixmap>

namespace zelvsc::fw {

struct ImageListData {
    CImageList* owner = nullptr;
    int cx = 0, cy = 0;
    UINT flags = 0;
    int grow = 0;
    // One ARGB32 strip holding the images side by side.
    QImage strip;
    int count = 0;
    HGDIOBJ stripHandle = nullptr;  // IMAGEINFO's view of the strip
    COLORREF bk = CLR_INVALID;

    QImage Image(int i) const { return strip.copy(i * cx, 0, cx, cy); }
    void Append(const QImage& img);
};

// The image lists alive, by handle; each CImageList owns its data.
HandleLookup<ImageListData, HIMAGELIST>& ImageLists();

}  // namespace zelvsc::fw
