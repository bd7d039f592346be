// Monitoring throughput end to end: a lab with one virtual reader, the
// manager's window (offscreen) monitoring a list of 100,000 records, and
// four PC/SC clients in parallel sending APDUs to the card. Measures, in one
// run, the APDU round trip with monitoring off and on, the time Start takes
// to hand the list to the driver (against the same batches and the same
// rows' marking, each alone), the user-interface thread's longest block
// (the lateness of a 10 ms timer) during Start and while monitoring runs,
// and the backlog of reports whose rows were not yet rewritten.
//
//   bench_monitor [records] [clients]      defaults: 100000 4

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include <malloc.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

#include "CLab.h"
#include "LabCards.h"
#include "bench_common.h"
#include "MonitorFixture.h"
#include "PcscClients.h"
#include "Percentile.h"
#include "driver/CDriverCom.h"
#include "monitor/CMonitorRun.h"
#include "res/resource.h"
#include "vdriver/control_records.h"

using namespace zelvsc::test::monitor;

namespace {

// Start against its floor (MeasureStartFloor).
constexpr double kStartLimit = 1.5;

// Rows already showing "Process": the driver consumes the records in list
// order, so the processed rows are a prefix of the rows.
long ProcessedRows(CListCtrl& list) {
    long lo = 0, hi = list.GetItemCount();
    while (lo < hi) {
        long mid = (lo + hi) / 2;
        if (list.GetItemText(static_cast<int>(mid), CCmdListView::ColStatus) == CString(u"Process")) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

zelvsc::bench::monitor::ClientRun Host(Manager& m, int clients, int perClient, std::atomic<long>& done,
                                       const std::function<void()>& sample = {}) {
    zelvsc::bench::monitor::ClientRun run;
    std::atomic<bool> finished{false};
    std::thread host([&] {
        run = zelvsc::bench::monitor::RunClients(clients, perClient, done);
        finished = true;
    });
    QElapsedTimer sampling;
    sampling.start();
    m.WaitUntil(
        [&] {
            if (sample && sampling.elapsed() >= 50) {
                sample();
                sampling.restart();
            }
            return finished.load();
        },
        3600 * 1000);
    host.join();
    return run;
}

// Start's floor, measured on the loaded list before Start: the same records
// handed to the driver in the same batches alone (then dropped again), and
// the view marking the same rows "Not process" alone, with the window's
// events handled and the progress shown as often as Start does between its
// slices (then set back as they were), and the run's lookup of records by
// item number made alone. Start does all three.
struct StartFloor {
    bool ok = false;
    double insertS = 0, startS = 0, rowsS = 0, lookupS = 0;
};

StartFloor MeasureStartFloor(Manager& m) {
    StartFloor floor;
    const auto& commands = m.Doc().GetCommands();
    CDriverCom driver;
    std::vector<DriverCommandRecord> batch;
    batch.reserve(CMonitorRun::kSliceRecords);
    QElapsedTimer clock;
    clock.start();
    for (std::size_t next = 0; next < commands.size(); next += CMonitorRun::kSliceRecords) {
        batch.clear();
        const std::size_t end = std::min(commands.size(), next + CMonitorRun::kSliceRecords);
        for (std::size_t i = next; i < end; ++i) batch.push_back({0, commands[i]->cmdId, commands[i]->data});
        std::size_t accepted = 0;
        if (driver.InsertCommands(batch, &accepted) != 0 || accepted != batch.size()) return floor;
    }
    floor.insertS = clock.nsecsElapsed() / 1e9;
    // The driver starting the run on the queued records, alone.
    clock.restart();
    if (driver.StartMonitor() != 0) return floor;
    floor.startS = clock.nsecsElapsed() / 1e9;
    if (driver.StopMonitor() != 0) return floor;

    CCmdListView* view = m.Window().List();
    std::vector<std::uint32_t> statuses;
    for (const auto& record : commands) statuses.push_back(record->status);
    // The marking, with the window's events handled and the progress shown
    // as often as Start does it between its slices (at most every 10 ms).
    CMainFrame& frame = m.Frame();
    QElapsedTimer sinceEvents;
    clock.restart();
    sinceEvents.start();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        commands[i]->status = StatusPending;
        view->UpdateStatus(commands[i].get());
        if ((i + 1) % CMonitorRun::kSliceRecords == 0 && sinceEvents.elapsed() >= 10) {
            CString progress;
            progress.Format(u"Inserting records: %d of %d", static_cast<int>(i + 1), static_cast<int>(commands.size()));
            frame.SetMessageText(progress.c_str());
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sinceEvents.restart();
        }
    }
    floor.rowsS = clock.nsecsElapsed() / 1e9;
    frame.OnUpdateIdleMessage();
    // The run's lookup of the first record of each item number, made alone.
    clock.restart();
    {
        std::unordered_map<std::uint32_t, CommandRecord*> firstById;
        for (const auto& record : commands) firstById.try_emplace(record->cmdId, record.get());
        floor.lookupS = clock.nsecsElapsed() / 1e9;
    }
    // Set back as loaded: the view's state table empty and every row asking
    // the view for its cells. Writing the old texts back would give every row
    // a text of its own, which a loaded list never has and Start would then
    // pay for.
    for (std::size_t i = 0; i < commands.size(); ++i) commands[i]->status = statuses[i];
    view->ClearList();
    for (const auto& record : commands) view->AddCommand(record.get());
    m.WaitUntil([] { return false; }, 30);
    floor.ok = true;
    return floor;
}

}  // namespace

int main(int argc, char** argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 100000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    BenchFonts();

    CLab lab(1);
    if (!lab.IsReady()) {
        std::fprintf(stderr, "bench_monitor: the lab did not start\n");
        return 2;
    }
    Manager m(Manager::RealReaders{});
    std::vector<BYTE> load = LoadCardRequest{0, {0x3B, 0x02, 0x14, 0x50}}.Build();
    if (!m.Window().Started() || m.Doc().GetReaders().GetCount() != 1 ||
        CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())) != 0 ||
        // pcscd learns of the card a moment later; the clients connect once it has.
        !LabClientSeesCard(u"Zelnora Virtual Card Reader 0", true, std::chrono::seconds(5))) {
        std::fprintf(stderr, "bench_monitor: no manager, reader or card\n");
        return 2;
    }

    // Monitoring off: the card answers every command with a fixed status word.
    std::atomic<long> doneOff{0};
    zelvsc::bench::monitor::ClientRun off = Host(m, clients, 5000, doneOff);
    if (!off.error.empty()) {
        std::fprintf(stderr, "bench_monitor: %s\n", off.error.c_str());
        return 2;
    }

    QElapsedTimer phase;
    phase.start();
    std::vector<Rec> list;
    list.reserve(static_cast<std::size_t>(records));
    for (long i = 0; i < records; ++i) list.push_back({static_cast<DWORD>(i + 1), {0x01, 0x02, 0x90, 0x00}});
    m.Load(list);
    const double loadS = phase.elapsed() / 1000.0;
    const StartFloor floor = MeasureStartFloor(m);
    if (!floor.ok) {
        std::fprintf(stderr, "bench_monitor: the driver refused the floor's records\n");
        return 2;
    }
    // Start: the whole command, hand-over included, and the window's longest
    // block meanwhile (the probe's timer fires once more after Start, so that
    // a Start that never handles events shows as one long block).
    auto startProbe = std::make_unique<LatenessProbe>();
    m.WaitUntil([] { return false; }, 30);
    phase.restart();
    const std::size_t historyBefore = m.History().size();
    if (!m.Command(ID_OPERATION_START) || m.History().back() != u"Monitor start with success.") {
        std::fprintf(stderr, "bench_monitor: monitoring did not start\n");
        return 2;
    }
    const double startS = phase.elapsed() / 1000.0;
    m.WaitUntil([] { return false; }, 30);
    const double startLateMs = startProbe->Max();
    startProbe.reset();
    CString inserted;
    inserted.Format(u"Nr. items inserted %d. Operation finish with success.", static_cast<int>(records));
    const std::vector<std::u16string> started = m.History();
    const bool insertedLogged = started.size() == historyBefore + 2 && started[historyBefore] == inserted;

    CListCtrl& rows = m.Window().List()->GetListCtrl();
    ::malloc_trim(0);
    const long startedKb = ResidentKb();
    std::atomic<long> doneOn{0};
    long maxBacklog = 0;
    auto probe = std::make_unique<LatenessProbe>();
    const int perClient = static_cast<int>(records / clients);
    zelvsc::bench::monitor::ClientRun on = Host(
        m, clients, perClient, doneOn, [&] { maxBacklog = std::max(maxBacklog, doneOn.load() - ProcessedRows(rows)); });
    const long sent = doneOn.load();
    phase.restart();
    const bool drained = m.WaitUntil([&] { return ProcessedRows(rows) >= sent; }, 60000);
    const double drainMs = static_cast<double>(phase.nsecsElapsed()) / 1e6;
    const double lateMs = probe->Max();
    probe.reset();
    // What consuming added: each record's "Process" and its command, kept
    // by the view (the posted updates are gone by now).
    ::malloc_trim(0);
    const double consumedBytes =
        sent > 0 ? static_cast<double>(ResidentKb() - startedKb) * 1024.0 / static_cast<double>(sent) : 0;

    auto stopProbe = std::make_unique<LatenessProbe>();
    m.WaitUntil([] { return false; }, 30);
    m.Command(ID_OPERATION_STOP);
    m.WaitUntil([] { return false; }, 30);
    const double stopLateMs = stopProbe->Max();
    stopProbe.reset();
    const std::vector<std::u16string> history = m.History();
    const bool allProcessed = ProcessedRows(rows) == static_cast<long>(sent) && sent == records;
    CString total;
    total.Format(u"Total commands executed %d", static_cast<int>(sent));
    const bool totalLogged = history.size() >= 2 && history[history.size() - 2] == total;

    const double medOff = Percentile(off.roundTripsUs, 0.5), medOn = Percentile(on.roundTripsUs, 0.5);
    const double ratio = medOff > 0 ? medOn / medOff : 0;
    std::printf("records %ld, clients %d; loading the list %.2f s, Start %.2f s\n", records, clients, loadS, startS);
    std::printf("round trip off: median %.1f us, p99 %.1f us (%zu transmits)\n", medOff,
                Percentile(off.roundTripsUs, 0.99), off.roundTripsUs.size());
    std::printf("round trip on:  median %.1f us, p99 %.1f us (%zu transmits)\n", medOn,
                Percentile(on.roundTripsUs, 0.99), on.roundTripsUs.size());
    std::printf("ratio on/off (median): %.2f   target <= 1.30\n", ratio);
    const double startFloor = floor.insertS + floor.startS + floor.rowsS + floor.lookupS;
    const double startRatio = startS / startFloor;
    std::printf("Start (hand-over of %ld records): %.3f s; \"%s\" logged: %s\n", records, startS,
                inserted.ToUtf8().c_str(), insertedLogged ? "yes" : "NO");
    std::printf(
        "  floor: the batches alone %.3f s + StartMonitor alone %.3f s + the rows marked alone (with the events) "
        "%.3f s + the lookup alone %.3f s = %.3f s\n",
        floor.insertS, floor.startS, floor.rowsS, floor.lookupS, startFloor);
    std::printf("  ratio Start/floor: %.2f   target <= %.2f\n", startRatio, kStartLimit);
    std::printf("longest user-interface block during Start: %.1f ms   target <= 50\n", startLateMs);
    std::printf("longest user-interface block while monitoring: %.1f ms   target <= 50\n", lateMs);
    std::printf("largest backlog of unwritten rows: %ld; drained %.1f ms after the last APDU\n", maxBacklog, drainMs);
    std::printf("every row \"Process\": %s; \"%s\" logged: %s\n", allProcessed ? "yes" : "NO", total.ToUtf8().c_str(),
                totalLogged ? "yes" : "NO");
    std::printf("memory added per consumed record: %.1f bytes   target <= 32\n", consumedBytes);
    std::printf("longest user-interface block during Stop: %.1f ms   target <= 50\n", stopLateMs);
    if (!on.error.empty()) std::printf("host error: %s\n", on.error.c_str());

    const bool ok = on.error.empty() && drained && allProcessed && totalLogged && ratio <= 1.3 && lateMs <= 50 &&
                    insertedLogged && startRatio <= kStartLimit && startLateMs <= 50 && consumedBytes <= 32 &&
                    stopLateMs <= 50;
    return ok ? 0 : 1;
}
