// zel_ico_to_png ICO OUTDIR NAME: writes every image of the icon file ICO as
// OUTDIR/<w>x<h>/apps/NAME.png, the layout of the hicolor icon theme. Used at
// build time to hand the application icon to the desktop; exit 1 when the icon
// cannot be read or a picture cannot be written.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zel_ico_to_png ICO OUTDIR NAME\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QImageReader reader(QString::fromLocal8Bit(argv[1]), "ico");
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    int written = 0;
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToNextImage()) break;
        QImage image = reader.read();
        if (image.isNull()) {
            std::fprintf(stderr, "zel_ico_to_png: %s: %s\n", argv[1], qPrintable(reader.errorString()));
            return 1;
        }
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QString size = QString("%1x%2").arg(image.width()).arg(image.height());
        const QString folder = outDir + "/" + size + "/apps";
        if (!QDir().mkpath(folder) || !image.save(folder + "/" + name + ".png", "PNG")) {
            std::fprintf(stderr, "zel_ico_to_png: cannot write %s/%s.png\n", qPrintable(folder), qPrintable(name));
            return 1;
        }
        ++written;
    }
    if (written == 0) {
        std::fprintf(stderr, "zel_ico_to_png: %s holds no image\n", argv[1]);
        return 1;
    }
    return 0;
}
