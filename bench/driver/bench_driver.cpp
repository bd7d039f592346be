// Benchmarks of the driver link, against a real zelvscd in a private folder:
//  1. round trip of one I/O control request (QueryReaderName's first request)
//     against a bare SOCK_SEQPACKET echo of the same sizes in another process;
//  2. reports per second from the daemon to one reader of the control device,
//     against the same reads' messages through a bare SOCK_SEQPACKET echo;
//  3. the daemon's memory while unread reports pile up (as many one-byte
//     records as it takes 1 KiB commands), and after they were read and a
//     new run started.
//
// Usage: bench_driver [--calls N] [--reports N] [--memory-records N]
//        (defaults 20000, 200000, 100000)
// Exit status 0 when both targets hold, 1 when one is missed.

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "zelvsc_test/TempDir.h"
#include "bench_daemon.h"
#include "driver/CDriverCom.h"
#include "platform/devio.h"
#include "platform/devio_server.h"
#include "util/CUtil.h"
#include "vdriver/card_frame.h"
#include "vdriver/card_wire.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

namespace {

using zelvsc::bench::StartDaemon;

using Clock = std::chrono::steady_clock;

// Memory targets of the report queue: its bound (64 MiB with bookkeeping)
// plus room for the allocator, and what may stay once it has emptied.
constexpr long kPiledLimitKiB = 80 * 1024;
constexpr long kAfterLimitKiB = 8 * 1024;

// Reading reports against its floor (ReportsFloor).
constexpr double kReportsLimit = 2.25;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Pins every thread of a process to one CPU (false when it cannot).
bool PinProcess(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    bool pinned = false;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
        pinned = ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof set, &set) == 0 || pinned;
    return pinned;
}

// The CPU the daemon and the echo peers answer from, -1 when not pinned.
int g_peerCpu = -1;

// Puts the daemon on one CPU and this process on another when two or more
// may be used, for the whole timed part: a hand-over within one CPU costs
// less than one across two, and the scheduler would otherwise place the
// daemon and the echo peer as it pleases from run to run. The echo peers
// are put on the daemon's CPU as they start.
void PinApart(pid_t daemon) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    int callerCpu = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && g_peerCpu < 0; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (callerCpu < 0) callerCpu = cpu;
        else g_peerCpu = cpu;
    }
    if (g_peerCpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(callerCpu, &one);
    ::sched_setaffinity(0, sizeof one, &one);
    PinProcess(daemon, g_peerCpu);
}

// An echo peer in another process: answers each message of requestSize bytes
// with one of replySize bytes, as the daemon does.
pid_t StartEcho(int fd, int otherEnd, std::size_t replySize) {
    pid_t pid = ::fork();
    if (pid > 0 && g_peerCpu >= 0) PinProcess(pid, g_peerCpu);
    if (pid == 0) {
        ::close(otherEnd);
        std::vector<char> buffer(std::max<std::size_t>(replySize, 4096));
        for (;;) {
            ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) ::_exit(0);
            if (::send(fd, buffer.data(), replySize, MSG_NOSIGNAL) != static_cast<ssize_t>(replySize)) ::_exit(0);
        }
    }
    return pid;
}

