// trace_replay TRACE.xml READER ATR: replays a trace file through the driver
// as the manager's monitoring does: inserts a card with ATR (hex) in virtual
// reader READER, hands it every record of the file in file order, starts
// monitoring and waits until the host has used them all (or 20 s), then stops.
// Prints "ready" once monitoring runs and "performed N" at the end. Exit 0
// when every record was performed.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "driver/CDriverCom.h"
#include "tracefile/ListText.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: trace_replay TRACE.xml READER ATR\n", stderr);
        return 2;
    }
    const DWORD reader = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    CUtil util;
    CommandList records;
    if (!zelvsc::ReadListFile(argv[1],
                              [&](const Zelnora1__DataInfoList& list) {
                                  for (const Zelnora1__DataInfoType* info : list.DataInfo)
                                      records.emplace_back(util.FromDataInfo(info));
                              }) ||
        records.empty()) {
        std::fprintf(stderr, "trace_replay: no records in %s\n", argv[1]);
        return 1;
    }
    CDriverCom com;
    const std::vector<BYTE> load = LoadCardRequest{reader, util.ParseHex(argv[3])}.Build();
    if (com.LoadCard(load.data(), static_cast<DWORD>(load.size())) != DriverOk) return 1;
    for (const auto& record : records) {
        const std::vector<BYTE> bytes = util.ToDriverRecord(reader, record.get());
        if (com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())) != DriverOk) return 1;
    }
    if (com.StartMonitor() != DriverOk) return 1;
    std::puts("ready");
    std::fflush(stdout);

    // The reads wait for reports; a watchdog stops monitoring after 20 s,
    // which ends them.
    std::thread watchdog([] {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        CDriverCom().StopMonitor();
    });
    watchdog.detach();
    std::size_t performed = 0;
    std::vector<BYTE> report;
    while (performed < records.size() && com.ReadReport(&report) == DriverOk) {
        auto parsed = DriverReport::Parse(report);
        if (!parsed || parsed->kind == ReportEnd) break;
        ++performed;
    }
    com.StopMonitor();
    std::printf("performed %zu\n", performed);
    return performed == records.size() ? 0 : 1;
}
