// CDriverCom's result codes and buffer rules, against a driver absent and
// against a scripted fake driver on the same device path.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "platform/devio_server.h"
#include "vdriver/card_wire.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

using namespace zelvsc;

namespace {

using Bytes = std::vector<BYTE>;

TEST(DriverComAbsent, EveryOperationGivesFive) {
    test::TempDeviceDir dir;  // nobody serves in it
    CDriverCom com;
    const BYTE request[6] = {0, 0, 0, 0, 0x3B, 0};
    // A value no driver would give, to show that a failed query leaves the caller's string as it
    // was.
    std::u16string version = u"untouched";
    std::vector<BYTE> report;
    EXPECT_EQ(com.QueryVersion(&version), 5);
    EXPECT_EQ(version, u"untouched");
    EXPECT_EQ(com.QueryReaderName(0), u"");
    EXPECT_EQ(com.StartMonitor(), 5);
    EXPECT_EQ(com.StopMonitor(), 5);
    EXPECT_EQ(com.LoadCard(request, sizeof request), 5);
    EXPECT_EQ(com.InsertCommand(request, sizeof request), 5);
    EXPECT_EQ(com.ReadReport(&report), 5);
    // A null report gives 5 here but 6 when a driver is present: the device is checked before the
    // argument.
    EXPECT_EQ(com.ReadReport(nullptr), 5);
    // Starts at 99 so that the 0 below proves InsertCommands sets the count even when no driver
    // answers.
    std::size_t accepted = 99;
    const DriverCommandRecord record{0, 1, {0x90, 0x00}};
    EXPECT_EQ(com.InsertCommands({&record, 1}, &accepted), 5);
    EXPECT_EQ(accepted, 0u);
    // Only a missing request comes before the device check.
    EXPECT_EQ(com.LoadCard(nullptr, 6), 3);
}

// A fake driver: answers from a script and records what it was asked.
class FakeDriver : public ::testing::Test {
protected:
    // Holds its own copy of the input bytes, so a test can look at them after the request is over.
    struct Seen {
        devio::Op op;
        DWORD code;
        Bytes input;
        DWORD capacity;
    };

    void Serve(std::function<devio::Reply(const devio::Request&)> script) {
        // The ASSERT leaves only this helper, not the test that called it. The script is captured
        // by value and so stays valid after Serve returns.
        ASSERT_TRUE(m_server.Start(m_dir.File(kDriverDeviceName), [this, script](const devio::Request& request) {
            {
                // The lock covers only the recording; the script runs after it is released. A
                // script with state of its own gets no protection from this mutex.
                std::lock_guard lock(m_mutex);
                m_seen.push_back({request.op, request.ioControlCode, Bytes(request.input.begin(), request.input.end()),
                                  request.outCapacity});
            }
            return std::optional<devio::Reply>(script(request));
        }));
    }

