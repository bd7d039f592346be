// bench_relay_card READER COUNT: the "real" card of the relay benchmark, with
// a round trip of its own that is short and steady: virtual reader READER
// gets a card and COUNT records answering 90 00, and monitoring runs until
// they are used up or standard input closes. Prints "ready" once it runs.

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "driver/CDriverCom.h"
#include "vdriver/control_records.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: bench_relay_card READER COUNT\n", stderr);
        return 2;
    }
    const DWORD reader = static_cast<DWORD>(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    CDriverCom com;
    const std::vector<BYTE> load = LoadCardRequest{reader, {0x3B, 0x02, 0x14, 0x50}}.Build();
    if (com.LoadCard(load.data(), static_cast<DWORD>(load.size())) != DriverOk) return 1;
    for (int i = 1; i <= count; ++i) {
        const std::vector<BYTE> record = DriverCommandRecord{reader, static_cast<DWORD>(i), {0x90, 0x00}}.Build();
        if (com.InsertCommand(record.data(), static_cast<DWORD>(record.size())) != DriverOk) return 1;
    }
    if (com.StartMonitor() != DriverOk) return 1;
    std::puts("ready");
    std::fflush(stdout);
    std::thread([] {
        while (std::getchar() != EOF) {
        }
        CDriverCom().StopMonitor();  // ends the reads below
    }).detach();
    std::vector<BYTE> report;
    for (int used = 0; used < count && com.ReadReport(&report) == DriverOk; ++used) {
        auto parsed = DriverReport::Parse(report);
        if (!parsed || parsed->kind == ReportEnd) break;
    }
    com.StopMonitor();
    return 0;
}
