#pragma once
// Reading a printed PDF back with poppler's tools: the page count, the words
// of a page with their boxes in page units, and a page rendered at 96 dpi
// (one pixel per page unit), all relative to the printable area's corner.

#include <string>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QRectF>

#include "zelvsc_test/TempDir.h"

namespace zelvsc::test::print {

struct Word {
    std::string text;
    double xMin, yMin, xMax, yMax;  // page units
};

// A temporary folder, removed with everything in it.
struct TempDir : zelvsc::test::TempDir {
    TempDir() : zelvsc::test::TempDir("zelvsc-print.") {}
};

// Where the printable area starts on the paper, in page units, for the
// printer settings a fresh job uses, and the size of that area.
QPointF PrintableOrigin();
QRectF PrintableArea();

int PdfPageCount(const std::string& pdf);
// The first page's size in whole points, "595 x 420" for pdfinfo's
// "Page size: 595.28 x 419.53"; empty when pdfinfo gives none.
std::string PdfPageSize(const std::string& pdf);
std::vector<Word> PdfWords(const std::string& pdf, int page);
QImage PdfPageImage(const std::string& pdf, int page, const std::string& scratchDir);

// Words on the same text line as w (their tops within one unit), left to right.
std::vector<Word> LineOf(const std::vector<Word>& words, const Word& w);
// The first word with that text, or null.
const Word* Find(const std::vector<Word>& words, const std::string& text, std::size_t from = 0);
std::string Joined(const std::vector<Word>& words);

// Length of the run of dark pixels in row y that starts at x (0 when x is light).
int DarkRunFrom(const QImage& image, int x, int y);

}  // namespace zelvsc::test::print
