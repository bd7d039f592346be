// INSERT_COMMANDS against the real daemon, through CDriverCom::InsertCommands:
// order, the queue limits and refused or broken batches.

#include <gtest/gtest.h>

#include <memory>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "platform/devio.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

using namespace zelvsc::test;
using namespace zelvsc::card;

namespace {

// The daemon's bound on records queued plus reports unread.
constexpr DWORD kMaxQueuedEntries = 1u << 20;

using Records = std::vector<DriverCommandRecord>;

// A record whose data tells it apart: its id, then filler up to size bytes.
DriverCommandRecord Numbered(DWORD reader, DWORD cmdId, std::size_t size = 8) {
    // The size is raised to at least 3 so the three id bytes below always fit: size 1 yields 3
    // bytes. Filler repeats every 64 ids, so only the first three bytes tell records apart, and
    // they do so for ids below 2^24. Id 3003 (0x0BBB) gives BB 0B 00, then 0x7B as filler.
    std::vector<BYTE> data(std::max<std::size_t>(size, 3), static_cast<BYTE>(0x40 + cmdId % 64));
    data[0] = static_cast<BYTE>(cmdId);
    data[1] = static_cast<BYTE>(cmdId >> 8);
    data[2] = static_cast<BYTE>(cmdId >> 16);
    return {reader, cmdId, std::move(data)};
}

// Each test gets its own daemon with two readers, a loaded card in each and one client connected
// per reader. Records go in through the driver side and come out through Transmit, so a test reads
// the queue back by counting and comparing replies.
class BatchInsert : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "2"}));
        for (DWORD reader : {0u, 1u}) {
            std::vector<BYTE> load = LoadCardRequest{reader, {0x3B, 0x02, 0x14, 0x50}}.Build();
            ASSERT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
            // A failed ASSERT in SetUp keeps the test body from running, so tests may use both
            // clients without a null check.
            m_cards[reader] = std::make_unique<CardClient>();
            ASSERT_TRUE(m_cards[reader]->Connect(m_dir.File(kSocketName)));
            auto hello = m_cards[reader]->Call(kOpHelloCmd, reader);
            ASSERT_TRUE(hello && hello->header.status == kCardOk);
        }
    }

    // The same APDU goes out each time, so what comes back depends only on the queue. Without a
    // reply the result is empty, which equals neither a numbered record nor kNoRecord, and the
    // caller's comparison fails as well.
    std::vector<BYTE> Transmit(DWORD reader) {
        static const std::vector<BYTE> kApdu = {0x00, 0xB0, 0x00, 0x00, 0x00};
        auto reply = m_cards[reader]->Transmit(reader, kApdu);
        EXPECT_TRUE(reply && reply->header.status == kCardOk);
        return reply ? reply->payload : std::vector<BYTE>{};
    }

    static LONG InsertOne(const DriverCommandRecord& record) {
        std::vector<BYTE> bytes = record.Build();
        return CDriverCom().InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size()));
    }

    // Members are destroyed in reverse order: the clients go first, then the daemon, and last the
    // directory both of them use.
    TempDeviceDir m_dir;
    Daemon m_daemon;
    std::unique_ptr<CardClient> m_cards[2];
};

// The answer once a reader's queue is used up. Expecting it after the last record shows that
// nothing extra was queued.
const std::vector<BYTE> kNoRecord = {0x6F, 0x00};

