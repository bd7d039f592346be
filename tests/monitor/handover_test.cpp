// Start's hand-over of the command list, with the real zelvscd: the records
// go over in batches, and the history, the counts, the statuses and what the
// driver queued are those of one InsertCommand per record; a long list shows
// its progress in the status bar, and a Stop or a close during the hand-over
// ends it and stops the run.

#include <gtest/gtest.h>

#include <QTimer>

#include "MonitorFixture.h"
#include "driver/CDriverCom.h"
#include "res/resource.h"
#include "vdriver/control_records.h"

using namespace zelvsc::test::monitor;
using zelvsc::test::CardClient;
using zelvsc::test::Daemon;
using zelvsc::test::TempDeviceDir;

namespace {

std::vector<std::u16string> Tail(const std::vector<std::u16string>& all, std::size_t n) {
    return {all.end() - static_cast<long>(std::min(n, all.size())), all.end()};
}

// A channel without the batch request, as an older driver: Start then hands
// every record over with its own InsertCommand, the reference for the
// batched hand-over.
class SingleInsertChannel : public CDriverCom {
public:
    LONG InsertCommands(std::span<const DriverCommandRecord>, std::size_t* pAccepted) override {
        if (pAccepted) *pAccepted = 0;
        SetLastError(ERROR_INVALID_FUNCTION);
        return DriverReadFailed;
    }
};

struct StartResult {
    std::vector<std::u16string> history;  // what Start logged
    std::vector<std::uint32_t> statuses;
    std::vector<std::int32_t> readers;       // each record's readerIndex
    std::vector<std::vector<BYTE>> answers;  // the card's answers after Start
    bool operator==(const StartResult&) const = default;
};

// One Start over records with a fresh daemon (two readers, the second
// selected), then as many transmits to reader 1 as there are records.
StartResult RunStart(const std::vector<Rec>& records, bool singleInserts) {
    TempStateRoot root;
    TempDeviceDir dir;
    Daemon daemon;
    StartResult result;
    if (!daemon.Start(dir.path(), {"--readers", "2"})) {
        ADD_FAILURE() << "no daemon";
        return result;
    }
    if (singleInserts)
        CZelVirtualSmartCardDoc::SetDriverComFactory([] { return std::make_unique<SingleInsertChannel>(); });
    {
        Manager m(2);
        m.SelectReader(1);
        m.Load(records);
        const std::size_t before = m.History().size();
        EXPECT_TRUE(m.Command(ID_OPERATION_START));
        const std::vector<std::u16string> history = m.History();
        result.history.assign(history.begin() + static_cast<long>(before), history.end());
        for (std::size_t i = 0; i < records.size(); ++i) {
            result.statuses.push_back(m.Doc().GetCommand(i)->status);
            result.readers.push_back(m.Doc().GetCommand(i)->readerIndex);
        }
        std::vector<BYTE> load = LoadCardRequest{1, {0x3B, 0x02, 0x14, 0x50}}.Build();
        EXPECT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
        CardClient card;
        EXPECT_TRUE(card.Connect(dir.File(zelvsc::card::kSocketName)));
        auto hello = card.Call(zelvsc::card::kOpHelloCmd, 1);
        EXPECT_TRUE(hello && hello->header.status == zelvsc::card::kCardOk);
        const std::vector<BYTE> select = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
        for (std::size_t i = 0; i < std::min<std::size_t>(records.size(), 4); ++i) {
            auto reply = card.Transmit(1, select);
            result.answers.push_back(reply ? reply->payload : std::vector<BYTE>{});
        }
        m.Command(ID_OPERATION_STOP);
    }
    CZelVirtualSmartCardDoc::SetDriverComFactory(nullptr);
    return result;
}

struct HandOverCase {
    const char* name;
    std::vector<Rec> records;
    std::vector<std::u16string> history;
    std::size_t pending;  // records from the start that become "Not process"
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

std::vector<Rec> Numbered(std::size_t n) {
    std::vector<Rec> records;
    for (std::size_t i = 0; i < n; ++i) records.push_back({static_cast<DWORD>(i + 1), {0x90, static_cast<BYTE>(i)}});
    return records;
}

// Data the driver refuses (longer than any command APDU it answers with).
const std::vector<BYTE> kTooLong(65549, 0x90);

std::vector<Rec> RefusedAt(std::size_t n, std::size_t refused, std::size_t empty) {
    std::vector<Rec> records = Numbered(n);
    records[refused].data = kTooLong;
    records[empty].data.clear();
    return records;
}

class HandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, GivesWhatOneInsertPerRecordGives) {
    const HandOverCase& c = GetParam();
    const StartResult batched = RunStart(c.records, false);
    EXPECT_EQ(batched.history, c.history);
    for (std::size_t i = 0; i < c.records.size(); ++i) {
        EXPECT_EQ(batched.statuses[i], i < c.pending ? StatusPending : StatusLoaded) << "record " << i;
        EXPECT_EQ(batched.readers[i], i < c.pending ? 1 : -1) << "record " << i;
    }
    EXPECT_EQ(batched, RunStart(c.records, true));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HandOver,
    ::testing::Values(
        HandOverCase{"ThreeRecords",
                     Numbered(3),
                     {u"Nr. items inserted 3. Operation finish with success.", u"Monitor start with success."},
                     3},
        HandOverCase{"RecordsWithoutDataStayBehind",
                     {{1, {0x90, 0x00}}, {2, {}}, {3, {0x61, 0x10}}, {4, {}}},
                     {u"Nr. items inserted 2. Operation finish with success.", u"Monitor start with success."},
                     4},
        HandOverCase{"RefusedFirst",
                     RefusedAt(3, 0, 2),
                     {u"Nr. items inserted 0. Operation finish with error.", u"Monitor start with error."},
                     1},
        // The refusal falls inside the third slice of 512 records, after a
        // record without data in the same slice.
        HandOverCase{"RefusedPartWayInABatch",
                     RefusedAt(1500, 1200, 1100),
                     {u"Nr. items inserted 1199. Operation finish with error.", u"Monitor start with error."},
                     1201}));

class LongList : public ::testing::Test {
protected:
    static constexpr std::size_t kRecords = 100000;

