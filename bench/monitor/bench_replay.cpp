// zelvsc-replay against the manager's own monitoring, in one run: a lab with
// one virtual reader, 100,000 records and four PC/SC clients in parallel.
// The manager's window (offscreen) and zelvsc-replay (from a trace file of
// the same records) take turns, twice manager, replay, replay, manager, so that a
// change of the machine's load during the run weighs on both alike; in each
// turn the clients send one command for every record. (The driver runs one
// monitoring at a time: its reports are not kept apart by reader.) Both run
// the one monitoring library; the figure is the APDU round trip of each.
//
//   bench_replay [records] [clients]      defaults: 100000 4
//
// Target: median round trip under zelvsc-replay at most 1.1 x the median
// under the manager. Exit 0 when it holds, 1 when missed, 2 when the lab,
// the manager, the replay or the host could not be set up.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "CLab.h"
#include "MonitorFixture.h"
#include "PcscClients.h"
#include "Percentile.h"
#include "driver/CDriverCom.h"
#include "res/resource.h"
#include "tracefile/ListText.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"

extern char** environ;

using namespace zelvsc::test::monitor;

namespace {

std::vector<Rec> Records(long count) {
    std::vector<Rec> list;
    list.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) list.push_back({static_cast<DWORD>(i + 1), {0x01, 0x02, 0x90, 0x00}});
    return list;
}

bool WriteTrace(const std::string& path, const std::vector<Rec>& records) {
    CUtil util;
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> infos;
    Zelnora1__DataInfoList list;
    for (const Rec& rec : records) {
        CommandRecord record;
        record.cmdId = rec.cmdId;
        record.description = u"bench";
        record.data = rec.data;
        infos.emplace_back(util.ToDataInfo(&record));
        list.DataInfo.push_back(infos.back().get());
    }
    std::optional<std::string> bytes = zelvsc::WriteListFileForm(list);
    if (!bytes) return false;
    std::ofstream out(path, std::ios::binary);
    out << *bytes;
    return static_cast<bool>(out.flush());
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Turn {
    std::vector<double> roundTripsUs;
    double startS = 0;  // Start's hand-over of the records
    double runS = 0;    // the clients' commands
    bool complete = false;
};

// Runs the window's event loop, as the manager's own, for ms milliseconds or
// until done holds: the user-interface thread sleeps between its events
// rather than polling for them.
void RunEventLoop(const std::function<bool()>& done, int ms) {
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if ((done && done()) || clock.elapsed() >= ms) loop.quit();
    });
    check.start(5);
    loop.exec();
}

zelvsc::bench::monitor::ClientRun Host(Manager&, int clients, int perClient) {
    std::atomic<long> done{0};
    zelvsc::bench::monitor::ClientRun run;
    std::atomic<bool> finished{false};
    std::thread host([&] {
        run = zelvsc::bench::monitor::RunClients(clients, perClient, done);
        finished = true;
    });
    RunEventLoop([&] { return finished.load(); }, 3600 * 1000);
    host.join();
    return run;
}

// The manager: the records loaded, Start, the clients, Stop.
std::optional<Turn> ManagerTurn(Manager& m, const std::vector<Rec>& list, int clients, std::string* error) {
    Turn turn;
    m.Command(ID_FILE_NEW);
    m.Load(list);
    m.SelectReader(0);
    QElapsedTimer phase;
    phase.start();
    if (!m.Command(ID_OPERATION_START) || m.History().back() != u"Monitor start with success.") {
        *error = "the manager's monitoring did not start";
        return std::nullopt;
    }
    turn.startS = phase.elapsed() / 1000.0;
    // As zelvsc-replay does: the card goes in once monitoring runs, and the
    // clients start when pcscd has seen it.
    std::vector<BYTE> load = LoadCardRequest{0, {0x3B, 0x02, 0x14, 0x50}}.Build();
    if (CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())) != 0) {
        *error = "no card for the manager";
        return std::nullopt;
    }
    RunEventLoop({}, 1000);
    phase.restart();
    zelvsc::bench::monitor::ClientRun run = Host(m, clients, static_cast<int>(list.size()) / clients);
    turn.runS = phase.elapsed() / 1000.0;
    m.Command(ID_OPERATION_STOP);
    if (!run.error.empty()) {
        *error = "manager's host: " + run.error;
        return std::nullopt;
    }
    CString total;
    total.Format(u"Total commands executed %d", static_cast<int>(list.size()));
    const std::vector<std::u16string> history = m.History();
    turn.complete = history.size() >= 2 && history[history.size() - 2] == total;
    turn.roundTripsUs = std::move(run.roundTripsUs);
    return turn;
}

