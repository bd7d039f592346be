// CDriverCom's result codes and buffer rules, against a driver absent and
// against a scripted fake driver on the same device path.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "driver/DriverIoctl.h"
#include "driver/DriverRecords.h"
#include "platform/devio_server.h"

using namespace zelvsc;

namespace {

using Bytes = std::vector<BYTE>;

TEST(DriverComAbsent, EveryOperationGivesFive) {
    test::TempDeviceDir dir;  // nobody serves in it
    CDriverCom com;
    const BYTE request[6] = {0, 0, 0, 0, 0x3B, 0};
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
    EXPECT_EQ(com.ReadReport(nullptr), 5);
    // Only a missing request comes before the device check.
    EXPECT_EQ(com.LoadCard(nullptr, 6), 3);
}

// A fake driver: answers from a script and records what it was asked.
class FakeDriver : public ::testing::Test {
protected:
    struct Seen {
        devio::Op op;
        DWORD code;
        Bytes input;
        DWORD capacity;
    };

    void Serve(std::function<devio::Reply(const devio::Request&)> script) {
        ASSERT_TRUE(m_server.Start(m_dir.File(kDriverDeviceName), [this, script](const devio::Request& request) {
            {
                std::lock_guard lock(m_mutex);
                m_seen.push_back({request.op, request.ioControlCode, Bytes(request.input.begin(), request.input.end()),
                                  request.outCapacity});
            }
            return std::optional<devio::Reply>(script(request));
        }));
    }

    std::vector<Seen> Seen_() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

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
    ASSERT_EQ(seen.size(), 6u);
    struct Expected {
        devio::Op op;
        DWORD code;
        Bytes input;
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
    Serve([](const devio::Request& request) { return devio::Reply{0, Bytes(std::min<DWORD>(4, request.outCapacity), 0)}; });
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
    EXPECT_EQ(com.InsertCommand(load, sizeof load), 7);
    EXPECT_EQ(com.ReadReport(&report), 7);
    EXPECT_EQ(com.QueryVersion(&version), 5);
    EXPECT_EQ(com.QueryVersion(nullptr), 5);
    EXPECT_EQ(com.QueryReaderName(0), u"");
    EXPECT_EQ(com.ReadReport(nullptr), 6);
}

TEST_F(FakeDriver, ReadsHandBackExactlyTheBytesRead) {
    int reads = 0;
    Serve([&reads](const devio::Request&) {
        return ++reads == 1 ? devio::Reply{0, {5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}} : devio::Reply{0, {}};
    });
    CDriverCom com;
    std::vector<BYTE> report{9, 9};
    ASSERT_EQ(com.ReadReport(&report), 0);
    EXPECT_EQ(report, (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
    // A read that yields nothing ends the reading.
    EXPECT_EQ(com.ReadReport(&report), 7);
}

TEST_F(FakeDriver, ReaderNameIsBuiltFromItsThreeParts) {
    struct Case {
        const char* what;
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
        {"no NUL within 520 bytes", Utf16(std::u16string(260, u'x'), false), Utf16(u"B"), {3, 0, 0, 0},
         std::u16string(260, u'x') + u" B 3"},
    };
    for (const Case& c : cases) {
        Serve([&c](const devio::Request& request) {
            DWORD selector = driver::GetU32LE(request.input.data() + 4);
            const Bytes& out = selector == 0 ? c.vendor : selector == 1 ? c.type : c.unit;
            return devio::Reply{0, out};
        });
        EXPECT_EQ(CDriverCom().QueryReaderName(4), c.expected) << c.what;
        m_server.Stop();
    }
    auto seen = Seen_();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].input, (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(seen[1].input, (Bytes{4, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(seen[2].input, (Bytes{4, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(seen[0].capacity, 520u);
    EXPECT_EQ(seen[1].capacity, 520u);
    EXPECT_EQ(seen[2].capacity, 4u);
}

TEST_F(FakeDriver, VersionIsReadUpToItsNulAndNeverBeyondTheReply) {
    struct Case {
        Bytes reply;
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
        std::u16string version = u"old";
        EXPECT_EQ(CDriverCom().QueryVersion(&version), 0);
        EXPECT_EQ(version, c.expected);
        m_server.Stop();
    }
}

}  // namespace