// Gives whether the ratio target holds.
bool RoundTrip(int calls) {
    // The request QueryReaderName sends first: 16 + 8 bytes out, 16 + 16 back.
    constexpr std::size_t kRequestBytes = sizeof(zelvsc::devio::RequestHeader) + 8;
    constexpr std::size_t kReplyBytes = sizeof(zelvsc::devio::ReplyHeader) + 16;
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
    pid_t echo = StartEcho(pair[1], pair[0], kReplyBytes);
    ::close(pair[1]);

    HANDLE device = CreateFileW(kDriverDevicePath, FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the control device\n");
        return false;
    }
    std::vector<BYTE> query = ReaderNameQuery{0, 0}.Build();
    BYTE out[kDriverTextBufferBytes];
    char request[kRequestBytes] = {};
    char reply[kReplyBytes];

    std::vector<double> ioctlNs, echoNs;
    ioctlNs.reserve(calls);
    echoNs.reserve(calls);
    // Alternate call by call so that both see the same machine state.
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        DWORD returned = 0;
        DeviceIoControl(device, IOCTL_ZELVSC_QUERY_READER_NAME, query.data(), 8, out, sizeof out, &returned, nullptr);
        auto middle = Clock::now();
        ::send(pair[0], request, sizeof request, MSG_NOSIGNAL);
        ::recv(pair[0], reply, sizeof reply, 0);
        auto end = Clock::now();
        ioctlNs.push_back(std::chrono::duration<double, std::nano>(middle - start).count());
        echoNs.push_back(std::chrono::duration<double, std::nano>(end - middle).count());
    }
    CloseHandle(device);
    ::close(pair[0]);
    ::waitpid(echo, nullptr, 0);

    double ioctlMedian = Median(ioctlNs), echoMedian = Median(echoNs);
    std::printf("round trip, %d calls each:\n", calls);
    std::printf("  DeviceIoControl to zelvscd   median %8.2f us\n", ioctlMedian / 1000);
    std::printf("  bare SOCK_SEQPACKET echo     median %8.2f us\n", echoMedian / 1000);
    std::printf("  ratio %.2f (target <= 1.50)\n", ioctlMedian / echoMedian);
    return ioctlMedian / echoMedian <= 1.5;
}

// The floor of reading reports: the messages of the same reads moved
// through a bare SOCK_SEQPACKET echo in another process. A read asks for up
// to kReadsPerRequest reports at once (the control device's read-ahead);
// each comes back with a 4-byte length in one reply.
constexpr int kReadsPerRequest = 64;
constexpr std::size_t kReportBytes = 13;

