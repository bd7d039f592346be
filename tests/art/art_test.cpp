// The artwork as the program sees it: read back from the linked resources.

#include <resart/ArtPaths.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Opaque: the alpha byte is FF, as in pixels read from a bitmap without alpha, so whole QRgb
// values can be compared.
constexpr QRgb kBackground = 0xFFC0C0C0u;

// A path that cannot be opened gives an empty array, which is why callers assert the size before
// reading any header field.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

struct DibHeader {
    qint32 width, height;
    quint16 bits;
    quint32 compression;
};

// Offsets count from the start of the file: 14 bytes of file header, then the info header, so the
// width at 4 in the latter is at 18. The last field ends at byte 34, and the caller must have
// checked that the file is at least that long.
DibHeader ReadDibHeader(const QByteArray& file) {
    const auto* d = reinterpret_cast<const uchar*>(file.constData());
    return {qFromLittleEndian<qint32>(d + 18), qFromLittleEndian<qint32>(d + 22), qFromLittleEndian<quint16>(d + 28),
            qFromLittleEndian<quint32>(d + 30)};
}

// Image i covers columns i * 24 to i * 24 + 23; the last, 9, covers 216 to 239.
QImage Cell(const QImage& strip, int i) { return strip.copy(i * 24, 0, 24, 24); }

class StripTest : public ::testing::TestWithParam<int> {};

// The raw header is checked as well as the decoded image, because QImage also loads other depths
// and would hide a wrong one.
TEST_P(StripTest, Is240By24At24BitsOnTheGreyBackground) {
    const QByteArray file = Bytes(zelvsc::art::BitmapPath(GetParam()));
    ASSERT_GE(file.size(), 54);
    ASSERT_EQ(file.left(2), "BM");
    const DibHeader h = ReadDibHeader(file);
    EXPECT_EQ(h.width, 240);
    EXPECT_EQ(std::abs(h.height), 24);
    EXPECT_EQ(h.bits, 24);
    // Zero means uncompressed, so the size follows from the dimensions: 240 pixels of 3 bytes make
    // 720, a multiple of four that needs no padding, and 54 + 17280 is 17334.
    EXPECT_EQ(h.compression, 0u);
    // Rows of exactly 720 bytes, nothing missing.
    EXPECT_EQ(file.size(), 54 + 720 * 24);

    const QImage strip(zelvsc::art::BitmapPath(GetParam()));
    ASSERT_EQ(strip.size(), QSize(240, 24));
    for (QPoint p : {QPoint(0, 0), QPoint(239, 0), QPoint(0, 23), QPoint(239, 23)})
        EXPECT_EQ(strip.pixel(p), kBackground) << p.x() << "," << p.y();
    for (int i = 0; i < 10; ++i) {
        const QImage cell = Cell(strip, i);
        EXPECT_EQ(cell.pixel(0, 0), kBackground) << "image " << i;
        int drawn = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                // Alpha is part of this value, so the test for black masks it off: opaque black is
                // 0xFF000000, not 0.
                const QRgb c = cell.pixel(x, y);
                drawn += c != kBackground;
                // Black is the mask colour of the image-list add.
                EXPECT_NE(c & 0xFFFFFF, 0u) << "image " << i << " at " << x << "," << y;
            }
        EXPECT_GT(drawn, 40) << "image " << i << " is (nearly) blank";
        // Starting below i compares each pair once, 45 pairs for ten images.
        for (int j = 0; j < i; ++j) EXPECT_NE(cell, Cell(strip, j)) << "images " << j << " and " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Strips, StripTest, ::testing::Values(136, 137, 138));

// Compared image by image: one that was the same in both strips would go unnoticed if whole strips
// were compared.
TEST(ArtStrips, HotDiffersFromNormalInEveryImageAndDisabledIsGrey) {
    const QImage normal(zelvsc::art::BitmapPath(136)), hot(zelvsc::art::BitmapPath(137)),
        disabled(zelvsc::art::BitmapPath(138));
    ASSERT_FALSE(normal.isNull() || hot.isNull() || disabled.isNull());
    for (int i = 0; i < 10; ++i) EXPECT_NE(Cell(normal, i), Cell(hot, i)) << "image " << i;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 240; ++x) {
            const QRgb c = disabled.pixel(x, y);
            // ASSERT stops at the first coloured pixel instead of reporting up to 5760 of them.
            ASSERT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << x << "," << y;
        }
}

TEST(ArtStrips, ToolbarResourceStripIsSixteenColours) {
    const QByteArray file = Bytes(zelvsc::art::BitmapPath(128));
    // At 4 bits a pixel a table of 16 colours, 4 bytes each, follows the 54 bytes of headers.
    ASSERT_GE(file.size(), 54 + 64);
    const DibHeader h = ReadDibHeader(file);
    EXPECT_EQ(h.bits, 4);
    EXPECT_EQ(h.width, 240);
    EXPECT_EQ(std::abs(h.height), 24);
    const QImage strip(zelvsc::art::BitmapPath(128));
    ASSERT_EQ(strip.size(), QSize(240, 24));
    EXPECT_EQ(strip.pixel(0, 0), kBackground);
    EXPECT_EQ(strip.pixel(239, 23), kBackground);
}

TEST(ArtIcons, EachLoadsAt16_32And48WithTransparency) {
    for (int id : zelvsc::art::IconIds()) {
        SCOPED_TRACE(id);
        QImageReader reader(zelvsc::art::IconPath(id));
        ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
        QList<int> sizes;
        // The reader starts on the first image, so it is read before the first jump.
        do {
            const QImage icon = reader.read();
            ASSERT_FALSE(icon.isNull()) << reader.errorString().toStdString();
            ASSERT_EQ(icon.width(), icon.height());
            sizes << icon.width();
            ASSERT_TRUE(icon.hasAlphaChannel());
            int clear = 0, opaque = 0;
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x) {
                    const int a = qAlpha(icon.pixel(x, y));
                    clear += a == 0;
                    opaque += a == 255;
                }
            // A picture on a transparent ground, not a filled square or nothing.
            EXPECT_GT(clear, 0) << "size " << icon.width();
            // The bound is a tenth of the area in whole numbers: 25 of 256 pixels at size 16, 230
            // of 2304 at size 48.
            EXPECT_GT(opaque, icon.width() * icon.height() / 10) << "size " << icon.width();
        } while (reader.jumpToNextImage());
        // Compares order and count too, so a repeated or additional size fails.
        EXPECT_EQ(sizes, QList<int>({16, 32, 48}));
    }
}

TEST(ArtIcons, IconsDifferFromEachOther) {
    QList<QImage> seen;
    for (int id : zelvsc::art::IconIds()) {
        const QImage icon(zelvsc::art::IconPath(id));
        ASSERT_FALSE(icon.isNull()) << id;
        for (const QImage& other : seen) EXPECT_NE(icon, other) << id;
        seen << icon;
    }
}

}  // namespace
