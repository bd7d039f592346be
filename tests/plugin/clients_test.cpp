// The plugin under a private pcscd, used by real PC/SC clients that no one
// here wrote: pcsc_scan, opensc-tool, scriptor and pyscard.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CLab.h"
#include "daemon_harness.h"
#include "LabCards.h"
#include "driver/CDriverCom.h"
#include "platform/pcsc.h"
#include "vdriver/control_records.h"

using namespace std::chrono_literals;
using Bytes = std::vector<BYTE>;
namespace pcsc = zelvsc::pcsc;

namespace {

// Drives the virtual readers as a PC/SC host would. A test starts a CLab, loads a card through the
// driver interface and waits until a client sees it, because the tools and calls that follow
// expect the card to be there. Tests about answers then queue records, start monitoring, let a
// host send APDUs, stop monitoring and compare the reports, read up to the end report, with what
// was queued and sent. The lab's pcscd and daemon are the state shared between the test process
// and the clients it runs.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The channel closes on return, while the record stays queued for a later run. A failed assertion
// here leaves this helper and marks the test as failed, but the calling test goes on.
void InsertCommand(DWORD reader, DWORD cmdId, Bytes data) {
    Bytes record = DriverCommandRecord{reader, cmdId, std::move(data)}.Build();
    CDriverCom driver;
    ASSERT_EQ(driver.InsertCommand(record.data(), static_cast<DWORD>(record.size())), 0);
}

// The ids of every report of the run until the end report, on a channel of
// its own: reads wait while monitoring runs.
std::vector<DWORD> ReportedIds() {
    // Since a read waits while monitoring runs, call this from a second thread during the run, or
    // after StopMonitor. A failed read or a report that does not parse also ends the list, which
    // then shows up as too few ids in the caller's comparison.
    CDriverCom reader;
    std::vector<DWORD> ids;
    for (;;) {
        Bytes bytes;
        if (reader.ReadReport(&bytes) != 0) break;
        auto report = DriverReport::Parse(bytes);
        if (!report || report->kind == ReportEnd) break;
        ids.push_back(report->cmdId);
    }
    return ids;
}

}  // namespace