// zelvsc-replay: started on the trace file, the clients once it monitors,
// then its exit status.
std::optional<Turn> ReplayTurn(Manager& m, const std::string& root, const std::string& trace, int records, int clients,
                               std::string* error) {
    Turn turn;
    const std::string log = root + "/bench-replay.log";
    const std::string report = root + "/bench-replay.json";
    const std::string replay = std::string(ZELVSC_BUILD_DIR) + "/bin/zelvsc-replay";
    std::vector<std::string> args = {replay, "--timeout", "1800", "--report", "json", "--out", report, trace};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    QElapsedTimer phase;
    phase.start();
    const int spawned = posix_spawn(&pid, replay.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = replay + " cannot be started";
        return std::nullopt;
    }
    while (ReadAll(log).find("zelvsc-replay: monitoring") == std::string::npos) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            *error = "zelvsc-replay ended before monitoring:\n" + ReadAll(log);
            return std::nullopt;
        }
        RunEventLoop({}, 10);
    }
    turn.startS = phase.elapsed() / 1000.0;
    // pcscd sees the card that zelvsc-replay inserted on its next event.
    RunEventLoop({}, 1000);
    phase.restart();
    zelvsc::bench::monitor::ClientRun run = Host(m, clients, records / clients);
    turn.runS = phase.elapsed() / 1000.0;
    int status = 0;
    if (!run.error.empty()) kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    if (!run.error.empty()) {
        *error = "replay's host: " + run.error;
        return std::nullopt;
    }
    turn.complete = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    turn.roundTripsUs = std::move(run.roundTripsUs);
    return turn;
}

}  // namespace

int main(int argc, char** argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 100000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    if (records <= 0 || clients <= 0 || records % clients != 0) {
        std::fprintf(stderr, "bench_replay: records must be a multiple of clients\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    CLab lab(1);
    if (!lab.IsReady()) {
        std::fprintf(stderr, "bench_replay: the lab did not start\n");
        return 2;
    }
    const std::vector<Rec> list = Records(records);
    const std::string trace = lab.GetRoot() + "/bench-trace.xml";
    if (!WriteTrace(trace, list)) {
        std::fprintf(stderr, "bench_replay: the trace file could not be written\n");
        return 2;
    }
    Manager m(Manager::RealReaders{});
    std::vector<BYTE> load = LoadCardRequest{0, {0x3B, 0x02, 0x14, 0x50}}.Build();
    if (!m.Window().Started() || m.Doc().GetReaders().GetCount() != 1 ||
        CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())) != 0) {
        std::fprintf(stderr, "bench_replay: no manager, reader or card\n");
        return 2;
    }

    std::vector<double> managerUs, replayUs;
    bool complete = true;
    for (const bool manager : {true, false, false, true, true, false, false, true}) {
        std::string error;
        std::optional<Turn> turn =
            manager ? ManagerTurn(m, list, clients, &error)
                    : ReplayTurn(m, lab.GetRoot(), trace, static_cast<int>(records), clients, &error);
        if (!turn) {
            std::fprintf(stderr, "bench_replay: %s\n", error.c_str());
            return 2;
        }
        std::printf("%-14s Start %.2f s, %zu transmits in %.2f s, median %.1f us%s\n",
                    manager ? "manager:" : "zelvsc-replay:", turn->startS, turn->roundTripsUs.size(), turn->runS,
                    Percentile(turn->roundTripsUs, 0.5), turn->complete ? "" : "  (records left)");
        complete = complete && turn->complete && static_cast<long>(turn->roundTripsUs.size()) == records;
        std::vector<double>& into = manager ? managerUs : replayUs;
        into.insert(into.end(), turn->roundTripsUs.begin(), turn->roundTripsUs.end());
    }

    const double medManager = Percentile(managerUs, 0.5), medReplay = Percentile(replayUs, 0.5);
    const double ratio = medManager > 0 ? medReplay / medManager : 0;
    std::printf("records %ld, clients %d, four turns each\n", records, clients);
    std::printf("round trip, manager:       median %.1f us, p99 %.1f us (%zu transmits)\n", medManager,
                Percentile(managerUs, 0.99), managerUs.size());
    std::printf("round trip, zelvsc-replay: median %.1f us, p99 %.1f us (%zu transmits)\n", medReplay,
                Percentile(replayUs, 0.99), replayUs.size());
    std::printf("ratio replay/manager (median): %.2f   target <= 1.10\n", ratio);
    std::printf("every record consumed in every turn: %s\n", complete ? "yes" : "NO");
    return complete && ratio <= 1.1 ? 0 : 1;
}
