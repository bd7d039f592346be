// The printed report, through the command list view's print job into a real
// PDF file, read back with poppler: pages, texts with their positions, rules.

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <framework/preview.h>
#include <framework/print.h>

#include "PdfPages.h"
#include "res/resource.h"
#include "support/ManagerWindow.h"
#include "ui/CPrintUtility.h"
#include "ui/PrintItem.h"

// The document's protected lists, for building the report's contents.
struct DocTestAccess {
    static HistoryList& History(CZelVirtualSmartCardDoc& doc) { return doc.m_history; }
    static CommandList& Commands(CZelVirtualSmartCardDoc& doc) { return doc.m_commands; }
};

namespace {

using namespace zelvsc::test::print;
using zelvsc::test::FakeReader;
using zelvsc::test::ManagerWindow;
using zelvsc::test::Substitutes;

const FakeReader kReader{u"Zelnora Virtual Card Reader 0", u"Zelnora", u"Virtual Card Reader V1",
                         u"ROOT\\SMARTCARDREADER\\0000", u""};

class Report : public ::testing::Test {
protected:
    explicit Report(std::vector<FakeReader> readers = {}) : substitutes(std::move(readers)) {}

    CommandRecord* AddRecord(std::uint32_t id, std::size_t bytes, std::int32_t reader = -1,
                             std::uint32_t type = TypeDataOut, std::uint32_t status = StatusLoaded) {
        auto r = std::make_unique<CommandRecord>();
        r->cmdId = id;
        r->readerIndex = reader;
        r->dataType = type;
        r->status = status;
        r->description = u"record " + std::u16string(1, char16_t(u'a' + id % 26));
        for (std::size_t i = 0; i < bytes; ++i) r->data.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        auto& list = DocTestAccess::Commands(*window.Doc());
        list.push_back(std::move(r));
        return list.back().get();
    }
    void AddHistory(int n) {
        for (int i = 0; i < n; ++i) {
            auto e = std::make_unique<HistoryEntry>();
            e->time.wHour = 13;
            e->time.wMinute = 4;
            e->time.wSecond = 5;
            e->time.wMilliseconds = static_cast<WORD>(i % 1000);
            e->text = u"entry " + std::u16string(1, char16_t(u'A' + i % 26));
            DocTestAccess::History(*window.Doc()).push_back(std::move(e));
        }
    }
    // Prints pages nFrom to nTo (0: open) of the report; the PDF's path.
    std::string Print(UINT nFrom = 0, UINT nTo = 0, const std::string& name = "report.pdf") {
        std::string path = dir.File(name);
        EXPECT_TRUE(AfxPrintViewToPdf(window.List(), CString::FromUtf8(path), nFrom, nTo));
        return path;
    }
    // The plan the report must follow, from the same heights and the
    // printable area of the job's printer.
    PrintItemList ExpectedPlan(int* lastPage) {
        const int top0 = 36 + 14;
        const int bottom = static_cast<int>(PrintableArea().height()) - 14;
        PrintItemList items;
        CPrintPlanner planner(items, top0, bottom);
        CPrintUtility util;
        CZelVirtualSmartCardDoc& doc = *window.Doc();
        for (UINT i = 0; doc.GetReaders().GetReader(i); ++i) planner.Place(PrintKindReader, int(i), 92);
        for (std::size_t i = 0; doc.GetCommand(i); ++i)
            planner.Place(PrintKindCommand, int(i), util.GetCommandHeight(nullptr, doc.GetCommand(i)));
        for (std::size_t i = 0; doc.GetHistoryEntry(i); ++i) planner.Place(PrintKindHistory, int(i), i == 0 ? 30 : 14);
        *lastPage = planner.GetLastPage();
        return items;
    }

