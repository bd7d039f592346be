/*
 * Runs the real daemon as a child process on a temporary device directory and speaks the card
 * socket's protocol to it. A test creates the directory, starts the daemon in it and then connects
 * clients; Start returns only once the daemon answers, and Stop ends and reaps it. Clients frame
 * each request as a header plus payload and read replies with a timeout, so a silent daemon fails
 * a test instead of hanging it. Small helpers build byte data and wait for monitoring to end.
 */
#include "daemon_harness.h"

#include "vdriver/card_ring.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/devio_server.h"
#include "vdriver/card_frame.h"
#include "zelvsc_test/TempDir.h"

namespace zelvsc::test {

// The variable belongs to the whole process, so keep only one of these objects alive at a time: a
// second would redirect the first, and the destructor of either unsets it for both.
TempDeviceDir::TempDeviceDir() : m_path(MakeTempDir("zelvsc-test-")) { ::setenv("ZELVSC_DEVDIR", m_path.c_str(), 1); }

TempDeviceDir::~TempDeviceDir() {
    ::unsetenv("ZELVSC_DEVDIR");
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

Daemon::~Daemon() { Stop(); }

bool Daemon::Start(const std::string& deviceDir, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{ZELVSCD_PATH, "--device-dir", deviceDir};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Taken before the fork so that the child can compare. If the parent died before prctl took
    // effect, no signal would come, and the changed parent id is the only sign of it.
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
        // A test that crashes takes its daemon with it (the signal comes when
        // the forking thread ends, so start daemons from the test's thread).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        // Limit and log are set in the child, so the test process keeps its own descriptors and
        // stderr.
        if (m_fileLimit) {
            rlimit limit{m_fileLimit, m_fileLimit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        if (!m_stderrPath.empty()) {
            // The descriptor opened here closes at exec, while the copy dup2 makes as stderr stays
            // open in the daemon.
            int log = ::open(m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (log < 0 || ::dup2(log, 2) < 0) ::_exit(126);
        }
        // execv wants a null-terminated array of pointers. They point into the strings of argv,
        // which must not change from here on.
        std::vector<char*> raw;
        for (std::string& arg : argv) raw.push_back(arg.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    const std::string socket = deviceDir + "/ZelVirtualSmartCard";
    const std::string cardSocket = deviceDir + "/" + card::kSocketName;
    const std::string pidFile = deviceDir + "/zelvscd.pid";
    // Up to 500 rounds of 10 ms, so about five seconds to start.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        // The child has already ended, for instance with 127 after a failed exec. It is reaped by
        // this call, so m_pid is cleared to keep Stop from signalling an id that may be reused.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        // Serving: both sockets, and the pid file, written last; then the card
        // socket answers. It is probed only once the files are there: a probe
        // made while the daemon is still starting waits in the socket's queue,
        // and a start slowed down by a loaded machine would take a whole burst
        // of them at once, which at a low descriptor limit (SetFileLimit) left
        // none for the test's first connection.
        struct stat pid {};
        if (::access(socket.c_str(), F_OK) == 0 && ::lstat(pidFile.c_str(), &pid) == 0 && S_ISREG(pid.st_mode)) {
            if (int probe = devio::ConnectToSocket(cardSocket); probe >= 0) {
                ::close(probe);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
}

// Returns the raw wait status, to be read with WIFEXITED and the like, or -1 if no daemon is
// running. A second call is therefore harmless.
int Daemon::Stop() {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // A daemon that does not end within 5 s is killed, so no test hangs on it.
    for (int i = 0; i < 500 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop has already reaped the child, this call returns -1 rather than 0, so the kill is
    // skipped and the status from the loop is kept.
    if (::waitpid(m_pid, &status, WNOHANG) == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    return status;
}

CardClient::~CardClient() {
    if (m_fd >= 0) ::close(m_fd);
}

bool CardClient::Connect(const std::string& socketPath) {
    m_fd = devio::ConnectToSocket(socketPath);
    return m_fd >= 0;
}

bool CardClient::SendRaw(std::span<const std::uint8_t> message) {
    // MSG_NOSIGNAL turns a closed peer into a failed send; otherwise SIGPIPE would end the test
    // program. A partial send counts as failure.
    return ::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

bool CardClient::Send(std::uint8_t op, std::uint32_t reader, std::span<const std::uint8_t> payload) {
    card::CardHeader header{card::kMagic, card::kVersion, op, reader, 0, static_cast<std::uint32_t>(payload.size())};
    std::vector<std::uint8_t> message(sizeof header + payload.size());
    std::memcpy(message.data(), &header, sizeof header);
    if (!payload.empty()) std::memcpy(message.data() + sizeof header, payload.data(), payload.size());
    return SendRaw(message);
}

// Gives nullopt on a timeout, an error, a closed connection or a message shorter than a header.
// The payload is whatever arrived after the header; the header's own length field is not compared
// with it.
std::optional<CardReply> CardClient::Receive(int timeoutMs) {
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(sizeof(card::CardHeader) + card::kMaxPayload);
    ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    if (got < static_cast<ssize_t>(sizeof(card::CardHeader))) return std::nullopt;
    CardReply reply;
    std::memcpy(&reply.header, buffer.data(), sizeof reply.header);
    reply.payload.assign(buffer.begin() + sizeof reply.header, buffer.begin() + got);
    return reply;
}

std::optional<CardReply> CardClient::Call(std::uint8_t op, std::uint32_t reader,
                                          std::span<const std::uint8_t> payload) {
    if (!Send(op, reader, payload)) return std::nullopt;
    return Receive();
}

std::optional<CardReply> CardClient::Transmit(std::uint32_t reader, std::span<const std::uint8_t> apdu,
                                              std::uint32_t capacity) {
    card::TransmitBounds bounds{};
    bounds.capacity = capacity;
    // Three seconds from now, on the clock the bounds use.
    bounds.deadlineNs = card::MonotonicNowNs() + 3'000'000'000ull;
    std::vector<std::uint8_t> payload(sizeof bounds);
    std::memcpy(payload.data(), &bounds, sizeof bounds);
    payload.insert(payload.end(), apdu.begin(), apdu.end());
    return Call(card::kOpTransmitBounded, reader, payload);
}

// True only at the end of the stream. Waiting data makes recv return 1, and a timeout or error
// also gives false, so an unexpected reply is not mistaken for a close.
bool CardClient::ClosedByPeer(int timeoutMs) {
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
    char byte;
    return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) == 0;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::vector<std::uint8_t> LongerThanARing(std::uint8_t sw1, std::uint8_t sw2) {
    // Stops the build if the ring's limit grows to 300 or more, since the data would then no
    // longer be too long for it.
    static_assert(300 > card::kRingMaxResponse);
    std::vector<std::uint8_t> data(300, 0x11);
    data[298] = sw1;
    data[299] = sw2;
    return data;
}

}  // namespace zelvsc::test

namespace zelvsc::test {

// Asks over a new connection in each round until a report of kind 3 arrives. The time is checked
// after the round, so at least one attempt is made even with a timeout of 0.
bool WaitForMonitoringEnd(const std::string& socketPath, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int fd = devio::ConnectToSocket(socketPath);
        if (fd >= 0) {
            std::uint8_t buffer[2048];
            pollfd pfd{fd, POLLIN, 0};
            // The welcome, then one read of one report.
            bool ended = false;
            if (::poll(&pfd, 1, 1000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
                // The read gets only 20 ms to be answered; with no report in that time the round
                // counts as not ended and the connection is closed.
                devio::RequestHeader read{devio::kMagic, devio::kVersion, devio::kOpRead, 1, 0, 1024};
                if (::send(fd, &read, sizeof read, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof read) &&
                    ::poll(&pfd, 1, 20) > 0) {
                    // Requiring 12 bytes after the header covers the length word and the report's
                    // first two 32-bit fields, so the index used for the kind lies within what was
                    // received.
                    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                    // ReplyHeader, a 32-bit length, then the report: kind 3 at its offset 4.
                    ended = got >= static_cast<ssize_t>(sizeof(devio::ReplyHeader) + 12) &&
                            buffer[sizeof(devio::ReplyHeader) + 8] == 3;
                }
            }
            ::close(fd);
            if (ended) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

}  // namespace zelvsc::test