TEST_F(BatchInsert, OrderHoldsAcrossMessagesReadersAndSingleInserts) {
    // 3,000 records of 100 bytes take three messages for reader 0; two for
    // reader 1 in the middle split the list once more.
    Records first;
    for (DWORD id = 1; id <= 3000; ++id) {
        first.push_back(Numbered(0, id, 100));
        if (id == 1500) first.insert(first.end(), {Numbered(1, 5001), Numbered(1, 5002)});
    }
    std::size_t accepted = 0;
    ASSERT_EQ(CDriverCom().InsertCommands(first, &accepted), 0);
    EXPECT_EQ(accepted, first.size());
    // A single insert between two batches has to land behind the first and ahead of the second.
    ASSERT_EQ(InsertOne(Numbered(0, 3001)), 0);
    const Records second{Numbered(0, 3002), Numbered(0, 3003, 1), Numbered(0, 3004, kMaxApdu)};
    ASSERT_EQ(CDriverCom().InsertCommands(second, &accepted), 0);
    EXPECT_EQ(accepted, 3u);

    CDriverCom control;
    ASSERT_EQ(control.StartMonitor(), 0);
    for (DWORD id = 1; id <= 3004; ++id) {
        // Ids from 3002 on index the second batch: 3002 is element 0 and 3004 is element 2.
        const std::vector<BYTE> expected =
            id <= 3000 ? Numbered(0, id, 100).data : (id == 3001 ? Numbered(0, id).data : second[id - 3002].data);
        ASSERT_EQ(Transmit(0), expected) << "record " << id;
    }
    EXPECT_EQ(Transmit(0), kNoRecord);
    EXPECT_EQ(Transmit(1), Numbered(1, 5001).data);
    EXPECT_EQ(Transmit(1), Numbered(1, 5002).data);
    EXPECT_EQ(Transmit(1), kNoRecord);

    // One report per performed record, in the order they were performed.
    CDriverCom reader;
    // Reports follow the transmits, not the queue: 5001 was queued right after 1500 but performed
    // after 3004, so it is report 3005. The loop stops at 3006 because one more read would wait
    // while monitoring runs.
    for (DWORD expected = 1; expected <= 3006; ++expected) {
        std::vector<BYTE> bytes;
        ASSERT_EQ(reader.ReadReport(&bytes), 0);
        auto report = DriverReport::Parse(bytes);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->cmdId, expected <= 3004 ? expected : 5001 + (expected - 3005)) << "report " << expected;
    }
    EXPECT_EQ(control.StopMonitor(), 0);
}

