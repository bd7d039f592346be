// The daemon's ending on SIGTERM: what it holds for a client that is still
// reading reaches it, no new work is taken meanwhile, and the ending has a
// bound.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

using namespace zelvsc::test;
using namespace zelvsc::card;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::uint8_t> kRead = {0x00, 0xB0, 0x00, 0x00, 0x00};

class Drain : public ::testing::Test {
protected:
    void SetUp() override {
        m_daemon.SetStderr(m_dir.File("zelvscd.log"));
        ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "1"}));
        std::vector<BYTE> load = LoadCardRequest{0, {0x3B, 0x00}}.Build();
        ASSERT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
    }

    static std::vector<BYTE> Record(DWORD cmdId) {
        CommandRecord record;
        record.cmdId = cmdId;
        record.data = {0x90, 0x00};
        return CUtil().ToDriverRecord(0, &record);
    }

    // Monitors with com, and has the card answer `count` commands from
    // records 1..count (the card connection stays open).
    void Burst(CDriverCom& com, CardClient& card, DWORD count) {
        for (DWORD id = 1; id <= count; ++id) {
            std::vector<BYTE> bytes = Record(id);
            ASSERT_EQ(com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
        }
        ASSERT_EQ(com.StartMonitor(), 0);
        ASSERT_TRUE(card.Connect(m_dir.File(kSocketName)));
        ASSERT_TRUE(card.Call(kOpHelloCmd, 0));
        for (DWORD id = 1; id <= count; ++id) {
            auto reply = card.Transmit(0, kRead);
            ASSERT_TRUE(reply && reply->header.status == kCardOk);
            ASSERT_EQ(reply->payload, Bytes({0x90, 0x00}));
        }
    }

    // Sends SIGTERM and waits until the daemon drains (its control socket's
    // name is gone), within 2 s.
    bool Terminate() {
        ::kill(m_daemon.pid(), SIGTERM);
        struct stat st {};
        for (int i = 0; i < 400; ++i) {
            if (::stat(m_dir.File("ZelVirtualSmartCard").c_str(), &st) != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The daemon's exit status once it ends, -1 when it has not within limit.
    int Ended(std::chrono::milliseconds limit) {
        const Clock::time_point until = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < until) {
            if (::waitpid(m_daemon.pid(), &status, WNOHANG) == m_daemon.pid())
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    std::string Log() {
        std::ifstream in(m_dir.File("zelvscd.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TempDeviceDir m_dir;
    Daemon m_daemon;
};

TEST_F(Drain, ReportsQueuedAtSigtermAreReadThenTheEndAndNoNewWork) {
    CDriverCom com;
    CardClient card;
    Burst(com, card, 3);
    ASSERT_TRUE(Terminate());

    // The card side has ended: the host gets no more answers.
    EXPECT_FALSE(card.Transmit(0, kRead));
    // New work is refused on a handle that is open, and no new handle opens.
    std::vector<BYTE> bytes = Record(4);
    EXPECT_NE(com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    std::u16string version;
    EXPECT_NE(CDriverCom().QueryVersion(&version), 0);

    // Every report of an answer the host got, in order, then the end.
    for (DWORD id = 1; id <= 3; ++id) {
        std::vector<BYTE> report;
        ASSERT_EQ(com.ReadReport(&report), 0) << "report " << id;
        const auto parsed = DriverReport::Parse(report);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->cmdId, id);
        EXPECT_EQ(parsed->kind, ReportPerformed);
    }
    // The daemon goes once they are read; a read then gets the end report
    // or finds the driver gone, never a report that was not made.
    std::vector<BYTE> last;
    if (com.ReadReport(&last) == 0) {
        EXPECT_EQ(DriverReport::Parse(last)->kind, ReportEnd);
    }
    // It ends once they are read, well before the drain's bound (3 s).
    EXPECT_EQ(Ended(std::chrono::milliseconds(2000)), 0);
    EXPECT_EQ(Log().find("not read"), std::string::npos) << Log();
}

TEST_F(Drain, AClientThatReadsNothingHoldsTheEndingUpOnlyForItsBound) {
    CDriverCom com;
    CardClient card;
    Burst(com, card, 2);
    const Clock::time_point begin = Clock::now();
    ASSERT_TRUE(Terminate());
    EXPECT_EQ(Ended(std::chrono::milliseconds(6000)), 0);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(2500)) << "the reports were waited for";
    EXPECT_NE(Log().find("stopping with 2 report(s) not read"), std::string::npos) << Log();
    // The socket names are gone with it.
    struct stat st {};
    EXPECT_NE(::stat(m_dir.File(kSocketName).c_str(), &st), 0);
    EXPECT_NE(::stat(m_dir.File("zelvscd.pid").c_str(), &st), 0);
}

TEST_F(Drain, ASecondSignalEndsTheDrainAtOnce) {
    CDriverCom com;
    CardClient card;
    Burst(com, card, 2);
    ASSERT_TRUE(Terminate());
    ::kill(m_daemon.pid(), SIGINT);
    EXPECT_EQ(Ended(std::chrono::milliseconds(1500)), 0);
}

}  // namespace