TEST(Clients, ListTheVirtualReadersWithPcscdSuffix) {
    CLab lab(2);
    ASSERT_TRUE(lab.IsReady());
    std::string out;
    // If pcsc_scan hangs, timeout ends it and returns a non-zero status, so the test fails here
    // instead of standing still.
    ASSERT_EQ(lab.Run("timeout 10 pcsc_scan -r", &out), 0) << out;
    // The trailing \"00 00\" and \"01 00\" are part of the name the command-line tools see. The
    // direct pcsc calls further down name the same readers without them.
    EXPECT_TRUE(Contains(out, "Zelnora Virtual Card Reader 0 00 00")) << out;
    EXPECT_TRUE(Contains(out, "Zelnora Virtual Card Reader 1 01 00")) << out;
    ASSERT_EQ(lab.Run("opensc-tool -l", &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Zelnora Virtual Card Reader 0 00 00")) << out;
    EXPECT_TRUE(Contains(out, "Zelnora Virtual Card Reader 1 01 00")) << out;
}

TEST(Clients, LoadedAtrIsWhatOpenscPrints) {
    CLab lab(2);
    ASSERT_TRUE(lab.IsReady());
    ASSERT_TRUE(LabLoadCard(1, {0x3B, 0x02, 0x14, 0x50}));
    // opensc-tool reads the ATR at once and does not wait for a card, so the card has to be
    // visible to clients before it runs.
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 1", true, 2000ms));
    std::string out;
    ASSERT_EQ(lab.Run("opensc-tool -r 1 -a", &out), 0) << out;
    EXPECT_TRUE(Contains(out, "3b:02:14:50")) << out;

    // A card exchanged for another without an ejection in between: a client
    // that watches the reader sees the change and the new card's ATR.
    pcsc::SCARDCONTEXT context = 0;
    ASSERT_EQ(pcsc::SCardEstablishContext(pcsc::SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), 0);
    std::vector<pcsc::ReaderStateW> states{{u"Zelnora Virtual Card Reader 1"}};
    // A zero timeout fetches the present state without waiting. It has to come before the second
    // load: taken afterwards, it would already show the new card, and the first wait below would
    // run out with no change to see.
    ASSERT_EQ(pcsc::SCardGetStatusChangeW(context, 0, &states), 0);
    ASSERT_TRUE(LabLoadCard(1, {0x3B, 0x8F, 0x80, 0x01}));
    const Bytes exchanged{0x3B, 0x8F, 0x80, 0x01};
    bool seen = false;
    // An exchange can show up as more than one event, for example no card and then a card, so
    // several are looked at. A wait that passes its 2000 ms returns non-zero and ends the loop,
    // leaving seen false.
    for (int i = 0; i < 10 && !seen; ++i) {
        // The state just reported becomes the one to wait away from. The CHANGED flag is taken out
        // because it describes the last event and is no part of the reader's state.
        states[0].currentState = states[0].eventState & ~pcsc::SCARD_STATE_CHANGED;
        if (pcsc::SCardGetStatusChangeW(context, 2000, &states) != 0) break;
        // Presence alone would also be true of the old card; the ATR tells the two apart.
        seen = (states[0].eventState & pcsc::SCARD_STATE_PRESENT) && states[0].atr == exchanged;
    }
    pcsc::SCardReleaseContext(context);
    EXPECT_TRUE(seen);
    ASSERT_EQ(lab.Run("opensc-tool -r 1 -a", &out), 0) << out;
    EXPECT_TRUE(Contains(out, "3b:8f:80:01")) << out;
    EXPECT_NE(lab.Run("opensc-tool -r 0 -a", &out), 0) << out;  // reader 0 holds no card
}

TEST(Clients, MonitoredApdusGetTheRecordsAndOneReportEach) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 0", true, 2000ms));
    // Record data is the whole response with the status word last: record 5 is a bare 6A 82,
    // record 6 gives the data 01 02 and then 90 00. The ids are the test's own choice and come
    // back in the reports.
    InsertCommand(0, 5, {0x6A, 0x82});
    InsertCommand(0, 6, {0x01, 0x02, 0x90, 0x00});
    InsertCommand(0, 7, {0x90, 0x00});

    CDriverCom control;
    ASSERT_EQ(control.StartMonitor(), 0);
    // The async policy is needed: a deferred task would not start by itself, and wait_for below
    // would return deferred instead of ready.
    auto reports = std::async(std::launch::async, [] {
        CDriverCom reader;  // the monitoring worker's own channel
        std::vector<DriverReport> got;
        for (;;) {
            Bytes bytes;
            if (reader.ReadReport(&bytes) != 0) break;
            auto report = DriverReport::Parse(bytes);
            if (!report || report->kind == ReportEnd) break;
            got.push_back(*report);
        }
        return got;
    });

    const std::string scriptFile = lab.GetRoot() + "/apdus";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before scriptor opens it.
    std::ofstream(scriptFile) << "00 A4 04 00 00\n00 B0 00 00 04\n";
    std::string out;
    ASSERT_EQ(lab.Run("scriptor -r 'Zelnora Virtual Card Reader 0 00 00' " + scriptFile, &out), 0) << out;
    // Finding both answers is not enough; their positions in the output show that the records were
    // used in the order they were queued.
    const std::size_t first = out.find("< 6A 82");
    const std::size_t second = out.find("< 01 02 90 00");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second) << out;

    // pyscard: the third record answers the next APDU.
    const std::string python =
        "/usr/bin/python3 -c 'from smartcard.System import readers\n"
        "r = [x for x in readers() if str(x).startswith(\"Zelnora Virtual Card Reader 0\")][0]\n"
        "c = r.createConnection(); c.connect()\n"
        "data, sw1, sw2 = c.transmit([0x80, 0xCA, 0x9F, 0x7F, 0x00])\n"
        "print(\"answer %02X %02X\" % (sw1, sw2))'";
    // scriptor has exited and this is a new client with its own connection, so an answer of 90 00
    // also shows that the place in the queue outlives a client.
    ASSERT_EQ(lab.Run(python, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "answer 90 00")) << out;

    // Stopping brings the end report, on which the worker leaves its loop and hands over what it
    // has collected.
    ASSERT_EQ(control.StopMonitor(), 0);
    ASSERT_EQ(reports.wait_for(5s), std::future_status::ready);
    std::vector<DriverReport> got = reports.get();
    // The loop below indexes two arrays of three by this size, so a different count has to stop
    // the test here.
    ASSERT_EQ(got.size(), 3u);
    const DWORD ids[] = {5, 6, 7};
    const Bytes apdus[] = {
        {0x00, 0xA4, 0x04, 0x00, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x04}, {0x80, 0xCA, 0x9F, 0x7F, 0x00}};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].cmdId, ids[i]);
        EXPECT_EQ(got[i].kind, static_cast<DWORD>(ReportPerformed));
        // The extra bytes of a performed report hold the command as the host sent it, not the
        // response.
        EXPECT_EQ(got[i].extra, apdus[i]);
    }
}