TEST_F(BatchInsert, TheQueueLimitsRefuseAsForSingleInsertsAndKeepWhatWasQueued) {
    CDriverCom com;
    std::size_t accepted = 0;
    // Entries: one short of the bound is taken, then exactly one more.
    {
        Records fill;
        fill.reserve(kMaxQueuedEntries - 1);
        // One data byte each keeps the total near 1 MiB, so the entry bound is reached long before
        // the bound on data bytes.
        for (DWORD id = 0; id < kMaxQueuedEntries - 1; ++id) fill.push_back({0, id, {static_cast<BYTE>(id)}});
        ASSERT_EQ(com.InsertCommands(fill, &accepted), 0);
        EXPECT_EQ(accepted, fill.size());
    }
    // Cleared so that an error left by an earlier call can't satisfy the check below.
    SetLastError(0);
    // 1,048,575 entries are queued. The first record takes the last place and the second is
    // refused, hence a failed call with one accepted.
    EXPECT_EQ(com.InsertCommands(Records{Numbered(0, 1), Numbered(0, 2)}, &accepted), 7);
    EXPECT_EQ(accepted, 1u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(InsertOne(Numbered(0, 3)), 7);
    EXPECT_EQ(com.InsertCommands(Records{Numbered(1, 4)}, &accepted), 7);  // the bound counts every reader
    EXPECT_EQ(accepted, 0u);
    ASSERT_EQ(com.StartMonitor(), 0);
    EXPECT_EQ(Transmit(0), std::vector<BYTE>{0});  // the first queued is still first
    // The byte limit below is counted from an empty queue, so the leftover records must go first.
    ASSERT_EQ(com.StopMonitor(), 0);               // drops the rest

    // Data bytes: 256 MiB less one byte, from records of the longest length.
    const std::size_t bound = 256u << 20;
    std::size_t queued = 0;
    DWORD id = 0;
    // The last record is shortened to end exactly one byte below the bound. The sum counts the
    // size asked for, so it matches the queue only while that last record has at least 3 bytes,
    // the least Numbered builds.
    while (queued < bound - 1) {
        Records chunk;
        for (int i = 0; i < 64 && queued < bound - 1; ++i) {
            const std::size_t size = std::min<std::size_t>(kMaxApdu, bound - 1 - queued);
            chunk.push_back(Numbered(0, id++, size));
            queued += size;
        }
        ASSERT_EQ(com.InsertCommands(chunk, &accepted), 0) << "after " << queued << " bytes";
    }
    // The first one-byte record fills the bound exactly; the second would pass it.
    EXPECT_EQ(com.InsertCommands(Records{{0, 90, {0x01}}, {0, 91, {0x02}}}, &accepted), 7);
    EXPECT_EQ(accepted, 1u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(InsertOne({0, 92, {0x03}}), 7);
    EXPECT_EQ(com.InsertCommands(Records{{0, 93, {0x04}}}, &accepted), 7);
    EXPECT_EQ(accepted, 0u);
    ASSERT_EQ(com.StartMonitor(), 0);
    EXPECT_EQ(Transmit(0), Numbered(0, 0, kMaxApdu).data);
    EXPECT_EQ(com.StopMonitor(), 0);
}

TEST_F(BatchInsert, ARefusedRecordStopsItsBatchAndABrokenBatchEndsOnlyItsConnection) {
    CDriverCom com;
    // Starts at a value no case expects, so a first call that left it unset would show.
    std::size_t accepted = 99;
    // Refused records, each as InsertCommand refuses it: the records before
    // stay queued and the connection serves on.
    const struct {
        const char* what;
        Records records;
        // Also the index of the record that is refused, since the batch stops there.
        std::size_t accepted;
        DWORD error;
    } refused[] = {
        {"data too long for a host",
         {Numbered(0, 1), Numbered(0, 2, kMaxApdu + 1), Numbered(0, 3)},
         1,
         ERROR_INVALID_PARAMETER},
        {"no data", {{0, 4, {}}, Numbered(0, 5)}, 0, ERROR_INVALID_PARAMETER},
        {"a reader not served", {Numbered(5, 6)}, 0, ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(com.InsertCommands(c.records, &accepted), 7) << c.what;
        EXPECT_EQ(accepted, c.accepted) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        // The refused record sent alone must fail too. In the first case this is element 1, id 2.
        const std::vector<BYTE> single = c.records[c.accepted].Build();
        EXPECT_EQ(CDriverCom().InsertCommand(single.data(), static_cast<DWORD>(single.size())), 7) << c.what;
    }

    // A reply place too small for the answer: nothing is queued.
    const std::vector<BYTE> batch = DriverCommandBatch{0, {{7, Numbered(0, 7).data}}}.Build();
    // The raw device call lets the test choose the reply length and send bytes that no builder
    // would produce.
    HANDLE device = CreateFileW(kDriverDevicePath, FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    BYTE out[8];
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_ZELVSC_INSERT_COMMANDS, batch.data(), static_cast<DWORD>(batch.size()),
                                 out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A broken batch (a count above its entries): answered, nothing queued,
    // and that connection ends; others go on.
    std::vector<BYTE> broken = batch;
    // The count follows the 4-byte reader number, low byte first. It was 1, and 2 claims an entry
    // the buffer doesn't hold.
    broken[4] = 2;
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_ZELVSC_INSERT_COMMANDS, broken.data(), static_cast<DWORD>(broken.size()),
                                 out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The batch itself is valid and the reply place large enough, so this fails only because the
    // connection has ended.
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_ZELVSC_INSERT_COMMANDS, batch.data(), static_cast<DWORD>(batch.size()),
                                 out, sizeof out, &returned, nullptr));
    CloseHandle(device);

    ASSERT_EQ(com.InsertCommands(Records{Numbered(0, 8)}, &accepted), 0);
    ASSERT_EQ(com.StartMonitor(), 0);
    EXPECT_EQ(Transmit(0), Numbered(0, 1).data);
    // Id 8 right after id 1 proves that the rest left nothing behind: 2, 4 and 6 were refused, 3
    // and 5 stood behind a refused record, and both attempts with 7 queued nothing.
    EXPECT_EQ(Transmit(0), Numbered(0, 8).data);
    EXPECT_EQ(Transmit(0), kNoRecord);
    EXPECT_EQ(com.StopMonitor(), 0);
}

}  // namespace
