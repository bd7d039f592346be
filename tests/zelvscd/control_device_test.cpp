// The control device of the real daemon, through CDriverCom and raw frames.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "platform/devio.h"
#include "platform/devio_server.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

using namespace zelvsc::test;

namespace {

// The daemon serves readers 0 and 1 and starts anew for each test, so commands inserted or
// monitoring started in one test do not reach another.
class ControlDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "2"})); }

    TempDeviceDir m_dir;
    Daemon m_daemon;
};

TEST_F(ControlDevice, AnswersVersionAndReaderNames) {
    CDriverCom com;
    std::u16string version;
    ASSERT_EQ(com.QueryVersion(&version), 0);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // version text after it open.
    EXPECT_EQ(version.rfind(u"ZelVirtualSmartCard driver zelvscd ", 0), 0u);
    EXPECT_EQ(com.QueryReaderName(0), u"Zelnora Virtual Card Reader 0");
    EXPECT_EQ(com.QueryReaderName(1), u"Zelnora Virtual Card Reader 1");
    // A reader that is not served yields an empty name. The largest index is tried as well as the
    // first one past the range, so a check that overflows would show.
    EXPECT_EQ(com.QueryReaderName(2), u"");
    EXPECT_EQ(com.QueryReaderName(0xFFFFFFFF), u"");
}