    Substitutes substitutes;
    ManagerWindow window;
    TempDir dir;
};

// The longest dark run from x in rows y - 1 to y + 1 (a 1-unit line may
// fall on either side of a pixel border).
int LongestRunNear(const QImage& image, int x, int y) {
    int best = 0;
    for (int row = y - 1; row <= y + 1; ++row) best = std::max(best, DarkRunFrom(image, x, row));
    return best;
}

class ReportWithReader : public Report {
protected:
    ReportWithReader() : Report({kReader}) {}
};

TEST_F(Report, StartedManagerPrintsOnePageWithHeaderHistoryAndPageNumber) {
    ASSERT_TRUE(window.Started());
    ASSERT_EQ(window.Doc()->GetHistory().size(), 1u);
    const std::string pdf = Print();
    ASSERT_EQ(PdfPageCount(pdf), 1);

    std::vector<Word> words = PdfWords(pdf, 1);
    const QRectF area = PrintableArea();
    const Word* title = Find(words, "ZelVirtualSmartCard");
    const Word* address = Find(words, "www.zelnora.com");
    const Word* history = Find(words, "History");
    const Word* page = Find(words, "Page:");
    ASSERT_TRUE(title && address && history && page);
    EXPECT_NEAR(title->xMin, 10, 1.5);
    // The address ends 10 units left of the right edge.
    EXPECT_NEAR(address->xMax, area.width() - 10, 1.5);
    EXPECT_EQ(Joined(LineOf(words, *page)), "Page: 1");
    EXPECT_NEAR(page->yMax, area.height(), 3);
    const Word* time = Find(words, "Time:");
    ASSERT_TRUE(time);
    EXPECT_GT(time->yMin, history->yMax - 1);

    // The header rule runs from x 10 to the right edge, below the title.
    QImage image = PdfPageImage(pdf, 1, dir.path());
    ASSERT_FALSE(image.isNull());
    EXPECT_NEAR(10 + LongestRunNear(image, 10, 24), area.width(), 2);
    // "History" is underlined exactly.
    EXPECT_NEAR(10 + LongestRunNear(image, 10, 50 + 14 + 1), history->xMax, 2);
}

std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = from; i < from + n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string WithoutBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The n-th word (from 0) with that text, or null.
const Word* Nth(const std::vector<Word>& words, const std::string& text, int n) {
    for (const Word& w : words)
        if (w.text == text && n-- == 0) return &w;
    return nullptr;
}

TEST_F(ReportWithReader, ReaderAndCommandBlocks) {
    AddRecord(5, 0, -1, 3, StatusLoaded);
    AddRecord(7, 300, 0, TypeEject, StatusProcessed);
    CommandRecord* dumped = AddRecord(9, 33, 0, TypeDataOut, StatusPending);
    const std::string pdf = Print();
    ASSERT_EQ(PdfPageCount(pdf), 1);
    std::vector<Word> words = PdfWords(pdf, 1);

    const Word* reader = Find(words, "Reader");
    ASSERT_TRUE(reader);
    EXPECT_NEAR(Nth(words, "Vendor:", 0)->yMin - reader->yMin, 14 + 2, 1);
    EXPECT_EQ(Joined(LineOf(words, *reader)), "Reader name: Zelnora Virtual Card Reader 0");
    EXPECT_EQ(Joined(LineOf(words, *Find(words, "Vendor:"))), "Vendor: Zelnora");
    EXPECT_EQ(Joined(LineOf(words, *Find(words, "Manufacture:"))), "Manufacture: Virtual Card Reader V1");
    EXPECT_EQ(Joined(LineOf(words, *Find(words, "Service:"))), "Service: ?");
    EXPECT_EQ(Joined(LineOf(words, *Find(words, "Path:"))), "Reg. Path: ROOT\\SMARTCARDREADER\\0000");

    // Blocks follow each other by their heights: reader 92, no data 106,
    // 300 bytes 272.
    const Word* item5 = Nth(words, "Item:", 0);
    const Word* item7 = Nth(words, "Item:", 1);
    const Word* item9 = Nth(words, "Item:", 2);
    ASSERT_TRUE(item5 && item7 && item9);
    const double top5 = item5->yMin;
    EXPECT_NEAR(item7->yMin - top5, 106, 1);
    EXPECT_NEAR(item9->yMin - item7->yMin, 272, 1);
    EXPECT_NEAR(top5 - reader->yMin, 92, 1);

    // A record never handed to a reader names none.
    EXPECT_EQ(Joined(LineOf(words, *item5)), "Item: 00000005");
    EXPECT_EQ(Joined(LineOf(words, *Nth(words, "type:", 0))), "Item type: Unknown");
    EXPECT_EQ(Joined(LineOf(words, *Nth(words, "Status:", 0))), "Status: Unknown");
    EXPECT_EQ(Joined(LineOf(words, *Nth(words, "size:", 0))), "Data out size: [Empty]");
    EXPECT_EQ(Joined(LineOf(words, *item7)), "Item: 00000007 Reader name: Zelnora Virtual Card Reader 0");
    EXPECT_EQ(Joined(LineOf(words, *Nth(words, "type:", 1))), "Item type: Eject");
    EXPECT_EQ(Joined(LineOf(words, *Nth(words, "Status:", 1))), "Status: Process");
    EXPECT_EQ(Joined(LineOf(words, *Nth(words, "size:", 1))), "Data out size: 00000300");
    EXPECT_EQ(Joined(LineOf(words, *Nth(words, "Status:", 2))), "Status: Not process");

    // 33 bytes: a full line of 32 and a line of one byte.
    const Word* second = Find(words, "0x00000020:", std::size_t(item9 - words.data()));
    ASSERT_TRUE(second);
    const Word* first = nullptr;
    for (const Word& w : words)
        if (w.text == "0x00000000:" && w.yMin > item9->yMin) first = &w;
    ASSERT_TRUE(first);
    EXPECT_EQ(WithoutBlanks(Joined(LineOf(words, *first))), "0x00000000:" + Hex(dumped->data, 0, 32));
    EXPECT_EQ(WithoutBlanks(Joined(LineOf(words, *second))), "0x00000020:" + Hex(dumped->data, 32, 1));
    EXPECT_NEAR(second->yMin - first->yMin, 14, 1);

    // Underlines: to the item text's width plus 20 without a reader (the
    // line ends where a reader's name would start), through the reader's
    // name with one.
    QImage image = PdfPageImage(pdf, 1, dir.path());
    ASSERT_FALSE(image.isNull());
    const int underline5 = static_cast<int>(std::lround(top5)) + 14 + 1;
    const double itemWidth = Nth(words, "00000005", 0)->xMax - item5->xMin;
    EXPECT_NEAR(10 + LongestRunNear(image, 10, underline5), itemWidth + 20, 2);
    const int underline7 = static_cast<int>(std::lround(item7->yMin)) + 14 + 1;
    const std::vector<Word> line7 = LineOf(words, *item7);
    EXPECT_NEAR(10 + LongestRunNear(image, 10, underline7), line7.back().xMax, 2);
}

// The report of many records and history lines follows the plan: one PDF
// page per planned page, each with its number and its first planned block;
// a range from page 2 prints the rest, planned from page 2's rectangle.
TEST_F(Report, PagesFollowThePlanAlsoFromPageTwo) {
    for (std::uint32_t i = 0; i < 30; ++i) AddRecord(100 + i, (i * 37) % 420);
    AddHistory(120);
    int lastPage = 0;
    PrintItemList plan = ExpectedPlan(&lastPage);
    ASSERT_GE(lastPage, 5);

    auto firstItemOn = [&](int page) -> std::string {
        for (const auto& item : plan)
            if (item.nPage == page && item.nKind == PrintKindCommand)
                return CString::Formatted(u"%08d", int(window.Doc()->GetCommand(item.nIndex)->cmdId)).ToUtf8();
        return "";
    };
    const std::string all = Print();
    ASSERT_EQ(PdfPageCount(all), lastPage);
    for (int page = 1; page <= lastPage; ++page) {
        std::vector<Word> words = PdfWords(all, page);
        const Word* number = Find(words, "Page:");
        ASSERT_TRUE(number) << page;
        EXPECT_EQ(Joined(LineOf(words, *number)), "Page: " + std::to_string(page));
        if (std::string id = firstItemOn(page); !id.empty()) {
            const Word* item = Find(words, "Item:");
            ASSERT_TRUE(item) << page;
            EXPECT_EQ(LineOf(words, *item).at(1).text, id) << page;
        }
    }
    // The last history line is on the last page.
    EXPECT_TRUE(Find(PdfWords(all, lastPage), "Time:"));

    const std::string rest = Print(2, 0, "rest.pdf");
    ASSERT_EQ(PdfPageCount(rest), lastPage - 1);
    std::vector<Word> words = PdfWords(rest, 1);
    EXPECT_EQ(Joined(LineOf(words, *Find(words, "Page:"))), "Page: 2");
    ASSERT_FALSE(firstItemOn(2).empty());
    EXPECT_EQ(LineOf(words, *Find(words, "Item:")).at(1).text, firstItemOn(2));
}

// A record too big for any page goes alone on a page of its own, cut off
// above the page number, and the report goes on after it.
TEST_F(Report, BlockTallerThanAPageStandsAloneAndTheReportEnds) {
    AddRecord(1, 10);
    AddRecord(2, 5000);
    AddRecord(3, 10);
    const std::string pdf = Print();
    ASSERT_EQ(PdfPageCount(pdf), 3);
    const double bottom = PrintableArea().height() - 14;

    std::vector<Word> page2 = PdfWords(pdf, 2);
    EXPECT_EQ(Joined(LineOf(page2, *Find(page2, "Item:"))), "Item: 00000002");
    EXPECT_EQ(Joined(LineOf(page2, *Find(page2, "Page:"))), "Page: 2");
    EXPECT_FALSE(Find(page2, "00000001"));
    EXPECT_FALSE(Find(page2, "00000003"));
    // Nothing shows between the cut and the page number.
    QImage image = PdfPageImage(pdf, 2, dir.path());
    ASSERT_FALSE(image.isNull());
    int dark = 0;
    for (int y = static_cast<int>(bottom) + 1; y < static_cast<int>(bottom) + 2; ++y)
        for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
    EXPECT_EQ(dark, 0);
    int above = 0;
    for (int x = 0; x < image.width(); ++x) above += qGray(image.pixel(x, static_cast<int>(bottom) - 4)) < 128;
    EXPECT_GT(above, 0) << "the dump runs down to the cut";

    std::vector<Word> page3 = PdfWords(pdf, 3);
    EXPECT_EQ(Joined(LineOf(page3, *Find(page3, "Item:"))), "Item: 00000003");
    EXPECT_NEAR(Find(page3, "Item:")->yMin, Find(PdfWords(pdf, 1), "Item:")->yMin, 0.5);
    EXPECT_TRUE(Find(page3, "History"));
}

// File > Print of a long report: between pages the window handles its
// events (a timer keeps firing), the status bar shows the page being
// printed, and no command of the document runs until the job ends; the
// status bar is idle again after it.
TEST_F(Report, ALongPrintShowsItsProgressAndHoldsTheCommands) {
    for (std::uint32_t i = 0; i < 400; ++i) AddRecord(i, 200);
    int lastPage = 0;
    ExpectedPlan(&lastPage);
    auto* bar = static_cast<CStatusBar*>(window.Frame()->GetControlBar(AFX_IDW_STATUS_BAR));
    ASSERT_NE(bar, nullptr);
    const CString idle = bar->GetPaneText(0);
    const std::string pdf = dir.File("long.pdf");
    std::vector<int> pagesShown;
    int ticks = 0;
    bool commandsOff = true;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!AfxIsPrinting()) return;
        ++ticks;
        unsigned page = 0;
        if (std::sscanf(bar->GetPaneText(0).ToUtf8().c_str(), "Printing page %u", &page) == 1)
            pagesShown.push_back(static_cast<int>(page));
        window.Frame()->OnUpdateCmdUI();
        for (UINT id : std::initializer_list<UINT>{ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW,
                                                   ID_OPERATION_START})
            commandsOff = commandsOff && !window.Frame()->OnCommand(id);
    });
    probe.start(2);
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename")))
            file->setText(QString::fromStdString(pdf));
        dialog->accept();
    });
    window.Frame()->OnUpdateCmdUI();
    ASSERT_TRUE(window.Frame()->OnCommand(ID_FILE_PRINT));
    probe.stop();
    EXPECT_EQ(PdfPageCount(pdf), lastPage);
    EXPECT_GT(ticks, 2);
    ASSERT_FALSE(pagesShown.empty());
    EXPECT_TRUE(std::is_sorted(pagesShown.begin(), pagesShown.end()));
    EXPECT_GE(pagesShown.front(), 1);
    EXPECT_LE(pagesShown.back(), lastPage);
    EXPECT_TRUE(commandsOff);
    EXPECT_FALSE(AfxIsPrinting());
    EXPECT_EQ(bar->GetPaneText(0), idle);
}

