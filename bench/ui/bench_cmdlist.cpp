// 100,000 records added to the command list view in random item order, then
// 100,000 status updates, in the started manager's window (offscreen).
//   bench_cmdlist [COUNT] [--hidden]
// --hidden fills the view while the window is not shown, which leaves out
// the Qt item view's own work on every changed row.
// Targets: each phase against the list control doing the same alone (the
// same rows inserted at the same places with the same texts, the same
// status cells rewritten in the same order), measured in the same run after
// the view's phases; memory at most 60 MB above the empty window.

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "app/ZelVirtualSmartCardApp.h"
#include "bench_common.h"
#include "document/ZelVirtualSmartCardDoc.h"
#include "ui/CmdListView.h"
#include "ui/MainFrame.h"

namespace {

// The targets: AddCommand and UpdateStatus against the list control alone.
constexpr double kAddLimit = 2.0;
constexpr double kUpdateLimit = 3.5;

// The view's phases and their floors each run this many times, taking turns;
// the figures are the best of each (the least the machine's other work
// added to it).
constexpr int kRounds = 5;

double Best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const bool hidden = argc > 2 && std::string(argv[2]) == "--hidden";
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApp(argc, argv);
    BenchFonts();

    CZelVirtualSmartCardApp app;
    app.m_argv = {CString(u"ZelVirtualSmartCard")};
    if (!app.InitInstance()) {
        std::fputs("bench_cmdlist: the manager did not start\n", stderr);
        return 1;
    }
    auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd);
    auto* doc = dynamic_cast<CZelVirtualSmartCardDoc*>(frame->GetActiveDocument());
    auto* list = dynamic_cast<CCmdListView*>(frame->m_wndTopSplitter.GetPane(0, 1));
    Pump(100);
    if (hidden) frame->ShowWindow(SW_HIDE);
    Pump(20);
    const long emptyKb = ResidentKb();

    std::mt19937 random(20241218);
    std::vector<std::uint32_t> ids(count);
    for (int i = 0; i < count; ++i) ids[i] = static_cast<std::uint32_t>(i);
    std::shuffle(ids.begin(), ids.end(), random);

    // The records themselves belong to the document; they are made before
    // the clock starts so that the figure is the view's own work.
    std::vector<CommandRecord*> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto record = std::make_unique<CommandRecord>();
        record->cmdId = ids[i];
        record->description = u"Command " + std::u16string(CString::Formatted(u"%06d", i));
        record->data = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00};
        records.push_back(doc->AppendCommand(std::move(record)));
    }
    const long recordsKb = ResidentKb();

    // The view's two phases, from an empty list.
    std::vector<CommandRecord*> order = records;
    std::shuffle(order.begin(), order.end(), random);
    double addPaintSeconds = 0;
    CString addedStatus;  // the status cell as the rows were added (the loaded records' text)
    auto viewRound = [&](double* addSeconds, double* updateSeconds) {
        for (CommandRecord* record : records) record->status = StatusLoaded;
        auto start = std::chrono::steady_clock::now();
        for (CommandRecord* record : records) list->AddCommand(record);
        *addSeconds = Seconds(start);
        start = std::chrono::steady_clock::now();
        Pump();
        addPaintSeconds = Seconds(start);
        addedStatus = count ? list->GetListCtrl().GetItemText(0, CCmdListView::ColStatus) : CString();
        start = std::chrono::steady_clock::now();
        for (CommandRecord* record : order) {
            record->status = StatusPending;
            list->UpdateStatus(record);
        }
        *updateSeconds = Seconds(start);
        Pump();
    };
    std::vector<double> adds(kRounds), updates(kRounds), addFloors(kRounds), updateFloors(kRounds);
    viewRound(&adds[0], &updates[0]);
    const long filledKb = ResidentKb();

    CListCtrl& rows = list->GetListCtrl();
    const bool sorted = [&] {
        if (rows.GetItemCount() != count) return false;
        for (int r = 1; r < count; ++r) {
            if (reinterpret_cast<CommandRecord*>(rows.GetItemData(r - 1))->cmdId >
                reinterpret_cast<CommandRecord*>(rows.GetItemData(r))->cmdId)
                return false;
        }
        return rows.GetItemText(count - 1, 4) == u"Not process";
    }();

    // The floors. Rows are sorted by item number and the numbers are 0 to
    // count - 1, so a record's final row is its number, and the row it went
    // in at is the count of smaller numbers added before it (a Fenwick tree).
    const int columns = rows.GetColumnCount();
    std::vector<int> insertedAt(count);
    {
        std::vector<int> tree(count + 1, 0);
        for (int i = 0; i < count; ++i) {
            int smaller = 0;
            for (int k = static_cast<int>(ids[i]); k > 0; k -= k & -k) smaller += tree[k];
            insertedAt[i] = smaller;
            for (int k = static_cast<int>(ids[i]) + 1; k <= count; k += k & -k) ++tree[k];
        }
    }
    std::vector<std::vector<CString>> texts(count);
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < columns; ++c) texts[r].push_back(rows.GetItemText(r, c));
    const CString statusText = count ? rows.GetItemText(0, CCmdListView::ColStatus) : CString();
    auto floorRound = [&](double* addSeconds, double* updateSeconds) {
        rows.DeleteAllItems();
        Pump();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            const std::vector<CString>& cells = texts[ids[i]];
            const int row = rows.InsertItem(insertedAt[i], cells[0].c_str());
            rows.SetItemData(row, reinterpret_cast<DWORD_PTR>(records[i]));
            for (int c = 1; c < columns; ++c) {
                const CString& cell = c == CCmdListView::ColStatus ? addedStatus : cells[c];
                if (!cell.IsEmpty()) rows.SetItemText(row, c, cell.c_str());
            }
        }
        *addSeconds = Seconds(start);
        Pump();
        start = std::chrono::steady_clock::now();
        for (CommandRecord* record : order)
            rows.SetItemText(static_cast<int>(record->cmdId), CCmdListView::ColStatus, statusText.c_str());
        *updateSeconds = Seconds(start);
        Pump();
    };
    // The view and the floor take turns, so that both see the same machine.
    floorRound(&addFloors[0], &updateFloors[0]);
    for (int round = 1; round < kRounds; ++round) {
        list->ClearList();
        Pump();
        viewRound(&adds[round], &updates[round]);
        floorRound(&addFloors[round], &updateFloors[round]);
    }
    const double addSeconds = Best(adds), updateSeconds = Best(updates);
    const double addFloor = Best(addFloors), updateFloor = Best(updateFloors);

    const double viewMb = (filledKb - recordsKb) / 1024.0;
    const double aboveEmptyMb = (filledKb - emptyKb) / 1024.0;
    std::printf("rows                         %d (sorted and updated: %s)\n", count, sorted ? "yes" : "NO");
    const bool addOk = addSeconds <= kAddLimit * addFloor, updateOk = updateSeconds <= kUpdateLimit * updateFloor;
    std::printf("AddCommand x %d         %.3f s  (then first layout and paint %.3f s; best of %d)\n", count, addSeconds,
                addPaintSeconds, kRounds);
    std::printf("  floor: the list control inserting the same rows alone %.3f s; ratio %.2f, target <= %.2f  %s\n",
                addFloor, addSeconds / addFloor, kAddLimit, addOk ? "ok" : "MISSED");
    std::printf("UpdateStatus x %d       %.3f s\n", count, updateSeconds);
    std::printf("  floor: the list control rewriting the same cells alone %.3f s; ratio %.2f, target <= %.2f  %s\n",
                updateFloor, updateSeconds / updateFloor, kUpdateLimit, updateOk ? "ok" : "MISSED");
    std::printf("memory above empty window    %.1f MB (records %.1f MB, view %.1f MB)  target <= 60 MB\n", aboveEmptyMb,
                (recordsKb - emptyKb) / 1024.0, viewMb);

    frame->DestroyWindow();
    Pump();
    const bool ok = sorted && addOk && updateOk && aboveEmptyMb <= 60.0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