// An ATR has 1 to 33 bytes, the maximum of ISO 7816-3, so 33 and 34 test the two sides of the
// limit. Requests the driver refuses come back as 5.
TEST_F(ControlDevice, LoadCardAcceptsOnlyValidRequests) {
    CDriverCom com;
    struct Case {
        const char* what;
        std::vector<BYTE> request;
        LONG expected;
    } cases[] = {
        {"ATR 3B 00 for reader 1", LoadCardRequest{1, {0x3B, 0x00}}.Build(), 0},
        {"ATR of 33 bytes", LoadCardRequest{0, std::vector<BYTE>(33, 0x3B)}.Build(), 0},
        {"ATR of 34 bytes", LoadCardRequest{0, std::vector<BYTE>(34, 0x3B)}.Build(), 5},
        {"no ATR", LoadCardRequest{0, {}}.Build(), 5},
        {"reader not served", LoadCardRequest{2, {0x3B}}.Build(), 5},
        {"shorter than the index", {0x00, 0x00}, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(com.LoadCard(c.request.data(), static_cast<DWORD>(c.request.size())), c.expected) << c.what;
    // A null pointer has its own result, 3, distinct from the 5 of a refused request, although the
    // length given would be plausible.
    EXPECT_EQ(com.LoadCard(nullptr, 6), 3);
}

TEST_F(ControlDevice, InsertCommandChecksTheRecordAndLeavesTheOutputUnwritten) {
    CUtil util;
    CommandRecord record;
    record.cmdId = 7;
    record.data = {0x90, 0x00};
    // This record is 12 + 2 = 14 bytes long and addresses reader 1. The bad records below differ
    // from it in one respect each.
    std::vector<BYTE> good = util.ToDriverRecord(1, &record);

    HANDLE device = CreateFileW(kDriverDevicePath, FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The 0xAA fill would reveal a write to the output buffer, and the starting count of 99 shows
    // that the call really sets it to 0.
    BYTE out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    DWORD returned = 99;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_ZELVSC_INSERT_COMMAND, good.data(), good.size(), out, sizeof out,
                                &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), Bytes({0xAA, 0xAA, 0xAA, 0xAA}));
    CloseHandle(device);

    // Claims 99 bytes while 14 are sent.
    std::vector<BYTE> wrongLength = good;
    wrongLength[0] = 99;
    std::vector<BYTE> noData = good;
    noData.resize(12);
    // The length field is corrected to the shortened size, so that the missing data is the only
    // thing wrong with the record.
    noData[0] = 12;
    // Reader 5 is outside the two served; the record is otherwise well formed.
    std::vector<BYTE> otherReader = util.ToDriverRecord(5, &record);
    CDriverCom com;
    for (const auto& bad : {wrongLength, noData, otherReader})
        EXPECT_EQ(com.InsertCommand(bad.data(), static_cast<DWORD>(bad.size())), 7);
    // The good record is sent again after the refusals, showing that they did not disturb the
    // driver.
    EXPECT_EQ(com.InsertCommand(good.data(), static_cast<DWORD>(good.size())), 0);
}

// Start takes the 32-bit value 1 and stop the value 0, and the input must be complete: three bytes
// are refused even though the first one is right. The refused requests run first, so the accepted
// pair also shows that they left the monitor usable.
TEST_F(ControlDevice, MonitorRequestsNeedTheirFlagValue) {
    HANDLE device = CreateFileW(kDriverDevicePath, FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    const BYTE zero[4] = {0, 0, 0, 0}, one[4] = {1, 0, 0, 0};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_ZELVSC_START_MONITOR, zero, 4, nullptr, 0, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_ZELVSC_STOP_MONITOR, one, 4, nullptr, 0, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_ZELVSC_START_MONITOR, one, 3, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(DeviceIoControl(device, IOCTL_ZELVSC_START_MONITOR, one, 4, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(DeviceIoControl(device, IOCTL_ZELVSC_STOP_MONITOR, zero, 4, nullptr, 0, &returned, nullptr));
    CloseHandle(device);
}

TEST_F(ControlDevice, ReaderNameQueryRefusesSmallBuffersAndUnknownSelectors) {
    HANDLE device = CreateFileW(kDriverDevicePath, FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    BYTE out[520];
    DWORD returned = 0;
    // The input is eight bytes, two 32-bit values, and stays valid throughout. Only the selector
    // and the room offered for the answer vary between calls.
    auto query = [&](DWORD selector, DWORD capacity) {
        std::vector<BYTE> input = ReaderNameQuery{1, selector}.Build();
        return DeviceIoControl(device, IOCTL_ZELVSC_QUERY_READER_NAME, input.data(), 8, out, capacity, &returned,
                               nullptr);
    };
    // Selector 2 answers with a 32-bit little-endian number instead of text, so four bytes of room
    // are enough.
    ASSERT_TRUE(query(2, 4));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), Bytes({1, 0, 0, 0}));
    ASSERT_TRUE(query(0, 520));
    // The text is UTF-16: seven letters and the NUL make 8 units, or 16 bytes.
    EXPECT_EQ(returned, 16u);  // "Zelnora" and its NUL
    // One byte too few makes the whole query fail; the name is not cut to fit.
    EXPECT_FALSE(query(0, 15));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(query(3, 520));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(device);
}

TEST_F(ControlDevice, ManyHandlesAtOnce) {
    // All 200 objects are created before the first query and kept in the vector, so they exist at
    // the same time. Creating and querying them in a single loop with a local object would test
    // only one at a time.
    std::vector<std::unique_ptr<CDriverCom>> handles;
    for (int i = 0; i < 200; ++i) handles.push_back(std::make_unique<CDriverCom>());
    for (auto& com : handles) ASSERT_EQ(com->QueryReaderName(1), u"Zelnora Virtual Card Reader 1");
}

// A raw connection to the control device that has taken the welcome.
int OpenRaw(const std::string& dir) {
    // The daemon sends a welcome on each new connection. It has to be read here, or the first recv
    // in a test would take it for the answer to its frame. The caller owns the returned descriptor
    // and must close it; -1 means no usable connection.
    int fd = zelvsc::devio::ConnectToSocket(dir + "/ZelVirtualSmartCard");
    if (fd < 0) return -1;
    zelvsc::devio::ReplyHeader welcome{};
    if (::recv(fd, &welcome, sizeof welcome, 0) != sizeof welcome || welcome.error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Builds a request whose header claims inLength bytes of input while actualInput zero bytes
// follow, so the two can be made to differ. For a read, code carries the number of messages
// wanted, which is why 0 there is a fault.
std::vector<std::uint8_t> Frame(std::uint16_t magic, std::uint8_t version, std::uint8_t op, std::uint32_t code,
                                std::uint32_t inLength, std::size_t actualInput, std::uint32_t capacity = 0) {
    zelvsc::devio::RequestHeader header{magic, version, op, code, inLength, capacity};
    std::vector<std::uint8_t> message(sizeof header + actualInput, 0);
    std::memcpy(message.data(), &header, sizeof header);
    return message;
}

// An INSERT_COMMANDS frame carrying the given input.
std::vector<std::uint8_t> BatchFrame(std::vector<std::uint8_t> input) {
    using namespace zelvsc::devio;
    // The frame is built with no input bytes and the real ones are appended below. The claimed
    // length is therefore true, and a refusal can only come from the contents of the batch.
    std::vector<std::uint8_t> message =
        Frame(kMagic, kVersion, kOpIoctl, IOCTL_ZELVSC_INSERT_COMMANDS, static_cast<std::uint32_t>(input.size()), 0, 8);
    message.insert(message.end(), input.begin(), input.end());
    return message;
}

// Batch input is a 32-bit word, a 32-bit entry count, then the entries. Each entry starts with its
// 32-bit length and a 32-bit command id, and the length includes those 8 bytes. One data byte
// therefore makes 9: a length of 10 runs past the end, 4 is less than the entry header, and a
// count of 2 asks for an entry that is not there.
TEST_F(ControlDevice, BadFramesEndOnlyTheirConnection) {
    using namespace zelvsc::devio;
    const std::uint32_t kVersionCode = IOCTL_ZELVSC_QUERY_VERSION;
    // Faults in the frame itself close the connection without an answer. Frames that are well
    // formed but ask for something invalid get an error reply first, and then the connection ends.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        bool errorReplyFirst;                  // an unknown code is answered before the end
        DWORD error = ERROR_INVALID_FUNCTION;  // the answer's error
    } cases[] = {
        {"shorter than a header", {0x5A, 0x44, 0x01}, false},
        {"bad magic", Frame(0x1234, kVersion, kOpIoctl, kVersionCode, 0, 0, 520), false},
        {"bad version", Frame(kMagic, 9, kOpIoctl, kVersionCode, 0, 0, 520), false},
        {"unknown op", Frame(kMagic, kVersion, 7, kVersionCode, 0, 0, 520), false},
        {"welcome op from a client", Frame(kMagic, kVersion, kOpWelcome, 0, 0, 0), false},
        {"input length larger than sent", Frame(kMagic, kVersion, kOpIoctl, kVersionCode, 10, 4, 520), false},
        {"input length smaller than sent", Frame(kMagic, kVersion, kOpIoctl, kVersionCode, 2, 4, 520), false},
        {"read carrying input", Frame(kMagic, kVersion, kOpRead, 1, 4, 4, 1024), false},
        {"read for no message", Frame(kMagic, kVersion, kOpRead, 0, 0, 0, 1024), false},
        {"give-back that is no message sequence", Frame(kMagic, kVersion, kOpGiveBack, 0, 3, 3), false},
        {"oversized input", Frame(kMagic, kVersion, kOpIoctl, kVersionCode, kMaxInput + 1, kMaxInput + 1), false},
        {"unknown control code", Frame(kMagic, kVersion, kOpIoctl, 0x222FFC, 0, 0, 4), true},
        // A record batch that breaks its layout is answered, then ends.
        {"batch of no entry", BatchFrame({0, 0, 0, 0, 0, 0, 0, 0}), true, ERROR_INVALID_PARAMETER},
        {"batch shorter than its header", BatchFrame({0, 0, 0, 0, 1, 0}), true, ERROR_INVALID_PARAMETER},
        {"batch counting more entries than it has", BatchFrame({0, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0x90}),
         true, ERROR_INVALID_PARAMETER},
        {"batch entry running past the end", BatchFrame({0, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 0x90}), true,
         ERROR_INVALID_PARAMETER},
        {"batch entry shorter than its header", BatchFrame({0, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0x90}),
         true, ERROR_INVALID_PARAMETER},
        {"batch with bytes after its entries", BatchFrame({0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0x90, 0x00}),
         true, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        int fd = OpenRaw(m_dir.path());
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_EQ(::send(fd, c.frame.data(), c.frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.frame.size()))
            << c.what;
        std::uint8_t buffer[64];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // The answer must be exactly one ReplyHeader with no output after it. The next recv then
        // has to report the end of the stream, which is what the check below tests for both kinds
        // of case.
        if (c.errorReplyFirst) {
            ReplyHeader reply;
            ASSERT_EQ(got, static_cast<ssize_t>(sizeof reply)) << c.what;
            std::memcpy(&reply, buffer, sizeof reply);
            EXPECT_EQ(reply.error, c.error) << c.what;
            got = ::recv(fd, buffer, sizeof buffer, 0);
        }
        EXPECT_EQ(got, 0) << c.what << ": the connection should be closed";
        ::close(fd);

        // A separate connection must still get its version answer, so the bad frame cost only the
        // connection that sent it.
        CDriverCom other;
        std::u16string version;
        EXPECT_EQ(other.QueryVersion(&version), 0) << "daemon after " << c.what;
    }
}

}  // namespace
