// The device I/O calls against small servers built on the server helpers.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "daemon_harness.h"
#include "platform/devio.h"
#include "platform/devio_server.h"

using namespace zelvsc;

namespace {

// Both rights, which lets a handle send control codes of either access kind and read.
constexpr DWORD kRw = FILE_READ_DATA | FILE_WRITE_DATA;

// Opens an existing device for blocking calls; the tests that need fewer rights pass their own
// access.
HANDLE Open(const char16_t* path, DWORD access = kRw) {
    return CreateFileW(path, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(CreateFile, RefusesWhatIsNoDeviceOfOurs) {
    test::TempDeviceDir dir;
    // A well-formed name that no server answers for gives ERROR_FILE_NOT_FOUND. A path outside the
    // device prefix, or a name that is empty, holds a slash, is dot-dot or is not ASCII, gives
    // ERROR_PATH_NOT_FOUND. The last two rows use a well-formed name, so their errors come from
    // the disposition and the flag.
    struct Case {
        const char16_t* path;
        DWORD disposition;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {u"\\\\.\\Nobody", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {u"C:\\file.txt", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {u"\\\\.\\", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {u"\\\\.\\a/b", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {u"\\\\.\\..", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {u"\\\\.\\Gr\u00fc\u00df", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {u"\\\\.\\Nobody", CREATE_ALWAYS, 0, ERROR_INVALID_PARAMETER},
        {u"\\\\.\\Nobody", OPEN_EXISTING, FILE_FLAG_OVERLAPPED, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        // Cleared so that an error left by the row before cannot pass for this one.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(c.path, kRw, 0, nullptr, c.disposition, c.flags, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A name that is well formed but 200 letters long has an error of its own.
    std::u16string longName = u"\\\\.\\" + std::u16string(200, u'x');
    EXPECT_EQ(Open(longName.c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// Counts the open descriptors of this process through /proc. The iterator's own descriptor is
// counted too, but equally in each call, so two results can be compared while a single one is
// slightly high.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Covers the three states a socket path can be in: answered by a server, absent, and left behind
// by a listener that is gone. Only the last may be taken over together with its file.
TEST(ListenOnSocket, KeepsASocketSomeoneAnswersOnReplacesAStaleOneAndLeaksNothing) {
    test::TempDeviceDir dir;
    const std::string path = dir.File("Dev");
    // Taken once the directory exists and before any socket is opened, as the baseline for both
    // leak checks.
    const std::size_t before = OpenDescriptors();
    {
        devio::DeviceServer server;
        // The handler answers each request with an empty success, as the test is about the socket
        // and not the requests.
        ASSERT_TRUE(
            server.Start(path, [](const devio::Request&) { return std::optional<devio::Reply>(devio::Reply{}); }));
        const int client = devio::ConnectToSocket(path);
        ASSERT_GE(client, 0);
        // errno keeps its old value on success, so it is reset to make sure that the value checked
        // belongs to this call.
        errno = 0;
        EXPECT_EQ(devio::ListenOnSocket(path), -1) << "a live server keeps its socket";
        EXPECT_EQ(errno, EADDRINUSE);
        ::close(client);
        // Called explicitly, ahead of the destructor, so that the removal of the file can be
        // checked while the object still lives.
        server.Stop();
        EXPECT_FALSE(std::filesystem::exists(path)) << "Stop removes the socket file";
        errno = 0;
        EXPECT_EQ(devio::ConnectToSocket(path), -1);
        // ENOENT means that there is no file, while ECONNREFUSED further down means a file without
        // a listener.
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(OpenDescriptors(), before) << "the server and the refused calls closed what they opened";

    // A socket file nobody listens on any more is replaced.
    const int stale = devio::ListenOnSocket(path);
    ASSERT_GE(stale, 0);
    ::close(stale);
    // Closing the bare descriptor leaves the file in place, unlike Stop, and that is what makes it
    // stale.
    ASSERT_TRUE(std::filesystem::exists(path));
    errno = 0;
    EXPECT_EQ(devio::ConnectToSocket(path), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    const int fresh = devio::ListenOnSocket(path);
    EXPECT_GE(fresh, 0);
    const int client = devio::ConnectToSocket(path);
    EXPECT_GE(client, 0);
    ::close(client);
    ::close(fresh);
    EXPECT_EQ(OpenDescriptors(), before);
}

// Runs a server for the device Dev in a directory of its own. The directory is declared before the
// server, so the server is destroyed first, while its directory still exists.
class Device : public ::testing::Test {
protected:
    // Must run before the device is opened, since the open needs a server that is already
    // listening.
    void Serve(devio::RequestHandler handler) { ASSERT_TRUE(m_server.Start(m_dir.File("Dev"), std::move(handler))); }

    test::TempDeviceDir m_dir;
    devio::DeviceServer m_server;
};

TEST_F(Device, IoctlCarriesInputAndOutputBothWays) {
    // Replies with the input reversed and the low byte of the control code appended, so the reply
    // shows that both the data and the code arrived.
    Serve([](const devio::Request& request) {
        std::vector<std::uint8_t> out(request.input.rbegin(), request.input.rend());
        out.push_back(static_cast<std::uint8_t>(request.ioControlCode));
        return std::optional<devio::Reply>(devio::Reply{0, out});
    });
    // Two handles are open at once, one through each form of CreateFile. The later one is used
    // first, so a server that dealt with its clients strictly one after the other would not get
    // through.
    HANDLE a = Open(u"\\\\.\\Dev");
    HANDLE b = CreateFileA("\\\\.\\Dev", kRw, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_NE(a, b);
    const BYTE in[3] = {1, 2, 3};
    BYTE out[8] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(b, 0x22200C, in, 3, out, sizeof out, &returned, nullptr));
    // Three input bytes and the code byte make four: 3, 2, 1 and 0x0C from 0x22200C.
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{3, 2, 1, 0x0C}));
    // The pointer for the returned count may be null, and so may the input when its size is 0.
    EXPECT_TRUE(DeviceIoControl(a, 0x222004, nullptr, 0, out, sizeof out, nullptr, nullptr));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
}

TEST_F(Device, AReplyLargerThanTheBufferIsRefusedWithoutOverrun) {
    Serve([](const devio::Request&) {
        return std::optional<devio::Reply>(devio::Reply{0, std::vector<std::uint8_t>(16, 0x77)});
    });
    HANDLE device = Open(u"\\\\.\\Dev");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The calls are told of four bytes only; the other eight are guard bytes that show an overrun.
    BYTE out[12];
    std::memset(out, 0, sizeof out);
    // Starts at 99 so that the check proves the failed call set it to 0.
    DWORD returned = 99;
    EXPECT_FALSE(DeviceIoControl(device, 0x222018, nullptr, 0, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(returned, 0u);
    for (int i = 4; i < 12; ++i) EXPECT_EQ(out[i], 0) << i;
    // The stream lost its framing: the handle stays failed.
    EXPECT_FALSE(DeviceIoControl(device, 0x222018, nullptr, 0, out, sizeof out, &returned, nullptr));
    // Now the buffer of 12 is not the issue: the same call fails with ERROR_BROKEN_PIPE because
    // the earlier one ended the connection.
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(device);

    // The same for a read.
    device = Open(u"\\\\.\\Dev");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::memset(out, 0, sizeof out);
    EXPECT_FALSE(ReadFile(device, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    // For a read even the four bytes offered must stay as they were, so this loop starts at 0 and
    // not at 4.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], 0) << i;
    CloseHandle(device);
}

TEST_F(Device, ServerErrorsAndAServerThatHangsUp) {
    // Code 1 makes the handler return no reply, which closes the connection; other codes are
    // answered with an error and no data.
    Serve([](const devio::Request& request) -> std::optional<devio::Reply> {
        if (request.ioControlCode == 1) return std::nullopt;  // hang up
        return devio::Reply{ERROR_NOT_FOUND, {}};
    });
    HANDLE device = Open(u"\\\\.\\Dev");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    BYTE out[4];
    DWORD returned = 5;
    // This call comes before the hang-up, because afterwards the handle gives ERROR_BROKEN_PIPE
    // for control calls and reads alike. The server's own error arrives unchanged as the last
    // error.
    EXPECT_FALSE(DeviceIoControl(device, 2, nullptr, 0, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(DeviceIoControl(device, 1, nullptr, 0, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(ReadFile(device, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(device);
}

TEST_F(Device, CallsCheckTheirArgumentsAndTheHandlesRights) {
    Serve([](const devio::Request&) { return std::optional<devio::Reply>(devio::Reply{}); });
    HANDLE writeOnly = Open(u"\\\\.\\Dev", FILE_WRITE_DATA);
    HANDLE readOnly = Open(u"\\\\.\\Dev", GENERIC_READ);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    BYTE buffer[4];
    DWORD n = 0;
    // The access bits are part of the control code itself and are compared with the rights the
    // handle was opened with.
    const DWORD readCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_READ_ACCESS);
    const DWORD writeCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_WRITE_ACCESS);
    // One byte more than the limit, so the boundary itself is tested.
    std::vector<BYTE> tooBig(devio::kMaxInput + 1);
    // Any pointer that is not null will do, as the call is refused for having one.
    OVERLAPPED* someOverlapped = reinterpret_cast<OVERLAPPED*>(buffer);
    HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
    // The argument cases use control code 0, which asks for no access right, so the rights check
    // cannot hide the error they are after. The calls are lambdas so that each runs in the loop
    // below, after the last error was reset.
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"read access missing",
         [&] { return DeviceIoControl(writeOnly, readCode, nullptr, 0, nullptr, 0, &n, nullptr); },
         ERROR_ACCESS_DENIED},
        {"write access missing",
         [&] { return DeviceIoControl(readOnly, writeCode, nullptr, 0, nullptr, 0, &n, nullptr); },
         ERROR_ACCESS_DENIED},
        {"read without read access", [&] { return ReadFile(writeOnly, buffer, 4, &n, nullptr); }, ERROR_ACCESS_DENIED},
        {"input size without input", [&] { return DeviceIoControl(readOnly, 0, nullptr, 4, nullptr, 0, &n, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"output size without output",
         [&] { return DeviceIoControl(readOnly, 0, nullptr, 0, nullptr, 4, &n, nullptr); }, ERROR_INVALID_PARAMETER},
        {"input above the limit",
         [&] { return DeviceIoControl(readOnly, 0, tooBig.data(), tooBig.size(), nullptr, 0, &n, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"overlapped", [&] { return DeviceIoControl(readOnly, 0, nullptr, 0, nullptr, 0, &n, someOverlapped); },
         ERROR_NOT_SUPPORTED},
        {"bogus handle", [&] { return DeviceIoControl(bogus, 0, nullptr, 0, nullptr, 0, &n, nullptr); },
         ERROR_INVALID_HANDLE},
        {"invalid handle value", [&] { return ReadFile(INVALID_HANDLE_VALUE, buffer, 4, &n, nullptr); },
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // A refused call leaves the handle usable.
    EXPECT_TRUE(DeviceIoControl(readOnly, 0, nullptr, 0, nullptr, 0, &n, nullptr));

    EXPECT_TRUE(CloseHandle(readOnly));
    // The closed value is recognised as such: a second close and a later call both fail with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(readOnly));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeviceIoControl(readOnly, 0, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(writeOnly);
}

// A server that welcomes with the given error and otherwise never answers.
class SilentServer {
public:
    // Listens before the thread starts, so a client can connect as soon as the object exists.
    SilentServer(const std::string& path, DWORD welcomeError) {
        m_fd = devio::ListenOnSocket(path);
        m_thread = std::thread([this, welcomeError] {
            for (;;) {
                int fd = ::accept(m_fd, nullptr, nullptr);
                if (fd < 0) {
                    // EAGAIN means that no client is waiting, as the listening socket does not
                    // block; any other error ends the thread.
                    if (errno == EAGAIN) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        // The flag is looked at only when no client is waiting, so the thread ends
                        // within about 2 ms of the last one.
                        if (m_stop) return;
                        continue;
                    }
                    return;
                }
                // The welcome decides how the open ends: 0 lets it succeed, and another value
                // makes it fail.
                auto welcome = devio::EncodeWelcome(welcomeError);
                ::send(fd, welcome.data(), welcome.size(), MSG_NOSIGNAL);
                // Kept open on purpose: closing it would look like a hang-up and end a read that
                // is meant to block.
                m_clients.push_back(fd);
            }
        });
    }
    ~SilentServer() {
        m_stop = true;
        // The thread must have ended before the list is walked and the listening socket is closed,
        // because it uses both without a lock.
        m_thread.join();
        for (int fd : m_clients) ::close(fd);
        ::close(m_fd);
    }

private:
    int m_fd;
    // Atomic because the destructor sets it while the server thread reads it.
    std::atomic<bool> m_stop{false};
    std::vector<int> m_clients;
    std::thread m_thread;
};

// The error carried by the welcome reaches the caller as the last error, and no handle is given
// out.
TEST(DeviceAccess, ARefusingServerGivesAccessDenied) {
    test::TempDeviceDir dir;
    SilentServer server(dir.File("Dev"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(u"\\\\.\\Dev"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A close has to end a read that another thread is blocked in, and the read must report failure
// rather than no data.
TEST(DeviceAccess, ClosingAHandleWakesAReadBlockedOnIt) {
    test::TempDeviceDir dir;
    SilentServer server(dir.File("Dev"), 0);
    HANDLE device = Open(u"\\\\.\\Dev");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The read runs on a thread of its own because the server never answers it. The last error is
    // fetched there too, since on Windows each thread has its own.
    auto read = std::async(std::launch::async, [device] {
        BYTE buffer[16];
        DWORD n = 0;
        BOOL ok = ReadFile(device, buffer, sizeof buffer, &n, nullptr);
        return std::make_pair(ok, GetLastError());
    });
    // Shows that the read is really blocked and gives it time to begin; a read started after the
    // close would report ERROR_INVALID_HANDLE instead.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_TRUE(CloseHandle(device));
    // The limit turns a close that fails to wake the read into a reported failure at this line.
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [ok, error] = read.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
}

}  // namespace