    std::vector<Seen> Seen_() {
        // Returns a copy made under the lock, so the caller can walk through it while the server
        // goes on. Requests pile up over several Serve calls, because nothing clears the list.
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    // Writes the low byte first: u"A" becomes 41 00, followed by 00 00 unless terminate is false.
    static Bytes Utf16(const std::u16string& text, bool terminate = true) {
        Bytes out;
        for (char16_t c : text) {
            out.push_back(static_cast<BYTE>(c));
            out.push_back(static_cast<BYTE>(c >> 8));
        }
        if (terminate) out.insert(out.end(), {0, 0});
        return out;
    }

    test::TempDeviceDir m_dir;
    devio::DeviceServer m_server;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

TEST_F(FakeDriver, RequestsCarryTheirCodesInputsAndCapacities) {
    Serve([](const devio::Request&) { return devio::Reply{}; });
    {
        CDriverCom com;
        const BYTE load[6] = {1, 0, 0, 0, 0x3B, 0};
        // The record is 13 bytes long, and its first four bytes, low byte first, hold that same
        // 13.
        const BYTE record[13] = {13, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0x90};
        std::vector<BYTE> report;
        std::u16string version;
        com.LoadCard(load, sizeof load);
        com.StartMonitor();
        com.StopMonitor();
        com.InsertCommand(record, sizeof record);
        com.QueryVersion(&version);
        com.ReadReport(&report);
    }
    auto seen = Seen_();
    // Checks that there are exactly six requests before the loop uses the same index on the table
    // of expected ones. It also shows that opening the device sends the script nothing.
    ASSERT_EQ(seen.size(), 6u);
    struct Expected {
        devio::Op op;
        DWORD code;
        Bytes input;
        // How many reply bytes the client offers room for: 0 where it expects none, 4 for an
        // inserted command, 520 for the version and 1024 for a report.
        DWORD capacity;
    } expected[] = {
        {devio::kOpIoctl, 0x222004, {1, 0, 0, 0, 0x3B, 0}, 0},
        {devio::kOpIoctl, 0x222010, {1, 0, 0, 0}, 0},
        {devio::kOpIoctl, 0x222014, {0, 0, 0, 0}, 0},
        {devio::kOpIoctl, 0x22200C, {13, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0x90}, 4},
        {devio::kOpIoctl, 0x222018, {}, 520},
        {devio::kOpRead, 0, {}, 1024},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].op, expected[i].op) << i;
        EXPECT_EQ(seen[i].code, expected[i].code) << i;
        EXPECT_EQ(seen[i].input, expected[i].input) << i;
        EXPECT_EQ(seen[i].capacity, expected[i].capacity) << i;
    }
}

TEST_F(FakeDriver, OutputWhereNoneIsDueCountsAsFailure) {
    // Succeeds, but with 4 bytes of output.
    Serve([](const devio::Request& request) {
        // Never sends more than the client has room for. InsertCommand offers 4 bytes, so it gets
        // 4 and must fail, although the driver's status is 0.
        return devio::Reply{0, Bytes(std::min<DWORD>(4, request.outCapacity), 0)};
    });
    CDriverCom com;
    const BYTE record[13] = {13, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0x90};
    EXPECT_EQ(com.InsertCommand(record, sizeof record), 7);
}

TEST_F(FakeDriver, FailuresGiveEachOperationsOwnCode) {
    Serve([](const devio::Request&) { return devio::Reply{ERROR_GEN_FAILURE, {}}; });
    CDriverCom com;
    const BYTE load[6] = {1, 0, 0, 0, 0x3B, 0};
    std::vector<BYTE> report;
    std::u16string version;
    EXPECT_EQ(com.LoadCard(load, sizeof load), 5);
    EXPECT_EQ(com.StartMonitor(), 11);
    EXPECT_EQ(com.StopMonitor(), 11);
    // The bytes are those of a card request, which does not matter here: the script refuses each
    // request without looking at it.
    EXPECT_EQ(com.InsertCommand(load, sizeof load), 7);
    EXPECT_EQ(com.ReadReport(&report), 7);
    EXPECT_EQ(com.QueryVersion(&version), 5);
    EXPECT_EQ(com.QueryVersion(nullptr), 5);
    EXPECT_EQ(com.QueryReaderName(0), u"");
    // With the device present, the missing buffer is found and gives its own code, where
    // ReadReport into a real buffer gives 7.
    EXPECT_EQ(com.ReadReport(nullptr), 6);
}

TEST_F(FakeDriver, ReadsHandBackExactlyTheBytesRead) {
    int reads = 0;
    Serve([&reads](const devio::Request&) {
        // The first read gives twelve bytes, and each later one succeeds with none.
        return ++reads == 1 ? devio::Reply{0, {5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}} : devio::Reply{0, {}};
    });
    CDriverCom com;
    // Filled beforehand, to show that the read replaces old contents instead of adding to them.
    std::vector<BYTE> report{9, 9};
    ASSERT_EQ(com.ReadReport(&report), 0);
    EXPECT_EQ(report, (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
    // A read that yields nothing ends the reading.
    EXPECT_EQ(com.ReadReport(&report), 7);
}

TEST_F(FakeDriver, ReaderNameIsBuiltFromItsThreeParts) {
    struct Case {
        const char* what;
        // The raw replies to the three questions asked for one name. The unit is four bytes, low
        // byte first, and is read as a signed number: FF FF FF FF is -1 and gives no name, while
        // FE FF FF FF is -2 and is printed.
        Bytes vendor, type, unit;
        std::u16string expected;
    } cases[] = {
        {"unit 0", Utf16(u"A"), Utf16(u"B"), {0, 0, 0, 0}, u"A B 0"},
        {"unit 12", Utf16(u"Zelnora"), Utf16(u"Virtual Card Reader"), {12, 0, 0, 0}, u"Zelnora Virtual Card Reader 12"},
        {"unit -1", Utf16(u"A"), Utf16(u"B"), {0xFF, 0xFF, 0xFF, 0xFF}, u""},
        {"unit -2 is a number", Utf16(u"A"), Utf16(u"B"), {0xFE, 0xFF, 0xFF, 0xFF}, u"A B -2"},
        {"unit left unwritten", Utf16(u"A"), Utf16(u"B"), {}, u""},
        {"empty vendor reply", {}, Utf16(u"B"), {1, 0, 0, 0}, u""},
        {"empty type reply", Utf16(u"A"), {}, {1, 0, 0, 0}, u""},
        {"text read up to the first NUL", Utf16(std::u16string(u"A\0junk", 6)), Utf16(u"B"), {3, 0, 0, 0}, u"A B 3"},
        {"no NUL within 520 bytes",
         Utf16(std::u16string(260, u'x'), false),
         Utf16(u"B"),
         {3, 0, 0, 0},
         std::u16string(260, u'x') + u" B 3"},
    };
    for (const Case& c : cases) {
        // The script refers to the loop's current case. That holds because the server is stopped
        // at the end of the round, before c moves on.
        Serve([&c](const devio::Request& request) {
            // The request is two 32-bit numbers: the reader index, then at offset 4 the part
            // wanted, with 0 for the vendor, 1 for the type and any other value for the unit.
            DWORD selector = driver::GetU32LE(request.input.data() + 4);
            const Bytes& out = selector == 0 ? c.vendor : selector == 1 ? c.type : c.unit;
            return devio::Reply{0, out};
        });
        EXPECT_EQ(CDriverCom().QueryReaderName(4), c.expected) << c.what;
        m_server.Stop();
    }
    auto seen = Seen_();
    // The first case asks for all three parts, so entries 0 to 2 are known. Only a minimum is
    // checked, since the later cases add requests of their own.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].input, (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(seen[1].input, (Bytes{4, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(seen[2].input, (Bytes{4, 0, 0, 0, 2, 0, 0, 0}));
    // The 520 bytes hold 260 characters, which is why the longest case above uses 260 without a
    // NUL. The unit takes 4 bytes.
    EXPECT_EQ(seen[0].capacity, 520u);
    EXPECT_EQ(seen[1].capacity, 520u);
    EXPECT_EQ(seen[2].capacity, 4u);
}

TEST_F(FakeDriver, VersionIsReadUpToItsNulAndNeverBeyondTheReply) {
    struct Case {
        Bytes reply;
        // What must be left of the reply: 3 bytes hold one whole character, and an empty reply is
        // a valid, empty version.
        std::u16string expected;
    } cases[] = {
        {Utf16(u"1.0"), u"1.0"},
        {Utf16(std::u16string(u"1.0\0tail", 8)), u"1.0"},
        {Utf16(u"12", false), u"12"},
        {{'7', 0, '8'}, u"7"},  // an odd last byte is no character
        {{}, u""},
    };
    for (const Case& c : cases) {
        Serve([&c](const devio::Request&) { return devio::Reply{0, c.reply}; });
        // Starts with other text, so the row with the empty reply shows that the old value is
        // cleared and not kept.
        std::u16string version = u"old";
        EXPECT_EQ(CDriverCom().QueryVersion(&version), 0);
        EXPECT_EQ(version, c.expected);
        m_server.Stop();
    }
}

// InsertCommands against a fake that takes each batch as the script says.
class FakeBatchDriver : public FakeDriver {
protected:
    // takes(n, index) says how many of a batch of n records (the index-th
    // batch) the driver queues; the reply says why it stopped there.
    void ServeBatches(std::function<DWORD(DWORD, std::size_t)> takes = {}) {
        Serve([this, takes](const devio::Request& request) {
            auto batch = DriverCommandBatch::Parse(request.input);
            // Refusing a request of another kind makes a test fail if InsertCommands falls back to
            // sending records one at a time.
            if (request.ioControlCode != IOCTL_ZELVSC_INSERT_COMMANDS || !batch)
                return devio::Reply{ERROR_GEN_FAILURE, {}};
            const DWORD count = static_cast<DWORD>(batch->entries.size());
            // The batch index moves on only when a takes function is set. Without one, each batch
            // is taken whole and m_batches stays 0.
            const DWORD taken = takes ? takes(count, m_batches++) : count;
            // A batch cut short must carry a reason and a full one must carry 0. For a batch of 10
            // of which 5 are taken, the reply is 5 with ERROR_NOT_ENOUGH_MEMORY.
            return devio::Reply{0,
                                DriverBatchReply{taken, taken == count ? 0u : DWORD{ERROR_NOT_ENOUGH_MEMORY}}.Build()};
        });
    }
    // The records the driver was handed, in the order of its requests.
    std::vector<DriverCommandRecord> Handed() {
        // Counts what was sent, not what was accepted: the records the driver refused within a
        // batch are in here too. Requests that do not parse as a batch are passed over.
        std::vector<DriverCommandRecord> handed;
        for (const auto& seen : Seen_()) {
            auto batch = DriverCommandBatch::Parse(seen.input);
            if (!batch) continue;
            for (const auto& entry : batch->entries)
                handed.push_back({batch->readerIndex, entry.cmdId, Bytes(entry.data.begin(), entry.data.end())});
        }
        return handed;
    }
    static bool Same(const DriverCommandRecord& a, const DriverCommandRecord& b) {
        return a.readerIndex == b.readerIndex && a.cmdId == b.cmdId && a.data == b.data;
    }

    std::size_t m_batches = 0;
};

TEST_F(FakeBatchDriver, SplitsIntoFullMessagesWithinTheFrameAndAtEachChangeOfReader) {
    ServeBatches();
    std::vector<DriverCommandRecord> records;
    // Lengths run from 100 to 106 bytes, and the id and the fill byte change as well, so a record
    // that is lost, doubled or out of place shows up. Data and 8 bytes of overhead for each record
    // come to 332,994 bytes.
    for (DWORD i = 0; i < 3000; ++i) records.push_back({0, i, Bytes(100 + i % 7, static_cast<BYTE>(i))});
    records.push_back({1, 9000, {0x90, 0x00}});
    records.push_back({1, 9001, Bytes(card::kMaxApdu, 0x61)});  // the longest a driver takes, alone
    // Goes back to reader 0. It needs a message of its own, since joining it to the earlier ones
    // would change the order.
    records.push_back({0, 9002, {0x6A, 0x82}});
    std::size_t accepted = 0;
    EXPECT_EQ(CDriverCom().InsertCommands(records, &accepted), 0);
    EXPECT_EQ(accepted, records.size());

    auto handed = Handed();
    ASSERT_EQ(handed.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) ASSERT_TRUE(Same(handed[i], records[i])) << "record " << i;
    auto seen = Seen_();
    std::size_t next = 0;
    for (std::size_t m = 0; m < seen.size(); ++m) {
        EXPECT_EQ(seen[m].code, IOCTL_ZELVSC_INSERT_COMMANDS);
        EXPECT_EQ(seen[m].capacity, DriverBatchReply::kSize);
        EXPECT_LE(seen[m].input.size(), devio::kMaxInput);
        auto batch = DriverCommandBatch::Parse(seen[m].input);
        ASSERT_TRUE(batch);
        // After this, next is the index of the first record that message m did not carry.
        next += batch->entries.size();
        // A message ends only where the reader changes or the next record
        // would not fit.
        if (next < records.size() && records[next].readerIndex == batch->readerIndex) {
            // The 8 is what a record needs besides its data. The comparison is strict, so a record
            // that would have filled the message exactly must not have been put off to the next
            // one.
            EXPECT_GT(seen[m].input.size() + 8 + records[next].data.size(), devio::kMaxInput) << "message " << m;
        }
    }
    EXPECT_EQ(seen.size(), 5u);  // three for reader 0's 333 KB, one for reader 1, one for reader 0
}

TEST_F(FakeBatchDriver, StopsAtTheFirstRefusedRecordAndCountsWhatWentIn) {
    // The second message is taken up to its fifth record.
    ServeBatches([](DWORD count, std::size_t index) { return index == 1 ? DWORD{5} : count; });
    std::vector<DriverCommandRecord> records;
    // With the 8 bytes of overhead this makes 432,000 bytes, enough to leave records unsent after
    // the second message.
    for (DWORD i = 0; i < 4000; ++i) records.push_back({0, i, Bytes(100, 0x90)});
    std::size_t accepted = 0;
    // Cleared first, so the error read below can only come from this call.
    SetLastError(0);
    EXPECT_EQ(CDriverCom().InsertCommands(records, &accepted), 7);
    // The driver's own reason reaches the caller as the last error, while the result is the
    // general 7.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    auto seen = Seen_();
    ASSERT_EQ(seen.size(), 2u);  // nothing after the refusal
    // Accepted means the whole first message plus the five records taken from the second.
    EXPECT_EQ(accepted, DriverCommandBatch::Parse(seen[0].input)->entries.size() + 5);
}

TEST_F(FakeBatchDriver, ARecordNoRequestCanCarryEndsTheListBeforeItIsSent) {
    ServeBatches();
    std::vector<DriverCommandRecord> records{
        {0, 1, {0x90, 0x00}}, {0, 2, Bytes(devio::kMaxInput, 0x61)}, {0, 3, {0x90, 0x00}}};
    std::size_t accepted = 0;
    // The second record's data alone fills the largest request, leaving no room for its overhead.
    // The record before it is still sent and counted, and the one after it is not tried.
    EXPECT_EQ(CDriverCom().InsertCommands(records, &accepted), 7);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(accepted, 1u);
    EXPECT_EQ(Handed().size(), 1u);
}

TEST_F(FakeDriver, InsertCommandsRefusesRepliesThatDoNotAnswerTheBatch) {
    // Two records are sent each time, so a count of 3 is impossible, and a count of 1 needs a
    // reason that the last row does not give.
    const struct {
        const char* what;
        devio::Reply reply;
    } cases[] = {
        {"failed request", {ERROR_GEN_FAILURE, {}}},
        {"reply too short", {0, Bytes{2, 0, 0, 0}}},
        {"more accepted than sent", {0, DriverBatchReply{3, 0}.Build()}},
        {"fewer accepted without a reason", {0, DriverBatchReply{1, 0}.Build()}},
    };
    std::size_t index = 0;
    // The script reads index by reference, so one server plays all rows while the loop below moves
    // it on.
    Serve([&](const devio::Request&) { return cases[index].reply; });
    const std::vector<DriverCommandRecord> records{{0, 1, {0x90, 0x00}}, {0, 2, {0x90, 0x00}}};
    for (; index < std::size(cases); ++index) {
        std::size_t accepted = 99;
        EXPECT_EQ(CDriverCom().InsertCommands(records, &accepted), 7) << cases[index].what;
        // A reply that cannot be believed must not make the count claim both records, and the 99
        // must be overwritten.
        EXPECT_LE(accepted, 1u) << cases[index].what;
    }
}

}  // namespace