TEST(Clients, RecordsHandedOverInBatchesAnswerPyscardInOrder) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 0", true, 2000ms));
    // 2,000 records of 120 bytes take two INSERT_COMMANDS messages; a
    // single InsertCommand and a second batch follow.
    auto numbered = [](DWORD id) {
        // Each record can be told from the others by its bytes. Id 2001 is 0x07D1 and 2001 % 251
        // is 244, so its data is 07 D1, then 116 bytes of F4, then 90 00.
        Bytes data(120, static_cast<BYTE>(id % 251));
        data[0] = static_cast<BYTE>(id >> 8);
        data[1] = static_cast<BYTE>(id);
        data[118] = 0x90;
        data[119] = 0x00;
        return DriverCommandRecord{0, id, data};
    };
    std::vector<DriverCommandRecord> first, second;
    for (DWORD id = 1; id <= 2000; ++id) first.push_back(numbered(id));
    // Id 2001 is left out here because the single insert between the two batches supplies it.
    for (DWORD id = 2002; id <= 2010; ++id) second.push_back(numbered(id));
    std::size_t accepted = 0;
    ASSERT_EQ(CDriverCom().InsertCommands(first, &accepted), 0);
    // A batch taken in part would shift every later answer, so this is checked before anything
    // else is queued.
    ASSERT_EQ(accepted, first.size());
    InsertCommand(0, 2001, numbered(2001).data);
    ASSERT_EQ(CDriverCom().InsertCommands(second, &accepted), 0);

    CDriverCom control;
    ASSERT_EQ(control.StartMonitor(), 0);
    // Reports are read while the run goes on, because the room for unread ones is bounded and a
    // full one makes the card answer busy.
    auto reports = std::async(std::launch::async, ReportedIds);
    // The host sends one APDU more than there are records.
    const std::string python =
        "/usr/bin/python3 -c 'from smartcard.System import readers\n"
        "r = [x for x in readers() if str(x).startswith(\"Zelnora Virtual Card Reader 0\")][0]\n"
        "c = r.createConnection(); c.connect()\n"
        "for i in range(2011):\n"
        "    data, sw1, sw2 = c.transmit([0x00, 0xB0, 0x00, 0x00, 0x00])\n"
        "    print(bytes(data + [sw1, sw2]).hex())'";
    std::string out;
    // The full output is 2,010 lines of 240 hex digits and a short last one, so a failure prints
    // just its beginning.
    ASSERT_EQ(lab.Run(python, &out), 0) << out.substr(0, 2000);
    std::istringstream lines(out);
    std::string line;
    for (DWORD id = 1; id <= 2010; ++id) {
        ASSERT_TRUE(std::getline(lines, line)) << "answer " << id;
        std::string expected;
        char hex[3];
        for (BYTE b : numbered(id).data) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            expected += hex;
        }
        // One lost or repeated record would make all the following lines differ too, so the first
        // mismatch ends the test.
        ASSERT_EQ(line, expected) << "answer " << id;
    }
    ASSERT_TRUE(std::getline(lines, line));
    // The 2,011th APDU gets a bare status word. It leaves no report either, which the count of
    // 2,010 below confirms.
    EXPECT_EQ(line, "6f00");  // no record left

    ASSERT_EQ(control.StopMonitor(), 0);
    ASSERT_EQ(reports.wait_for(5s), std::future_status::ready);
    std::vector<DWORD> ids = reports.get();
    ASSERT_EQ(ids.size(), 2010u);
    for (DWORD i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i + 1) << "report " << i;
}

