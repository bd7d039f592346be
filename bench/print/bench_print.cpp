// Printing benchmark: a report of 2 readers, 10,000 command records of 1 to
// 300 bytes and 10,000 history entries, printed by the started manager
// (offscreen) through the command list view's print job into PDF files.
//
// Measures the page plan, one page printed alone (a page range of one page,
// minus the plan) against Qt writing the same page alone as a one-page PDF,
// the two alternating round by round, and the whole PDF, against Qt writing
// the same pages as plain vector text (QPainter::drawText on a PDF QPrinter)
// in the same run.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QPainter>
#include <QPrinter>

#include <framework/print.h>

#include "bench_common.h"
#include "zelvsc_test/TempDir.h"
#include "support/ManagerWindow.h"
#include "ui/CPrintUtility.h"
#include "ui/PrintItem.h"

// Fills a running manager's document with generated records, then times the view's own printing
// against plain Qt code that draws from the same plan. The print plan ties the parts together:
// main builds it through the view, PlainVectorText walks its blocks page by page, and the last
// page number picks the page to print. The lambdas in main share the timing vectors and the last
// page number, so their order counts: a plan must be built before a page is timed, and built again
// after a print job before the plan's items are read. Medians of the timings are compared with the
// targets and give the exit code.
struct DocTestAccess {
    static HistoryList& History(CZelVirtualSmartCardDoc& doc) { return doc.m_history; }
    static CommandList& Commands(CZelVirtualSmartCardDoc& doc) { return doc.m_commands; }
};

namespace {

// Reaches the view's plan builder and its result.
struct PlanAccess : CCmdListView {
    // The member pointer is named through the derived struct, which is what grants access to a
    // protected member, yet it has the base class's type. It can therefore be applied to a plain
    // CCmdListView, and no PlanAccess object is ever made.
    static void Build(CCmdListView* view, CDC* dc, int top0, int bottom) {
        (view->*(&PlanAccess::BuildPrintPlan))(dc, top0, bottom);
    }
    static int LastPage(CCmdListView* view) { return view->*(&PlanAccess::m_nLastPage); }
    // Returns a reference to the view's own list, not a snapshot, so it shows whatever the latest
    // plan left there. Callers build the plan again after a print job before they read it.
    static const PrintItemList& Items(CCmdListView* view) { return view->*(&PlanAccess::m_printItems); }
};

// Takes a copy, so sorting leaves the caller's vector in time order; main relies on that when it
// reads back() as the latest measurement. With an even count the upper middle value is returned:
// 1, 2, 3, 4 gives 3. An empty vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Gives the paintable area of a default PDF page in units of 1/96 inch, with the origin moved to
// 0, 0. The plan and PlainVectorText both take their page size from it, so the two sides break
// pages at the same height.
QRect PrintableUnits() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QRect px = printer.pageLayout().paintRectPixels(printer.resolution());
    // Multiplying before dividing keeps the precision in integers, and the result is rounded down:
    // 2450 pixels at 1200 per inch give 196 units.
    return QRect(0, 0, px.width() * 96 / printer.resolution(), px.height() * 96 / printer.resolution());
}

// The same pages written directly: every text of every block, at its place,
// in the same fonts, one drawText per text (per digit in the dump), and the
// same rules.
// The phases of one such job, in ms: the printer and the painter set up
// (QPrinter, PDF output, QPainter::begin), the drawing, and QPainter::end
// (the page's content stream compressed, the font subsets embedded, the file
// written).
struct PlainTimes {
    double setUp = 0, drawing = 0, end = 0;
    double Total() const { return setUp + drawing + end; }
};