    void SetUp() override {
        ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "1"}));
        m_manager = std::make_unique<Manager>(1);
        ASSERT_TRUE(m_manager->Window().Started());
        std::vector<Rec> records(kRecords);
        for (std::size_t i = 0; i < kRecords; ++i) records[i] = {static_cast<DWORD>(i + 1), {0x90, 0x00}};
        m_manager->Load(records);
    }
    void TearDown() override { m_manager.reset(); }

    CString Pane() {
        auto* bar = static_cast<CStatusBar*>(m_manager->Frame().GetControlBar(AFX_IDW_STATUS_BAR));
        return bar ? bar->GetPaneText(0) : CString();
    }
    // Records from the start that Start reached.
    std::size_t Reached() {
        std::size_t n = 0;
        while (n < kRecords && m_manager->Doc().GetCommand(n)->status == StatusPending) ++n;
        for (std::size_t i = n; i < kRecords; ++i)
            EXPECT_EQ(m_manager->Doc().GetCommand(i)->status, StatusLoaded) << "record " << i;
        return n;
    }

    TempStateRoot m_root;
    TempDeviceDir m_dir;
    Daemon m_daemon;
    std::unique_ptr<Manager> m_manager;
};

TEST_F(LongList, TheStatusBarShowsTheProgressAndStartAndEditingAreOff) {
    Manager& m = *m_manager;
    const CString idle = Pane();
    std::vector<std::u16string> panes;
    bool startOff = true, newOff = true;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!m.Doc().IsStarting()) return;
        panes.push_back(Pane());
        startOff = startOff && !m.Command(ID_OPERATION_START);
        newOff = newOff && !m.Command(ID_FILE_NEW);
    });
    probe.start(1);
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    probe.stop();

    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Nr. items inserted 100000. Operation finish with success.",
                                           u"Monitor start with success."}));
    EXPECT_EQ(Reached(), kRecords);
    ASSERT_FALSE(panes.empty());
    int last = -1;
    for (const std::u16string& pane : panes) {
        int n = -1, of = -1;
        ASSERT_EQ(std::sscanf(CString(pane).ToUtf8().c_str(), "Inserting records: %d of %d", &n, &of), 2)
            << CString(pane).ToUtf8();
        EXPECT_EQ(of, static_cast<int>(kRecords));
        EXPECT_GT(n, last);
        last = n;
    }
    EXPECT_TRUE(startOff);
    EXPECT_TRUE(newOff);
    EXPECT_EQ(Pane(), idle);
    EXPECT_EQ(m.Doc().GetCommands().size(), kRecords);
}

TEST_F(LongList, StopDuringTheHandOverEndsItAndStopsTheRun) {
    Manager& m = *m_manager;
    bool stopTaken = false;
    // A timer of the test's own, so that it cannot fire after the test.
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout,
                     [&] { stopTaken = m.Doc().IsStarting() && m.Command(ID_OPERATION_STOP); });
    stop.start(0);
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_TRUE(stopTaken);
    const std::size_t reached = Reached();
    EXPECT_GT(reached, 0u);
    EXPECT_LT(reached, kRecords);
    CString inserted;
    inserted.Format(u"Nr. items inserted %d. Operation finish with success.", static_cast<int>(reached));
    EXPECT_EQ(Tail(m.History(), 4),
              (std::vector<std::u16string>{inserted, u"Monitor start with success.", u"Total commands executed 0",
                                           u"Monitor stop with success."}));
    EXPECT_FALSE(m.Doc().IsMonitoring());

    // Nothing of the cut hand-over stays queued: a new Start hands over the
    // whole list again.
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Nr. items inserted 100000. Operation finish with success.",
                                           u"Monitor start with success."}));
    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
}

TEST_F(LongList, ClosingTheWindowDuringTheHandOverStopsTheRunThenCloses) {
    Manager& m = *m_manager;
    CZelVirtualSmartCardDoc* doc = &m.Doc();
    doc->m_bAutoDelete = FALSE;  // kept past the close, to read its history
    bool closeDuringStart = false;
    QTimer close;
    close.setSingleShot(true);
    QObject::connect(&close, &QTimer::timeout, [&] {
        closeDuringStart = doc->IsStarting();
        m.Frame().OnClose();
    });
    close.start(0);
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_TRUE(closeDuringStart);
    // The close waits for Start; it then runs from the event loop.
    std::vector<std::u16string> history;
    for (const auto& entry : doc->GetHistory()) history.push_back(entry->text);
    ASSERT_GE(history.size(), 4u);
    EXPECT_EQ(Tail(history, 3),
              (std::vector<std::u16string>{u"Monitor start with success.", u"Total commands executed 0",
                                           u"Monitor stop with success."}));
    EXPECT_FALSE(doc->IsMonitoring());
    EXPECT_TRUE(m.WaitUntil([&] { return doc->FindCmdListView() == nullptr; }, 2000));
    EXPECT_FALSE(doc->IsMonitoring());
    delete doc;
}

}  // namespace
