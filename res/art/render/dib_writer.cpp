/*
 * Builds each BMP or ICO file completely in memory and hands it to WriteAll as the last step. The
 * writers first convert the source to a fixed 32-bit pixel format, then append headers, palette if
 * there is one, and pixel rows. Sizes and offsets are worked out beforehand, because the headers
 * that carry them come before the data. The Put helpers only append, so the order of the calls is
 * the file layout.
 */
#include "dib_writer.h"

#include <QByteArray>
#include <QSaveFile>
#include <array>
#include <cstdint>

namespace zelvsc::art {
namespace {

// Low byte first, so the result is little-endian on any host: 0x0118 becomes 18 01.
void Put16(QByteArray& out, std::uint16_t v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void Put32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

// BITMAPINFOHEADER; height is the stored height (twice the image for icons).
void PutInfoHeader(QByteArray& out, int width, int height, int bits, std::uint32_t imageBytes,
                   std::uint32_t coloursUsed) {
    Put32(out, 40);
    Put32(out, std::uint32_t(width));
    Put32(out, std::uint32_t(height));
    Put16(out, 1);
    Put16(out, std::uint16_t(bits));
    Put32(out, 0);  // BI_RGB
    Put32(out, imageBytes);
    Put32(out, 2835);  // 72 dpi
    Put32(out, 2835);
    Put32(out, coloursUsed);
    Put32(out, 0);
}

void PutFileHeader(QByteArray& out, std::uint32_t fileBytes, std::uint32_t bitsOffset) {
    out.append("BM", 2);
    Put32(out, fileBytes);
    Put32(out, 0);
    Put32(out, bitsOffset);
}

// QSaveFile replaces path only in commit. A short write skips commit, so a file already at path
// stays as it was.
bool WriteAll(const QByteArray& data, const QString& path) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size() && f.commit();
}

// The order matters: WriteBmp4 writes this table out as the palette and stores positions in it as
// pixel values.
constexpr std::array<QRgb, 16> kStandard16 = {
    qRgb(0, 0, 0),     qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),  qRgb(0, 0, 128), qRgb(128, 0, 128),
    qRgb(0, 128, 128), qRgb(192, 192, 192), qRgb(128, 128, 128), qRgb(255, 0, 0),    qRgb(0, 255, 0), qRgb(255, 255, 0),
    qRgb(0, 0, 255),   qRgb(255, 0, 255),   qRgb(0, 255, 255),   qRgb(255, 255, 255)};

// Squared distance with green weighted most and blue least. The strict comparison keeps the lower
// index on a tie; -1 means nothing has been measured yet.
int NearestStandard(QRgb c) {
    int best = 0;
    long bestDist = -1;
    for (int i = 0; i < 16; ++i) {
        const long dr = qRed(c) - qRed(kStandard16[i]);
        const long dg = qGreen(c) - qGreen(kStandard16[i]);
        const long db = qBlue(c) - qBlue(kStandard16[i]);
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

bool WriteBmp24(const QImage& src, const QString& path) {
    const QImage img = src.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    // Rounds the row up to a multiple of 4: 5 pixels take 15 bytes and become 16, 240 pixels take
    // 720 and stay so.
    const int stride = (w * 3 + 3) & ~3;
    const std::uint32_t bits = std::uint32_t(stride) * std::uint32_t(h);
    QByteArray out;
    PutFileHeader(out, 54 + bits, 54);
    PutInfoHeader(out, w, h, 24, bits, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            row[3 * x] = char(qBlue(line[x]));
            row[3 * x + 1] = char(qGreen(line[x]));
            row[3 * x + 2] = char(qRed(line[x]));
        }
        out.append(row);
    }
    return WriteAll(out, path);
}

bool WriteBmp4(const QImage& src, const QString& path) {
    const QImage img = src.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    const int stride = ((w * 4 + 31) / 32) * 4;
    const std::uint32_t bits = std::uint32_t(stride) * std::uint32_t(h);
    // File header, info header and 16 palette entries of 4 bytes, so the pixels start at byte 118.
    const std::uint32_t offset = 14 + 40 + 16 * 4;
    QByteArray out;
    PutFileHeader(out, offset + bits, offset);
    PutInfoHeader(out, w, h, 4, bits, 16);
    for (QRgb c : kStandard16) {
        out.append(char(qBlue(c)));
        out.append(char(qGreen(c)));
        out.append(char(qRed(c)));
        out.append('\0');
    }
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const int index = NearestStandard(line[x]);
            // Two pixels share a byte, the left one in the high half: indices 9 and 4 give 0x94.
            // The OR relies on the row starting as zeros.
            row[x / 2] = char(row[x / 2] | (x % 2 == 0 ? index << 4 : index));
        }
        out.append(row);
    }
    return WriteAll(out, path);
}

bool WriteIco(const QList<QImage>& sizes, const QString& path) {
    QByteArray dir, images;
    Put16(dir, 0);
    Put16(dir, 1);  // icon
    Put16(dir, std::uint16_t(sizes.size()));
    // The images follow the 6-byte header and one 16-byte directory entry per image; with three
    // images the first starts at 54.
    std::uint32_t offset = 6 + 16 * std::uint32_t(sizes.size());
    for (const QImage& src : sizes) {
        const QImage img = src.convertToFormat(QImage::Format_ARGB32);
        const int n = img.width();
        // The directory holds each side in a single byte. An unsuitable image ends the call before
        // anything reaches the disk.
        if (n <= 0 || n > 255 || img.height() != n) return false;
        const int maskStride = ((n + 31) / 32) * 4;
        const std::uint32_t xorBytes = std::uint32_t(n * n * 4);
        const std::uint32_t andBytes = std::uint32_t(maskStride * n);
        QByteArray entry;
        PutInfoHeader(entry, n, 2 * n, 32, xorBytes + andBytes, 0);
        QByteArray mask;
        for (int y = n - 1; y >= 0; --y) {
            const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            QByteArray maskRow(maskStride, '\0');
            for (int x = 0; x < n; ++x) {
                entry.append(char(qBlue(line[x])));
                entry.append(char(qGreen(line[x])));
                entry.append(char(qRed(line[x])));
                entry.append(char(qAlpha(line[x])));
                // Only fully transparent pixels set a mask bit, the leftmost pixel in the top bit:
                // x = 10 sets 0x20 in byte 1.
                if (qAlpha(line[x]) == 0) maskRow[x / 8] = char(maskRow[x / 8] | (0x80 >> (x % 8)));
            }
            mask.append(maskRow);
        }
        entry.append(mask);

        dir.append(char(n));
        dir.append(char(n));
        dir.append('\0');  // no palette
        dir.append('\0');
        Put16(dir, 1);
        Put16(dir, 32);
        Put32(dir, std::uint32_t(entry.size()));
        Put32(dir, offset);
        // The next image starts right behind this one; at 32 pixels an entry takes 40 + 4096 + 128
        // = 4264 bytes.
        offset += std::uint32_t(entry.size());
        images.append(entry);
    }
    return WriteAll(dir + images, path);
}

}  // namespace zelvsc::art