// Draws pages firstPage to lastPage of the plan and returns the time of each phase. The plan must
// be sorted by page, because its blocks are walked once, forwards, and it must have been built
// from this document as it stands, because each index is looked up and dereferenced directly.
PlainTimes PlainVectorText(CZelVirtualSmartCardDoc& doc, const PrintItemList& plan, int lastPage,
                           const std::string& path, const QRect& area, int firstPage = 1) {
    PlainTimes times;
    QElapsedTimer timer;
    timer.start();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path));
    // Constructing the painter on the printer begins the job, so the output format and file name
    // have to be set before this line.
    QPainter p(&printer);
    times.setUp = timer.nsecsElapsed() / 1e6;
    timer.restart();
    // Lets the plan's 1/96 inch coordinates be used unchanged below: at 1200 dots per inch the
    // scale is 12.5.
    const double scale = printer.resolution() / 96.0;
    p.scale(scale, scale);
    QFont text(QStringLiteral("Liberation Sans"));
    text.setPixelSize(13);
    QFont italic(text);
    italic.setItalic(true);
    QFont small(text);
    small.setPixelSize(11);
    const int width = area.width();
    const int height = area.height();
    auto put = [&](const QFont& f, int x, int y, const QString& s) {
        // drawText takes the baseline of the text while the callers pass the top of the line, so
        // 12 units are added here.
        p.setFont(f);
        p.drawText(QPoint(x, y + 12), s);
    };
    // Index of the next block to draw, kept across pages. Blocks before firstPage are skipped, so
    // a job for one middle page draws that page's blocks alone.
    std::size_t at = 0;
    while (at < plan.size() && plan[at].nPage < firstPage) ++at;
    for (int page = firstPage; page <= lastPage; ++page) {
        // The painter already stands on a first page when it begins; a break before firstPage
        // would put an empty page in front.
        if (page > firstPage) printer.newPage();
        put(italic, 10, 10, QStringLiteral("ZelVirtualSmartCard"));
        put(italic, width - 110, 10, QStringLiteral("www.zelnora.com"));
        p.drawLine(10, 24, width, 24);
        put(small, 10, height - 12, QStringLiteral("Page: %1").arg(page));
        // Stops at the first block of another page and leaves it for the next turn of the page
        // loop.
        for (; at < plan.size() && plan[at].nPage == page; ++at) {
            const PrintItem& item = plan[at];
            int y = item.nTop;
            if (item.nKind == PrintKindReader) {
                const ReaderInfo* r = doc.GetReaders().GetReader(item.nIndex);
                put(text, 10, y, QStringLiteral("Reader name: ") + QString::fromStdU16String(r->name));
                p.drawLine(10, y + 15, 200, y + 15);
                const std::u16string values[] = {r->vendor, r->product, r->service, r->regPath};
                const char* labels[] = {"Vendor:", "Manufacture:", "Service:", "Reg. Path:"};
                for (int i = 0; i < 4; ++i) {
                    put(text, 10, y + 16 + 14 * i, QString::fromLatin1(labels[i]));
                    put(text, 110, y + 16 + 14 * i, QString::fromStdU16String(values[i]));
                }
            } else if (item.nKind == PrintKindCommand) {
                const CommandRecord* c = doc.GetCommand(item.nIndex);
                // Padded with zeros to eight decimal digits, so 42 is drawn as 00000042.
                put(text, 10, y, QStringLiteral("Item: %1").arg(c->cmdId, 8, 10, QLatin1Char('0')));
                p.drawLine(10, y + 15, 120, y + 15);
                // QString copies the UTF-8 bytes here, so nothing points into the temporary
                // strings afterwards.
                const QString values[] = {CPrintUtility::GetTypeText(c).ToUtf8().c_str(),
                                          QString::fromStdU16String(c->description),
                                          CPrintUtility::GetStatusText(c).ToUtf8().c_str(),
                                          QStringLiteral("%1").arg(c->dataSize(), 8, 10, QLatin1Char('0'))};
                const char* labels[] = {"Item type:", "Description:", "Status:", "Data out size:"};
                for (int i = 0; i < 4; ++i) {
                    put(text, 10, y + 16 + 14 * i, QString::fromLatin1(labels[i]));
                    put(text, 110, y + 16 + 14 * i, values[i]);
                }
                put(text, 10, y + 82, QStringLiteral("Data out buffer:"));
                p.drawLine(10, y + 97, 110, y + 97);
                static const char digits[] = "0123456789ABCDEF";
                // One row for each 32 bytes, the last one possibly short: 40 bytes give a row of
                // 32 and a row of 8. A record without data gets the heading and no rows.
                for (std::uint32_t n = 0; n * 32 < c->dataSize(); ++n) {
                    const int ly = y + 98 + 14 * (n + 1);
                    // The label is the offset of the row's first byte. toUpper also changes the
                    // prefix, so the second row reads 0X00000020:.
                    put(text, 10, ly, QStringLiteral("0x%1:").arg(n * 32, 8, 16, QLatin1Char('0')).toUpper());
                    for (std::uint32_t b = n * 32; b < std::min(c->dataSize(), n * 32 + 32); ++b) {
                        // Bytes stand 18 units apart and the second digit 7 units after the first:
                        // byte 0 is drawn at 100 and 107, byte 31 at 658 and 665.
                        const int x = 100 + 18 * int(b - n * 32);
                        // The high four bits come first, then the low four, so 0x3F is drawn as 3
                        // and F.
                        put(text, x, ly, QString(QLatin1Char(digits[c->data[b] >> 4])));
                        put(text, x + 7, ly, QString(QLatin1Char(digits[c->data[b] & 15])));
                    }
                }
            } else {
                const HistoryEntry* e = doc.GetHistoryEntry(item.nIndex);
                // The heading belongs to the block of entry 0, so only that entry's own line moves
                // down by 16. y is a local copy, and the plan's item keeps its position.
                if (item.nIndex == 0) {
                    put(text, 10, y, QStringLiteral("History"));
                    p.drawLine(10, y + 15, 60, y + 15);
                    y += 16;
                }
                // The numbers are not padded: one second and five milliseconds is drawn as
                // 0:0:1.5.
                put(text, 10, y,
                    QStringLiteral("Time: %1:%2:%3.%4")
                        .arg(e->time.wHour)
                        .arg(e->time.wMinute)
                        .arg(e->time.wSecond)
                        .arg(e->time.wMilliseconds));
                put(text, 130, y, QString::fromStdU16String(e->text));
            }
        }
    }
    times.drawing = timer.nsecsElapsed() / 1e6;
    timer.restart();
    // Ended by hand so that writing the file falls inside the measured time; left to the
    // destructor, it would happen after the times were taken.
    p.end();
    times.end = timer.nsecsElapsed() / 1e6;
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 10000;
    // Zero is allowed and skips the whole-PDF comparison.
    const int runs = argc > 3 ? std::max(0, std::atoi(argv[3])) : 3;
    // At least one round is needed, because the report dereferences the smallest and largest
    // ratio.
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 21;

    // Has to come before the QApplication is constructed, which is when Qt chooses its platform
    // plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zelvsc-benchprint.");
    if (!made) return 2;
    const std::string dir = *made;
    zelvsc::test::UsePrivateStateRoot(dir);

    QApplication app(argc, argv);
    BenchFonts();

    // 0 when the targets are met, 1 when one is missed, 2 when a print job fails. The block below
    // ends the window's life before the temporary directory is removed.
    int status = 0;
    {
        zelvsc::test::Substitutes substitutes({{u"Zelnora Virtual Card Reader 0", u"Zelnora", u"Virtual Card Reader V1",
                                                u"ROOT\\SMARTCARDREADER\\0000", u"zelvsc"},
                                               {u"Zelnora Virtual Card Reader 1", u"Zelnora", u"Virtual Card Reader V1",
                                                u"ROOT\\SMARTCARDREADER\\0001", u"zelvsc"}});
        zelvsc::test::ManagerWindow window;
        CZelVirtualSmartCardDoc* doc = window.Doc();
        CCmdListView* view = window.List();
        if (!window.Started() || !doc || !view) {
            std::fprintf(stderr, "bench_print: the manager did not start\n");
            return 2;
        }
        // The fixed seed yields the same sizes and bytes in each run, so timings of separate runs
        // compare the same report.
        std::mt19937 random(7);
        for (int i = 0; i < records; ++i) {
            auto r = std::make_unique<CommandRecord>();
            r->cmdId = static_cast<std::uint32_t>(i + 1);
            r->readerIndex = i % 3 - 1;
            r->status = static_cast<std::uint32_t>(i % 3);
            r->description = u"APDU for the bench";
            // Gives 1 to 300 bytes, never an empty record.
            r->data.resize(1 + random() % 300);
            for (auto& b : r->data) b = static_cast<std::uint8_t>(random());
            DocTestAccess::Commands(*doc).push_back(std::move(r));
        }
        // Entries already in the list would add to the count and to the pages.
        DocTestAccess::History(*doc).clear();
        for (int i = 0; i < entries; ++i) {
            auto e = std::make_unique<HistoryEntry>();
            // i is treated as a time in milliseconds: entry 61005 gets 0 hours, 1 minute, 1 second
            // and 5 milliseconds.
            e->time.wHour = static_cast<WORD>(i / 3600000 % 24);
            e->time.wMinute = static_cast<WORD>(i / 60000 % 60);
            e->time.wSecond = static_cast<WORD>(i / 1000 % 60);
            e->time.wMilliseconds = static_cast<WORD>(i % 1000);
            e->text = u"Command processed, reader 0";
            DocTestAccess::History(*doc).push_back(std::move(e));
        }

        const QRect area = PrintableUnits();
        std::vector<double> plan, whole, plain;
        int lastPage = 0;
        // Builds the plan, adds its time to the plan vector and refreshes lastPage. The vector is
        // not cleared, so every build in the run counts towards the plan's median, and back() is
        // the latest one.
        auto buildPlan = [&] {
            CDC dc;
            QElapsedTimer t;
            t.start();
            // The bottom passed is 14 units above the end of the area, which leaves room for the
            // page number drawn at height - 12.
            PlanAccess::Build(view, &dc, 50, area.height() - 14);
            plan.push_back(t.nsecsElapsed() / 1e6);
            lastPage = PlanAccess::LastPage(view);
        };
        // Sets lastPage for the first time; the page lambdas below read it by reference.
        buildPlan();
        // The plan's floor: one pass over the same lists reading what the
        // plan reads (each block's height) into a plain array of the same
        // 16-byte records, with no pages placed.
        std::vector<double> floorPlan;
        auto plainPass = [&] {
            QElapsedTimer t;
            t.start();
            CPrintUtility util;
            std::vector<PrintItem> items;
            // Reserving up front keeps reallocation out of the timed pass; the extra 2 are for the
            // readers.
            items.reserve(doc->GetCommands().size() + doc->GetHistory().size() + 2);
            for (UINT i = 0; doc->GetReaders().GetReader(i); ++i)
                items.push_back(PrintItem{PrintKindReader, 1, int(i), 92});
            for (std::size_t i = 0; i < doc->GetCommands().size(); ++i)
                items.push_back(
                    PrintItem{PrintKindCommand, 1, int(i), util.GetCommandHeight(nullptr, doc->GetCommand(i))});
            for (std::size_t i = 0; i < doc->GetHistory().size(); ++i)
                items.push_back(PrintItem{PrintKindHistory, 1, int(i), util.GetHistoryHeight(nullptr, int(i))});
            floorPlan.push_back(t.nsecsElapsed() / 1e6);
        };
        for (int i = 0; i < 5; ++i) {
            plainPass();
            buildPlan();
        }

        // One page from the middle of the report: the view's print job of
        // that page alone against Qt writing the same page alone, one after
        // the other in each round, the order changing from round to round.
        // The job builds the plan over every block, so the plan's time of
        // the same round is taken off (it has its own target).
        std::vector<double> page, plainPage, ratio, setUp, drawing, end;
        const std::string one = dir + "/one.pdf";
        // Times the view's job for the middle page and takes off the latest plan time: a job of 50
        // ms after a plan of 20 ms counts as 30 ms. A plan must therefore have been built earlier
        // in the same round. A failed job sets status 2 and the run goes on.
        auto ourPage = [&] {
            QElapsedTimer t;
            t.start();
            const bool ok = AfxPrintViewToPdf(view, CString::FromUtf8(one), UINT(lastPage / 2), UINT(lastPage / 2));
            page.push_back(t.nsecsElapsed() / 1e6 - plan.back());
            if (!ok) status = 2;
        };
        // Reads the view's current plan items, so no print job may come between the last buildPlan
        // and this call.
        auto qtPage = [&] {
            const PlainTimes times = PlainVectorText(*doc, PlanAccess::Items(view), lastPage / 2,
                                                     dir + "/plain-one.pdf", area, lastPage / 2);
            plainPage.push_back(times.Total());
            setUp.push_back(times.setUp);
            drawing.push_back(times.drawing);
            end.push_back(times.end);
        };
        // A first round unmeasured: fonts, glyph caches and the PDF engine
        // are loaded once per process, which neither side should carry.
        ourPage();
        buildPlan();
        qtPage();
        page.clear();
        plainPage.clear();
        setUp.clear();
        drawing.clear();
        end.clear();
        for (int round = 0; round < rounds; ++round) {
            buildPlan();
            if (round % 2 == 0) {
                ourPage();
                // The print job just ran on the view, so the plan is built anew before qtPage
                // reads its items.
                buildPlan();
                qtPage();
            } else {
                qtPage();
                ourPage();
                buildPlan();
            }
            // Both times come from the same round, so a slow spell of the machine weighs on both
            // sides and the ratio moves less than either time.
            ratio.push_back(page.back() / plainPage.back());
        }

        for (int run = 0; run < runs; ++run) {
            const std::string all = dir + "/all.pdf";
            QElapsedTimer t;
            t.start();
            const bool ok = AfxPrintViewToPdf(view, CString::FromUtf8(all));
            // The job's own plan time stays in this figure, unlike the one-page figure.
            whole.push_back(t.nsecsElapsed() / 1e6);
            if (!ok) status = 2;
            // Gives PlainVectorText a fresh plan and runs after the job's time was taken, so it
            // does not add to it.
            buildPlan();
            plain.push_back(PlainVectorText(*doc, PlanAccess::Items(view), lastPage, dir + "/plain.pdf", area).Total());
            std::printf("run %d: whole PDF %.0f ms (%.1f MB), plain text %.0f ms (%.1f MB)\n", run + 1, whole.back(),
                        std::filesystem::file_size(all) / 1e6, plain.back(),
                        std::filesystem::file_size(dir + "/plain.pdf") / 1e6);
        }
        const double mPlan = Median(plan), mPage = Median(page), mRatio = Median(ratio);
        // The lower limit of 0.001 ms keeps the division defined when the plain pass is too short
        // to measure, as with empty lists.
        const double mFloorPlan = Median(floorPlan), planRatio = mPlan / std::max(mFloorPlan, 1e-3);
        std::printf("%d records, %d history entries, %d pages\n", records, entries, lastPage);
        std::printf(
            "plan        %8.2f ms   one plain pass over the same lists %.2f ms; ratio %.2f, target <= 1.5   %s\n",
            mPlan, mFloorPlan, planRatio, planRatio <= 1.5 ? "ok" : "MISSED");
        std::printf(
            "one page    %8.2f ms   Qt alone, same page %.2f ms; ratio %.2f (median of %d rounds, "
            "%.2f to %.2f), target <= 1.2   %s\n",
            mPage, Median(plainPage), mRatio, rounds, *std::min_element(ratio.begin(), ratio.end()),
            *std::max_element(ratio.begin(), ratio.end()), mRatio <= 1.2 ? "ok" : "MISSED");
        std::printf(
            "  Qt alone: printer and painter set up %.2f ms, drawing %.2f ms, end (page stream, fonts, "
            "file) %.2f ms\n",
            Median(setUp), Median(drawing), Median(end));
        // Starts true so that a run without the whole-PDF part is not counted as a missed target.
        bool wholeOk = true;
        if (runs > 0) {
            const double mWhole = Median(whole), mPlain = Median(plain);
            wholeOk = mWhole <= 1.5 * mPlain;
            std::printf("whole PDF   %8.0f ms   plain text %.0f ms, ratio %.2f, target <= 1.5   %s\n", mWhole, mPlain,
                        mWhole / mPlain, wholeOk ? "ok" : "MISSED");
        } else {
            std::printf("whole PDF   not measured (runs 0)\n");
        }
        // A status of 2 from a failed print job is kept, since timings of failed jobs say nothing
        // about the targets.
        if (status == 0 && (planRatio > 1.5 || mRatio > 1.2 || !wholeOk)) status = 1;
    }
    // BENCH_PRINT_KEEP=1 keeps the PDF files to look at.
    if (const char* keep = std::getenv("BENCH_PRINT_KEEP"); keep && *keep == '1') {
        std::printf("files kept in %s\n", dir.c_str());
    } else {
        // With an error code the removal reports failure instead of throwing, so leftover files do
        // not change the exit code.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return status;
}