TEST(Clients, PluginReconnectsWhenTheDaemonComesBack) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    const std::string pidFile = lab.GetRoot() + "/dev/zelvscd.pid";
    // The string the lambda returns lives until the end of the full expression, so its c_str() is
    // still valid while atoi reads it.
    const pid_t labDaemon = std::atoi([&] {
        std::ifstream in(pidFile);
        std::string text;
        std::getline(in, text);
        return text;
    }()
                                          .c_str());
    ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 0", true, 2000ms));

    // The daemon goes away: the reader shows no card and clients fail cleanly.
    ASSERT_EQ(::kill(labDaemon, SIGTERM), 0);
    EXPECT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 0", false, 2000ms));
    // The old daemon removes its sockets as it ends: the new one comes after.
    for (int i = 0; i < 300 && ::kill(labDaemon, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    std::string out;
    EXPECT_NE(lab.Run("opensc-tool -r 0 -a", &out), 0) << out;

    const pid_t daemon = ::fork();
    if (daemon == 0) {
        // The new daemon gets no arguments, just the environment inherited from this process. If
        // exec fails, the child leaves through _exit, so it does not run the rest of the test or
        // its cleanup.
        const std::string program = lab.GetBin() + "/zelvscd";
        ::execl(program.c_str(), "zelvscd", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(daemon, 0);
    bool loaded = false;
    for (int i = 0; i < 300 && !loaded; ++i) {
        std::this_thread::sleep_for(10ms);
        // Loading the card doubles as the readiness check, tried again until the new daemon takes
        // it. Its ATR differs from the 3B 00 loaded before, so the output below cannot come from
        // the old card.
        loaded = LabLoadCard(0, {0x3B, 0x02, 0x14, 0x50});
    }
    EXPECT_TRUE(loaded);
    // The test restarts the daemon but not pcscd, so the plugin already loaded there has to find
    // the new daemon by itself.
    EXPECT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 0", true, 2000ms));
    EXPECT_EQ(lab.Run("opensc-tool -r 0 -a", &out), 0) << out;
    EXPECT_TRUE(Contains(out, "3b:02:14:50")) << out;
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
}

TEST(Clients, TheLongestResponsePcscLiteCarriesReachesTheHostAndLongerRecordsAreRefused) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 0", true, 2000ms));

    // pcsc-lite carries at most 65,548 response bytes to a host (its
    // MAX_BUFFER_SIZE_EXTENDED); a longer record is refused at once.
    Bytes longest(65548, 0x11);
    longest[65546] = 0x90;
    longest[65547] = 0x00;
    InsertCommand(0, 1, longest);
    Bytes tooLong(65549, 0x22);
    // Built by hand because the InsertCommand helper asserts success, and here a refusal is
    // expected. Id 9 must then be missing from the reports at the end.
    Bytes record = DriverCommandRecord{0, 9, tooLong}.Build();
    EXPECT_NE(CDriverCom().InsertCommand(record.data(), static_cast<DWORD>(record.size())), 0);
    Bytes medium(300, 0x33);
    medium[298] = 0x90;
    medium[299] = 0x00;
    InsertCommand(0, 2, medium);

    CDriverCom control;
    ASSERT_EQ(control.StartMonitor(), 0);
    pcsc::SCARDCONTEXT context = 0;
    ASSERT_EQ(pcsc::SCardEstablishContext(pcsc::SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), 0);
    pcsc::SCARDHANDLE card = 0;
    std::uint32_t protocol = 0;
    ASSERT_EQ(pcsc::SCardConnectW(context, u"Zelnora Virtual Card Reader 0", pcsc::SCARD_SHARE_SHARED,
                                  pcsc::SCARD_PROTOCOL_T0 | pcsc::SCARD_PROTOCOL_T1, &card, &protocol),
              0);
    const std::uint8_t apdu[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
    Bytes buffer(70000);
    // On entry this is the room offered, on return the bytes received. It equals the longest
    // response exactly, although the buffer itself is larger.
    std::uint32_t length = 65548;
    EXPECT_EQ(pcsc::SCardTransmit(card, protocol, apdu, sizeof apdu, buffer.data(), &length), 0);
    EXPECT_EQ(length, 65548u);
    EXPECT_TRUE(std::equal(longest.begin(), longest.end(), buffer.begin()));
    // The call before has overwritten length, so it is set again. The medium record coming next
    // shows that the refused one took no place in the queue.
    length = 1024;
    EXPECT_EQ(pcsc::SCardTransmit(card, protocol, apdu, sizeof apdu, buffer.data(), &length), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), medium);
    pcsc::SCardDisconnect(card, pcsc::SCARD_LEAVE_CARD);
    pcsc::SCardReleaseContext(context);

    ASSERT_EQ(control.StopMonitor(), 0);
    // Read after the stop, so the end report is there to finish the loop and no second thread is
    // needed.
    EXPECT_EQ(ReportedIds(), (std::vector<DWORD>{1, 2}));
}

TEST(Clients, AfterAManagerDiedWhileMonitoringTheNextRunsHostGetsTheNextRunsRecord) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 0", true, 2000ms));

    // A manager queues its record, starts monitoring and is killed in its
    // worker's read.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t manager = ::fork();
    if (manager == 0) {
        {
            // The inner scope closes the channel that started the run, so of those the child
            // opened just the worker's is left when it is killed.
            CDriverCom start;
            Bytes record = DriverCommandRecord{0, 1, {0x55, 0x90, 0x00}}.Build();
            if (start.InsertCommand(record.data(), static_cast<DWORD>(record.size())) != 0 || start.StartMonitor() != 0)
                ::_exit(1);
        }
        CDriverCom worker;
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        Bytes report;
        worker.ReadReport(&report);
        ::_exit(0);
    }
    ASSERT_GT(manager, 0);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // The child writes its byte before it calls ReadReport; the pause gives it time to be inside
    // that read when the kill comes.
    std::this_thread::sleep_for(50ms);
    ::kill(manager, SIGKILL);
    ::waitpid(manager, nullptr, 0);
    // A killed manager sends no StopMonitor. The next record is queued after the old run has
    // ended, so that it belongs to the new one.
    ASSERT_TRUE(zelvsc::test::WaitForMonitoringEnd(lab.GetRoot() + "/dev/ZelVirtualSmartCard"));

    // The next manager's run: its host gets its record.
    InsertCommand(0, 2, {0x6A, 0x82});
    CDriverCom control;
    ASSERT_EQ(control.StartMonitor(), 0);
    const std::string scriptFile = lab.GetRoot() + "/apdus";
    std::ofstream(scriptFile) << "00 A4 04 00 00\n";
    std::string out;
    ASSERT_EQ(lab.Run("scriptor -r 'Zelnora Virtual Card Reader 0 00 00' " + scriptFile, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "< 6A 82")) << out;
    // The dead manager's record was queued first and not used. Had it been left over, the host's
    // single APDU would have received it instead of 6A 82.
    EXPECT_FALSE(Contains(out, "< 55 90 00")) << out;
    ASSERT_EQ(control.StopMonitor(), 0);
}

// Takes more than the plugin's 3 s reply limit: that limit is what it is about.
TEST(Clients, AnApduTheHostGaveUpOnUsesNoRecordAndIsNotReported) {
    CLab lab(1);
    ASSERT_TRUE(lab.IsReady());
    const pid_t labDaemon = std::atoi([&] {
        std::ifstream in(lab.GetRoot() + "/dev/zelvscd.pid");
        std::string text;
        std::getline(in, text);
        return text;
    }()
                                          .c_str());
    // atoi gives 0 for a missing or empty file, and kill with pid 0 would signal the whole process
    // group.
    ASSERT_GT(labDaemon, 0);
    ASSERT_TRUE(LabLoadCard(0, {0x3B, 0x00}));
    ASSERT_TRUE(LabClientSeesCard(u"Zelnora Virtual Card Reader 0", true, 2000ms));
    // A response too long for the ring has to come from the daemon. A short one could be answered
    // from the ring even with the daemon stopped, and the first APDU would not fail.
    InsertCommand(0, 1, zelvsc::test::LongerThanARing(0x61, 0x01));
    InsertCommand(0, 2, {0x90, 0x00});
    CDriverCom control;
    ASSERT_EQ(control.StartMonitor(), 0);

    // pyscard sends one APDU while the daemon is stopped past the plugin's
    // reply limit, then, with the daemon going again, a second one.
    const std::string python =
        "/usr/bin/python3 -c 'import os, signal, time\n"
        "from smartcard.System import readers\n"
        "r = [x for x in readers() if str(x).startswith(\"Zelnora Virtual Card Reader 0\")][0]\n"
        "c = r.createConnection(); c.connect()\n"
        "os.kill(" +
        std::to_string(labDaemon) +
        ", signal.SIGSTOP)\n"
        "try:\n"
        "    c.transmit([0x00, 0xB0, 0x00, 0x00, 0x02]); print(\"first answered\")\n"
        "except Exception as e:\n"
        "    print(\"first failed\")\n"
        "os.kill(" +
        std::to_string(labDaemon) +
        ", signal.SIGCONT)\n"
        "time.sleep(0.2)\n"
        "data, sw1, sw2 = c.transmit([0x00, 0xB0, 0x00, 0x00, 0x02])\n"
        "print(\"second %d %02X %02X\" % (len(data), sw1, sw2))'";
    std::string out;
    // The status is kept and checked after the SIGCONT below, so a script that ends early cannot
    // leave the daemon stopped. For a daemon already running the extra signal changes nothing.
    const int status = lab.Run(python, &out);
    ::kill(labDaemon, SIGCONT);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(Contains(out, "first failed")) << out;
    // The first record is 298 data bytes and 61 01. Had the abandoned APDU used it up, this line
    // would read \"second 0 90 00\".
    EXPECT_TRUE(Contains(out, "second 298 61 01")) << out;  // the first record, not the one after it
    ASSERT_EQ(control.StopMonitor(), 0);
    EXPECT_EQ(ReportedIds(), std::vector<DWORD>{1});
}