double ReportsFloor(int reports) {
    constexpr std::size_t kRequestBytes = sizeof(zelvsc::devio::RequestHeader);
    constexpr std::size_t kReplyBytes = sizeof(zelvsc::devio::ReplyHeader) + kReadsPerRequest * (4 + kReportBytes);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    pid_t echo = StartEcho(pair[1], pair[0], kReplyBytes);
    ::close(pair[1]);
    char request[kRequestBytes] = {};
    std::vector<char> reply(kReplyBytes);
    const int requests = (reports + kReadsPerRequest - 1) / kReadsPerRequest;
    auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        ::send(pair[0], request, sizeof request, MSG_NOSIGNAL);
        ::recv(pair[0], reply.data(), reply.size(), 0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(pair[0]);
    ::waitpid(echo, nullptr, 0);
    return seconds;
}

// Gives whether the rate target holds.
bool Reports(int reports, const std::string& dir) {
    CUtil util;
    {
        CDriverCom com;
        CommandRecord record;
        record.data = {0x90, 0x00};
        for (int i = 0; i < reports; ++i) {
            record.cmdId = static_cast<std::uint32_t>(i);
            std::vector<BYTE> bytes = util.ToDriverRecord(0, &record);
            if (com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())) != 0) {
                std::fprintf(stderr, "InsertCommand failed\n");
                return false;
            }
        }
        std::vector<BYTE> load = LoadCardRequest{0, {0x3B, 0x00}}.Build();
        com.LoadCard(load.data(), static_cast<DWORD>(load.size()));
        com.StartMonitor();
    }

    // The card side: a host application sending 5-byte APDUs, a window of
    // them in flight.
    using namespace zelvsc::card;
    int card = zelvsc::devio::ConnectToSocket(dir + "/" + kSocketName);
    auto sendCard = [card](std::uint8_t op, const std::uint8_t* payload, std::uint32_t size) {
        std::uint8_t message[sizeof(CardHeader) + 32];
        CardHeader header{kMagic, kVersion, op, 0, 0, size};
        std::memcpy(message, &header, sizeof header);
        std::memcpy(message + sizeof header, payload, size);
        ::send(card, message, sizeof header + size, MSG_NOSIGNAL);
    };
    std::uint8_t replyBuffer[256];
    sendCard(kOpHelloCmd, nullptr, 0);
    ::recv(card, replyBuffer, sizeof replyBuffer, 0);

    // Bounded as the plugin sends it, with a deadline no run comes near.
    std::uint8_t apdu[sizeof(TransmitBounds) + 5] = {};
    const TransmitBounds bounds{kMaxApdu, 0, MonotonicNowNs() + 600'000'000'000ull};
    std::memcpy(apdu, &bounds, sizeof bounds);
    const std::uint8_t command[5] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    std::memcpy(apdu + sizeof bounds, command, sizeof command);
    auto transmitStart = Clock::now();
    constexpr int kWindow = 64;
    int sent = 0, answered = 0;
    while (answered < reports) {
        while (sent < reports && sent - answered < kWindow) {
            sendCard(kOpTransmitBounded, apdu, sizeof apdu);
            ++sent;
        }
        ::recv(card, replyBuffer, sizeof replyBuffer, 0);
        ++answered;
    }
    double transmitSeconds = std::chrono::duration<double>(Clock::now() - transmitStart).count();

    CDriverCom reader;
    std::vector<BYTE> report;
    auto readStart = Clock::now();
    int read = 0;
    for (; read < reports; ++read)
        if (reader.ReadReport(&report) != 0 || report.size() != kReportBytes) break;
    double readSeconds = std::chrono::duration<double>(Clock::now() - readStart).count();
    ::close(card);

    std::printf("reports, %d records:\n", reports);
    std::printf("  card side: %d transmits answered in %.3f s = %.0f/s\n", answered, transmitSeconds,
                answered / transmitSeconds);
    const double floorSeconds = ReportsFloor(read);
    const double ratio = readSeconds / floorSeconds;
    std::printf("  control device: %d reports read in %.3f s = %.0f reports/s\n", read, readSeconds,
                read / readSeconds);
    std::printf(
        "  floor: the same reads' messages through a bare SOCK_SEQPACKET echo %.3f s; ratio %.2f (target <= "
        "%.2f)\n",
        floorSeconds, ratio, kReportsLimit);
    return read == reports && ratio <= kReportsLimit;
}

// The daemon's resident memory in KiB, from /proc.
long ResidentKiB(pid_t pid) {
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!file) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(file);
    return kib;
}

