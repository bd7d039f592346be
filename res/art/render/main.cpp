// zel_art_render OUTDIR [--preview PNG]
// Writes the toolbar strips OUTDIR/bmp/{128,136,137,138}.bmp and the icons
// OUTDIR/ico/<id>.ico. With --preview it also writes one PNG that shows every
// written picture, read back from its file and enlarged, for a visual check.

#include "dib_writer.h"
#include "icon_art.h"
#include "toolbar_art.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <cstdio>

using namespace zelvsc::art;

namespace {

bool WriteStrips(const QString& dir) {
    // The strips are written in this order and && stops at the first failure, so files written
    // before it stay on disk.
    return WriteBmp24(RenderToolbarStrip(Look::Normal), dir + "/136.bmp") &&
           WriteBmp24(RenderToolbarStrip(Look::Hot), dir + "/137.bmp") &&
           WriteBmp24(RenderToolbarStrip(Look::Disabled), dir + "/138.bmp") &&
           WriteBmp4(RenderToolbarStrip(Look::Vga), dir + "/128.bmp");
}

bool WriteIcons(const QString& dir) {
    for (int id : IconIds()) {
        // All sizes of one id are collected first, because they go into a single .ico file.
        QList<QImage> images;
        for (int size : IconSizes()) images << RenderIcon(id, size);
        if (!WriteIco(images, dir + QString("/%1.ico").arg(id))) return false;
    }
    return true;
}

bool WritePreview(const QString& outDir, const QString& png) {
    constexpr int kZoom = 4;
    const int stripIds[] = {136, 137, 138, 128};
    // A strip is 240 x 24, so at zoom 4 it takes 960 x 96 pixels; the 16 adds a margin of 8 on
    // both sides, 976 in all.
    const int width = 240 * kZoom + 16;
    // Four strip rows of 96 + 8 give 416, each icon row adds 104, and 16 is left for the margins.
    // The row steps below must match these sums.
    const int height = 4 * (24 * kZoom + 8) + IconIds().size() * (96 + 8) + 16;
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(QColor(255, 255, 255));
    QPainter p(&sheet);
    int y = 8;
    for (int id : stripIds) {
        QImage strip(outDir + QString("/bmp/%1.bmp").arg(id));
        if (strip.isNull()) return false;
        p.drawImage(QRect(8, y, 240 * kZoom, 24 * kZoom), strip);
        y += 24 * kZoom + 8;
    }
    for (int id : IconIds()) {
        QImageReader reader(outDir + QString("/ico/%1.ico").arg(id));
        int x = 8;
        // The reader starts on the first image of the file, so it is read before any jump; the
        // loop ends when there is no further image.
        do {
            const QImage icon = reader.read();
            if (icon.isNull()) return false;
            // Each size enlarged to 96 pixels, on the strip grey and on white.
            for (QColor bg : {QColor(192, 192, 192), QColor(255, 255, 255)}) {
                const QRect r(x, y, 96, 96);
                p.fillRect(r, bg);
                p.drawImage(r, icon);
                // Each size uses two tiles of 104 pixels, so four sizes end at 832 of the 976; a
                // fifth would run past the right edge.
                x += r.width() + 8;
            }
        } while (reader.jumpToNextImage());
        y += 96 + 8;
    }
    // Painting is ended before the sheet is saved, so the painter no longer holds the image.
    p.end();
    return sheet.save(png);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && QString(argv[2]) == "--preview")) {
        std::fprintf(stderr, "usage: %s OUTDIR [--preview PNG]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the folder is already there, so a second run into the same OUTDIR
    // works.
    if (!QDir().mkpath(out + "/bmp") || !QDir().mkpath(out + "/ico")) {
        std::fprintf(stderr, "%s: cannot create the folders under %s\n", argv[0], argv[1]);
        return 1;
    }
    if (!WriteStrips(out + "/bmp") || !WriteIcons(out + "/ico")) {
        std::fprintf(stderr, "%s: cannot write the artwork under %s\n", argv[0], argv[1]);
        return 1;
    }
    // This must come last, since the preview reads the files that the two writers have just made.
    if (argc == 4 && !WritePreview(out, QString::fromLocal8Bit(argv[3]))) {
        std::fprintf(stderr, "%s: cannot write the preview %s\n", argv[0], argv[3]);
        return 1;
    }
    return 0;
}
