// The plugin's card link against the real zelvscd.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "plugin/CCardLink.h"
#include "vdriver/control_records.h"

using zelvsc::test::Daemon;
using zelvsc::test::TempDeviceDir;
using zelvsc::plugin::CCardLink;
using zelvsc::plugin::LinkResult;
using Bytes = std::vector<std::uint8_t>;

namespace {

void Insert(DWORD reader, DWORD cmdId, Bytes data) {
    Bytes record = DriverCommandRecord{reader, cmdId, std::move(data)}.Build();
    ASSERT_EQ(CDriverCom().InsertCommand(record.data(), static_cast<DWORD>(record.size())), 0);
}

std::vector<DWORD> ReportsAfterStop(CDriverCom& com) {
    EXPECT_EQ(com.StopMonitor(), 0);
    std::vector<DWORD> ids;
    for (;;) {
        Bytes bytes;
        if (com.ReadReport(&bytes) != 0) break;
        auto report = DriverReport::Parse(bytes);
        if (!report || report->kind == ReportEnd) break;
        ids.push_back(report->cmdId);
    }
    return ids;
}

// Takes more than the link's 3 s reply limit: that limit is what it is about.
TEST(DaemonLink, ATransmitTheHostGaveUpOnUsesNoRecordAndIsNotReported) {
    TempDeviceDir dir;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    Bytes load = LoadCardRequest{0, {0x3B, 0x00}}.Build();
    ASSERT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
    Insert(0, 1, {0x61, 0x01});
    Insert(0, 2, {0x90, 0x00});
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);

    CCardLink link(dir.File(zelvsc::card::kSocketName), 0);
    Bytes atr;
    ASSERT_EQ(link.PowerUp(atr), LinkResult::Ok);
    const Bytes apdu{0x00, 0xB0, 0x00, 0x00, 0x02};
    Bytes response;

    // The daemon stalls past the link's reply limit: the host's transmit fails.
    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    EXPECT_NE(link.Transmit(apdu.data(), apdu.size(), 258, response), LinkResult::Ok);
    ASSERT_EQ(::kill(daemon.pid(), SIGCONT), 0);

    // The next command gets the first record, and only it is reported.
    ASSERT_EQ(link.Transmit(apdu.data(), apdu.size(), 258, response), LinkResult::Ok);
    EXPECT_EQ(response, Bytes({0x61, 0x01}));
    EXPECT_EQ(ReportsAfterStop(com), std::vector<DWORD>{1});
}

}  // namespace