// Gives whether the memory targets hold: unread reports stay within their
// bound, and the memory they took is given back once they are read.
bool ReportMemory(pid_t daemon, const std::string& dir, int records) {
    using namespace zelvsc::card;
    CUtil util;
    {
        CDriverCom com;
        CommandRecord record;
        record.data = {0x90};
        for (int i = 0; i < records; ++i) {
            record.cmdId = static_cast<std::uint32_t>(i);
            std::vector<BYTE> bytes = util.ToDriverRecord(0, &record);
            if (com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())) != 0) break;
        }
    }
    CDriverCom control;
    control.StartMonitor();
    const long before = ResidentKiB(daemon);
    int card = zelvsc::devio::ConnectToSocket(dir + "/" + kSocketName);
    std::vector<std::uint8_t> message(sizeof(CardHeader) + sizeof(TransmitBounds) + 1024, 0);
    CardHeader hello{kMagic, kVersion, kOpHelloCmd, 0, 0, 0};
    std::vector<std::uint8_t> reply(sizeof(CardHeader) + 64);
    ::send(card, &hello, sizeof hello, MSG_NOSIGNAL);
    ::recv(card, reply.data(), reply.size(), 0);
    CardHeader transmit{kMagic, kVersion, kOpTransmitBounded, 0, 0, sizeof(TransmitBounds) + 1024};
    std::memcpy(message.data(), &transmit, sizeof transmit);
    const TransmitBounds bounds{kMaxApdu, 0, MonotonicNowNs() + 600'000'000'000ull};
    std::memcpy(message.data() + sizeof transmit, &bounds, sizeof bounds);
    int performed = 0, refused = 0;
    for (int i = 0; i < records; ++i) {
        ::send(card, message.data(), message.size(), MSG_NOSIGNAL);
        if (::recv(card, reply.data(), reply.size(), 0) < static_cast<ssize_t>(sizeof(CardHeader))) break;
        CardHeader answer;
        std::memcpy(&answer, reply.data(), sizeof answer);
        if (answer.status == kCardOk) ++performed;
        else ++refused;
        if (refused >= 1000) break;  // the bound holds; more would only repeat it
    }
    const long piled = ResidentKiB(daemon);
    CDriverCom reader;
    std::vector<BYTE> report;
    int read = 0;
    while (read < performed && reader.ReadReport(&report) == 0) ++read;
    control.StopMonitor();
    control.StartMonitor();
    control.StopMonitor();
    const long after = ResidentKiB(daemon);
    ::close(card);
    std::printf("report memory, %d one-byte records, 1 KiB commands:\n", records);
    std::printf("  %d performed, %d refused at the bound; %d reports read\n", performed, refused, read);
    std::printf("  daemon resident: %ld KiB before, %ld KiB with the reports unread (target <= %ld),\n", before, piled,
                before + kPiledLimitKiB);
    std::printf("  %ld KiB after reading them and a new run (target <= %ld)\n", after, before + kAfterLimitKiB);
    return read == performed && piled <= before + kPiledLimitKiB && after <= before + kAfterLimitKiB;
}

// Gives whether the memory of dropped records comes back: the entry limit
// of 3-byte records, queued and then dropped by StopMonitor (no run), leaves
// the daemon within kAfterLimitKiB of where it started, as reading a run's
// reports does.
bool DroppedRecordMemory(pid_t daemon) {
    constexpr DWORD kRecords = 1u << 20;
    const long before = ResidentKiB(daemon);
    CDriverCom com;
    std::vector<DriverCommandRecord> batch;
    for (DWORD id = 0; id < 65536; ++id) batch.push_back(DriverCommandRecord{0, id, {0x01, 0x90, 0x00}});
    for (DWORD queued = 0; queued < kRecords; queued += 65536)
        if (com.InsertCommands(batch) != 0) break;
    const long full = ResidentKiB(daemon);
    com.StopMonitor();
    com.QueryReaderName(0);  // the stop has been served
    const long after = ResidentKiB(daemon);
    std::printf("dropped records, %u of 3 bytes queued, then StopMonitor:\n", kRecords);
    std::printf("  daemon resident: %ld KiB before, %ld KiB queued, %ld KiB after the drop (target <= %ld)\n", before,
                full, after, before + kAfterLimitKiB);
    return after <= before + kAfterLimitKiB;
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 20000, reports = 200000, memoryRecords = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--calls")) calls = std::max(1000, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--reports")) reports = std::max(1000, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--memory-records")) memoryRecords = std::max(1000, std::atoi(argv[i + 1]));
    }
    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zelvsc-bench-");
    if (!made) return 1;
    std::string dir = *made;
    ::setenv("ZELVSC_DEVDIR", dir.c_str(), 1);
    pid_t daemon = StartDaemon(dir);
    if (daemon < 0) {
        std::fprintf(stderr, "zelvscd did not start\n");
        return 1;
    }
    PinApart(daemon);
    const bool roundTripMet = RoundTrip(calls);
    const bool reportsMet = Reports(reports, dir);
    const bool memoryMet = ReportMemory(daemon, dir, memoryRecords) && DroppedRecordMemory(daemon);
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(dir);
    return roundTripMet && reportsMet && memoryMet ? 0 : 1;
}