// A job cancelled while it runs (as closing the window does) ends after its
// current page and reports failure.
TEST_F(Report, ACancelledJobEndsEarlyAndFails) {
    for (std::uint32_t i = 0; i < 400; ++i) AddRecord(i, 200);
    int lastPage = 0;
    ExpectedPlan(&lastPage);
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (AfxIsPrinting()) AfxCancelPrintJob();
    });
    cancel.start(20);
    const std::string pdf = dir.File("cancelled.pdf");
    EXPECT_FALSE(AfxPrintViewToPdf(window.List(), CString::FromUtf8(pdf)));
    cancel.stop();
    EXPECT_FALSE(AfxIsPrinting());
    EXPECT_LT(PdfPageCount(pdf), lastPage);
    // The next job runs whole.
    EXPECT_EQ(PdfPageCount(Print()), lastPage);
}

// File > Print Preview, through the document's command, shows the pages
// that printing writes, each drawn only when it is shown, and Print in it
// runs File > Print.
TEST_F(Report, PrintPreviewShowsThePlannedPagesOnDemand) {
    for (std::uint32_t i = 0; i < 12; ++i) AddRecord(i, 200);
    AddHistory(3);
    int lastPage = 0;
    ExpectedPlan(&lastPage);
    ASSERT_GE(lastPage, 3);
    UINT pages = 0, drawnAtOpen = 0, drawnAfterTurns = 0, shownLast = 0;
    bool lastPageInked = false, endedAtLast = false;
    QTimer::singleShot(0, [&] {
        auto* preview = zelvsc::fw::ActivePrintPreview();
        if (!preview) return;
        pages = preview->PageCount();
        drawnAtOpen = preview->PagesDrawn();
        // The last page holds the history: some of its pixels are ink.
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(preview, &end);
        shownLast = preview->CurrentPage();
        const QImage& image = preview->PageImage();
        for (int y = image.height() / 10; y < image.height() / 2 && !lastPageInked; ++y)
            for (int x = 0; x < image.width() && !lastPageInked; ++x) lastPageInked = qGray(image.pixel(x, y)) < 128;
        QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(preview, &down);
        endedAtLast = preview->CurrentPage() == preview->PageCount();
        drawnAfterTurns = preview->PagesDrawn();
        preview->reject();
    });
    ASSERT_TRUE(window.Doc()->OnCmdMsg(ID_FILE_PRINT_PREVIEW, CN_COMMAND, nullptr));
    EXPECT_EQ(pages, static_cast<UINT>(lastPage));
    EXPECT_EQ(drawnAtOpen, 1u) << "only the first page is drawn at open";
    EXPECT_EQ(shownLast, static_cast<UINT>(lastPage));
    EXPECT_TRUE(lastPageInked);
    EXPECT_TRUE(endedAtLast) << "Page Down on the last page stays there";
    EXPECT_EQ(drawnAfterTurns, 3u);
    EXPECT_EQ(zelvsc::fw::ActivePrintPreview(), nullptr);
    EXPECT_EQ(PdfPageCount(Print()), lastPage);

    // Print in the preview closes it and opens the print dialog.
    // The inner timer runs after the outer one returned: it takes what it
    // needs by value, never the outer closure's captures by reference.
    bool printDialog = false;
    bool* pPrintDialog = &printDialog;
    QTimer::singleShot(0, [pPrintDialog] {
        auto* preview = zelvsc::fw::ActivePrintPreview();
        if (!preview) return;
        QTimer::singleShot(0, [pPrintDialog, preview] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            *pPrintDialog = dialog && dialog != preview && zelvsc::fw::ActivePrintPreview() == nullptr;
            if (dialog) dialog->reject();
        });
        preview->findChild<QPushButton*>(QStringLiteral("print"))->click();
    });
    ASSERT_TRUE(window.Doc()->OnCmdMsg(ID_FILE_PRINT_PREVIEW, CN_COMMAND, nullptr));
    EXPECT_TRUE(printDialog);
}

}  // namespace
