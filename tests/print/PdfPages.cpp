/*
 * Runs poppler's command-line tools on a printed PDF and turns their text output or image file
 * into values that tests can compare. Positions start as points from the paper's corner; they are
 * scaled to 96 units per inch and shifted by the printable origin, so words and page images share
 * one coordinate system. That origin comes from a newly made QPrinter, so it fits PDFs printed
 * with the same default page layout. A tool that fails shows up as missing output: -1, an empty
 * string or list, or a null image.
 */
#include "PdfPages.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <QPageLayout>
#include <QPrinter>

namespace zelvsc::test::print {

namespace {

// PDF points are 1/72 inch and page units 1/96 inch: 72 points become 96 units.
constexpr double kUnitsPerPoint = 96.0 / 72.0;

// Returns what the command wrote to standard output, and an empty string when it could not be
// started. The exit status is dropped, so callers judge by the output. pclose waits for the
// command to end, so a file it writes is complete on return.
std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The ampersand entity comes last: "&amp;lt;" must become the text "&lt;", and replacing it first
// would turn that into "<".
std::string Unescaped(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (std::size_t pos; (pos = s.find(from)) != std::string::npos;) s.replace(pos, std::strlen(from), to);
    return s;
}

}  // namespace

QPointF PrintableOrigin() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QRectF paint = printer.pageLayout().paintRect(QPageLayout::Point);
    return paint.topLeft() * kUnitsPerPoint;
}

QRectF PrintableArea() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QRect pixels = printer.pageLayout().paintRectPixels(printer.resolution());
    // Device pixels divided by the resolution are inches: 2400 pixels at 1200 dpi are 2 inches, or
    // 192 units. The corner is 0,0 because positions are already relative to the origin.
    return QRectF(0, 0, pixels.width() * 96.0 / printer.resolution(), pixels.height() * 96.0 / printer.resolution());
}

int PdfPageCount(const std::string& pdf) {
    std::string info = Run("pdfinfo " + Quoted(pdf) + " 2>/dev/null");
    std::smatch m;
    if (!std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) return -1;
    return std::stoi(m[1]);
}

std::string PdfPageSize(const std::string& pdf) {
    const std::string info = Run("pdfinfo " + Quoted(pdf) + " 2>/dev/null");
    std::size_t at = info.find("Page size:");
    if (at == std::string::npos) return {};
    double w = 0, h = 0;
    if (std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h) != 2) return {};
    // Adding 0.5 before the cut rounds to the nearest point: 419.53 becomes 420.03 and then 420.
    return std::to_string(static_cast<int>(w + 0.5)) + " x " + std::to_string(static_cast<int>(h + 0.5));
}

std::vector<Word> PdfWords(const std::string& pdf, int page) {
    std::string n = std::to_string(page);
    std::string html = Run("pdftotext -bbox -f " + n + " -l " + n + " " + Quoted(pdf) + " - 2>/dev/null");
    const QPointF origin = PrintableOrigin();
    std::vector<Word> words;
    // Static, so the pattern is compiled once. The text group can stop at "<" because that
    // character is escaped inside a word.
    static const std::regex word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        words.push_back(Word{Unescaped(m[5]), std::stod(m[1]) * kUnitsPerPoint - origin.x(),
                             std::stod(m[2]) * kUnitsPerPoint - origin.y(),
                             std::stod(m[3]) * kUnitsPerPoint - origin.x(),
                             std::stod(m[4]) * kUnitsPerPoint - origin.y()});
    }
    return words;
}

QImage PdfPageImage(const std::string& pdf, int page, const std::string& scratchDir) {
    const std::string n = std::to_string(page);
    const std::string prefix = scratchDir + "/page" + n;
    // At 96 dpi one pixel is one page unit. Without anti-aliasing, edges stay sharp for
    // DarkRunFrom, and -singlefile keeps the page number out of the file name, so the name read
    // below is the prefix plus ".png".
    Run("pdftoppm -r 96 -png -aa no -aaVector no -singlefile -f " + n + " -l " + n + " " + Quoted(pdf) + " " +
        Quoted(prefix));
    QImage paper(QString::fromStdString(prefix + ".png"));
    if (paper.isNull()) return paper;
    const QPointF origin = PrintableOrigin();
    // Cuts off the left and top margins only; the right and bottom margins stay in the image.
    return paper.copy(qRound(origin.x()), qRound(origin.y()), paper.width() - qRound(origin.x()),
                      paper.height() - qRound(origin.y()));
}

// The result includes w itself when it is one of words.
std::vector<Word> LineOf(const std::vector<Word>& words, const Word& w) {
    std::vector<Word> line;
    for (const Word& other : words)
        if (std::abs(other.yMin - w.yMin) < 1.0) line.push_back(other);
    std::sort(line.begin(), line.end(), [](const Word& a, const Word& b) { return a.xMin < b.xMin; });
    return line;
}

// The pointer leads into words, so it is valid only while that vector lives unchanged. Passing a
// later from finds a repeated text.
const Word* Find(const std::vector<Word>& words, const std::string& text, std::size_t from) {
    for (std::size_t i = from; i < words.size(); ++i)
        if (words[i].text == text) return &words[i];
    return nullptr;
}

std::string Joined(const std::vector<Word>& words) {
    std::string s;
    for (const Word& w : words) s += (s.empty() ? "" : " ") + w.text;
    return s;
}

int DarkRunFrom(const QImage& image, int x, int y) {
    int n = 0;
    while (image.valid(x + n, y) && qGray(image.pixel(x + n, y)) < 128) ++n;
    return n;
}

}  // namespace zelvsc::test::print
