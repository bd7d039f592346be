// Handing a list of records to the driver, against a real zelvscd in a
// private folder, in one run: 100,000 records with INSERT_COMMANDS
// (CDriverCom::InsertCommands) against the same records with one
// InsertCommand round trip each. Two lists: records of 4 bytes (as
// bench_monitor's Start hands over) and of 256 bytes.
//
// Usage: bench_insert [--records N] [--runs N]   (defaults 100000, 3)
// Exit status 0 when the median batch hand-over of each list takes at most
// 0.5 s, 1 when one is slower, 2 when the daemon does not start or refuses.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_daemon.h"
#include "driver/CDriverCom.h"
#include "platform/devio_server.h"
#include "vdriver/card_wire.h"
#include "vdriver/control_records.h"
#include "zelvsc_test/TempDir.h"

namespace {

using zelvsc::bench::StartDaemon;

using Clock = std::chrono::steady_clock;
constexpr double kTargetSeconds = 0.5;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Gives whether the batch target holds for records of dataBytes bytes; sets
// *refused (and says so) when the driver refused a record.
bool Compare(std::size_t records, std::size_t dataBytes, int runs, bool* refused) {
    std::vector<DriverCommandRecord> list;
    list.reserve(records);
    for (std::size_t i = 0; i < records; ++i) {
        std::vector<BYTE> data(dataBytes, static_cast<BYTE>(i));
        data[dataBytes - 2] = 0x90;
        data[dataBytes - 1] = 0x00;
        list.push_back({0, static_cast<DWORD>(i + 1), std::move(data)});
    }
    std::vector<std::vector<BYTE>> built;
    built.reserve(records);
    for (const DriverCommandRecord& record : list) built.push_back(record.Build());

    CDriverCom com;
    std::vector<double> batch, single;
    for (int run = 0; run < runs; ++run) {
        // Each hand-over starts from an empty queue: StopMonitor drops it.
        com.StopMonitor();
        std::size_t accepted = 0;
        Clock::time_point start = Clock::now();
        const LONG result = com.InsertCommands(list, &accepted);
        batch.push_back(Seconds(start));
        if (result != 0 || accepted != records) {
            std::fprintf(stderr, "bench_insert: the batch was refused after %zu records (error %u)\n", accepted,
                         GetLastError());
            *refused = true;
            return false;
        }
        com.StopMonitor();
        start = Clock::now();
        for (const std::vector<BYTE>& bytes : built) {
            if (com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())) != 0) {
                std::fprintf(stderr, "bench_insert: a single insert was refused\n");
                *refused = true;
                return false;
            }
        }
        single.push_back(Seconds(start));
    }
    com.StopMonitor();
    std::sort(batch.begin(), batch.end());
    std::sort(single.begin(), single.end());
    const double batchMedian = batch[batch.size() / 2], singleMedian = single[single.size() / 2];
    std::printf("  %zu records of %zu bytes, %d runs each:\n", records, dataBytes, runs);
    std::printf("    InsertCommands (batches)     median %8.4f s, worst %8.4f s (target <= %.2f)\n", batchMedian,
                batch.back(), kTargetSeconds);
    std::printf("    InsertCommand round trips    median %8.4f s, worst %8.4f s = %.1f us each\n", singleMedian,
                single.back(), singleMedian * 1e6 / static_cast<double>(records));
    std::printf("    speed-up %.1fx\n", singleMedian / batchMedian);
    return batchMedian <= kTargetSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t records = 100000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records"))
            records = static_cast<std::size_t>(std::max(1000, std::atoi(argv[i + 1])));
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zelvsc-bench-");
    if (!made) return 2;
    const std::string dir = *made;
    ::setenv("ZELVSC_DEVDIR", dir.c_str(), 1);
    pid_t daemon = StartDaemon(dir);
    if (daemon < 0) {
        std::fprintf(stderr, "bench_insert: zelvscd did not start\n");
        return 2;
    }
    std::printf("handing records to the driver:\n");
    bool refused = false;
    bool met = true;
    for (std::size_t bytes : {std::size_t{4}, std::size_t{256}})
        if (!refused) met = Compare(records, bytes, runs, &refused) && met;
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(dir);
    if (refused) return 2;
    return met ? 0 : 1;
}
