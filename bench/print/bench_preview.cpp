// Print preview benchmark: File > Print Preview of the started manager
// (offscreen) with a large command list, through the document's command.
//
// Measures the time from the command to the first page shown, against the
// floor of the same work done alone (the page plan over the lists, and one
// page drawn by the open preview); the longest lateness of a 10 ms timer
// while the preview opens, turns pages and closes; the resident memory while
// it is open (after the first, the last and a run of middle pages were shown)
// and after it closed, against the memory before it opened.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <framework/preview.h>

#include "bench_common.h"
#include "res/resource.h"
#include "support/ManagerWindow.h"
#include "ui/PrintItem.h"
#include "zelvsc_test/TempDir.h"

struct DocTestAccess {
    static HistoryList& History(CZelVirtualSmartCardDoc& doc) { return doc.m_history; }
    static CommandList& Commands(CZelVirtualSmartCardDoc& doc) { return doc.m_commands; }
};

namespace {

struct PlanAccess : CCmdListView {
    static void Build(CCmdListView* view, CDC* dc, int top0, int bottom) {
        (view->*(&PlanAccess::BuildPrintPlan))(dc, top0, bottom);
    }
    static void Clear(CCmdListView* view) { PrintItemList().swap(view->*(&PlanAccess::m_printItems)); }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zelvsc-benchpreview.");
    if (!made) return 2;
    zelvsc::test::UsePrivateStateRoot(*made);

    QApplication app(argc, argv);
    BenchFonts();

    int status = 0;
    {
        zelvsc::test::Substitutes substitutes({{u"Zelnora Virtual Card Reader 0", u"Zelnora", u"Virtual Card Reader V1",
                                                u"ROOT\\SMARTCARDREADER\\0000", u"zelvsc"}});
        zelvsc::test::ManagerWindow window;
        CZelVirtualSmartCardDoc* doc = window.Doc();
        CCmdListView* view = window.List();
        if (!window.Started() || !doc || !view) {
            std::fprintf(stderr, "bench_preview: the manager did not start\n");
            return 2;
        }
        // Records as a trace file holds them: APDU answers of 2 to 16 bytes.
        std::mt19937 random(7);
        for (int i = 0; i < records; ++i) {
            auto r = std::make_unique<CommandRecord>();
            r->cmdId = static_cast<std::uint32_t>(i + 1);
            r->readerIndex = i % 2 - 1;
            r->status = static_cast<std::uint32_t>(i % 3);
            r->description = u"Read binary";
            r->data.resize(2 + random() % 15);
            for (auto& b : r->data) b = static_cast<std::uint8_t>(random());
            DocTestAccess::Commands(*doc).push_back(std::move(r));
        }
        Pump(50);
        ::malloc_trim(0);

        std::vector<double> first, floor, ratio, late, held, kept, turn;
        UINT pages = 0;
        for (int run = 0; run < runs; ++run) {
            // The floor: the plan alone, then (in the preview) one page drawn.
            double planMs = 0;
            {
                CDC dc;
                QElapsedTimer t;
                t.start();
                PlanAccess::Build(view, &dc, 50, 1000);
                planMs = t.nsecsElapsed() / 1e6;
                PlanAccess::Clear(view);
            }
            ::malloc_trim(0);
            const long before = ResidentKb();
            double firstMs = -1, pageMs = 0, openKb = 0;
            std::vector<double> turns;
            QElapsedTimer clock;
            LatenessProbe probe;
            Pump(30);
            QTimer::singleShot(0, [&] {
                auto* preview = zelvsc::fw::ActivePrintPreview();
                if (!preview) return;
                firstMs = clock.nsecsElapsed() / 1e6;
                pages = preview->PageCount();
                QElapsedTimer t;
                t.start();
                preview->ShowPage(1);
                pageMs = t.nsecsElapsed() / 1e6;
                // Pages as a user turns them: the last, then a run from the
                // middle, the events handled between them.
                std::vector<UINT> order{pages};
                for (UINT p = pages / 2; p < pages / 2 + 20 && p <= pages; ++p) order.push_back(p);
                for (UINT p : order) {
                    t.restart();
                    preview->ShowPage(p);
                    turns.push_back(t.nsecsElapsed() / 1e6);
                    Pump(15);
                }
                openKb = ResidentKb();
                // BENCH_PREVIEW_SHOT=FILE.png keeps a picture of the preview.
                if (const char* shot = std::getenv("BENCH_PREVIEW_SHOT"); shot && *shot && run == 0) {
                    preview->ShowPage(pages);
                    Pump(20);
                    preview->grab().save(QString::fromLocal8Bit(shot));
                }
                preview->reject();
            });
            clock.start();
            doc->OnCmdMsg(ID_FILE_PRINT_PREVIEW, CN_COMMAND, nullptr);
            Pump(30);
            const long after = ResidentKb();
            if (firstMs < 0) {
                std::fprintf(stderr, "bench_preview: the preview did not open\n");
                return 2;
            }
            first.push_back(firstMs);
            floor.push_back(planMs + pageMs);
            ratio.push_back(firstMs / (planMs + pageMs));
            late.push_back(probe.Max());
            held.push_back((openKb - before) / 1024.0);
            kept.push_back((after - before) / 1024.0);
            turn.push_back(Median(turns));
            std::printf(
                "run %d: first page %.1f ms (plan alone %.1f ms, one page %.1f ms), page turn %.1f ms, "
                "longest block %.1f ms, held %.1f MB open, %.1f MB after close\n",
                run + 1, firstMs, planMs, pageMs, turn.back(), late.back(), held.back(), kept.back());
        }
        const double mFirst = Median(first), mRatio = Median(ratio), mLate = Median(late);
        const double mHeld = *std::max_element(held.begin(), held.end());
        const double mKept = *std::max_element(kept.begin(), kept.end());
        std::printf("%d records, %u pages\n", records, pages);
        std::printf("first page   %7.1f ms   floor %.1f ms, ratio %.2f   target <= 1.5    %s\n", mFirst, Median(floor),
                    mRatio, mRatio <= 1.5 ? "ok" : "MISSED");
        std::printf("longest block %6.1f ms   target <= 50 ms   %s\n", mLate, mLate <= 50 ? "ok" : "MISSED");
        std::printf("memory open  %7.1f MB   target <= 50 MB above the document   %s\n", mHeld,
                    mHeld <= 50 ? "ok" : "MISSED");
        std::printf("memory after %7.1f MB   target <= 5 MB above the document    %s\n", mKept,
                    mKept <= 5 ? "ok" : "MISSED");
        if (mRatio > 1.5 || mLate > 50 || mHeld > 50 || mKept > 5) status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(*made, ignored);
    return status;
}
