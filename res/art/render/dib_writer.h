#pragma once
// Writers of the Windows bitmap and icon file layouts that the toolbar strips
// and icons are stored in. Qt's own BMP writer picks the bit depth itself, so
// the exact layouts the resources promise are written here by hand.

#include <QImage>
#include <QList>
#include <QString>

namespace zelvsc::art {

// Writes img as an uncompressed bottom-up 24-bit BMP (rows padded to 4 bytes).
bool WriteBmp24(const QImage& img, const QString& path);

// Writes img as a 4-bit BMP over the 16-colour standard palette; every pixel
// becomes its nearest palette colour.
bool WriteBmp4(const QImage& img, const QString& path);

// Writes one .ico holding every image of sizes (square, at most 255 pixels)
// as a 32-bit BGRA entry with its AND mask.
bool WriteIco(const QList<QImage>& sizes, const QString& path);

}  // namespace zelvsc::art
