// Handing a list of records to the driver, against a real zelvscd in a
// private folder, in one run: 100,000 records with INSERT_COMMANDS
// (CDriverCom::InsertCommands) against the same records with one
// InsertCommand round trip each. Two lists: records of 4 bytes (as
// bench_monitor's Start hands over) and of 256 bytes.
//
// Usage: bench_insert [--records N] [--runs N]   (defaults 100000, 3)
// Each list's batches are set against a floor measured in the same run: the
// same messages through a bare SOCK_SEQPACKET peer in another process that
// copies every record into a queue and answers as the daemon does.
// Exit status 0 when the median batch hand-over of each list is within its
// target ratio, 1 when one is not, 2 when the daemon does not start or refuses.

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
#include <optional>
#include <string>
#include <vector>

#include "bench_daemon.h"
#include "driver/CDriverCom.h"
#include "platform/devio_server.h"
#include "platform/devio_wire.h"
#include "vdriver/card_wire.h"
#include "vdriver/control_records.h"
#include "zelvsc_test/TempDir.h"

namespace {

using zelvsc::bench::StartDaemon;

using Clock = std::chrono::steady_clock;
// The batches against their floor (FloorSeconds).
constexpr double kBatchLimit = 2.0;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Pins every thread of a process to one CPU.
void PinProcess(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
        ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof set, &set);
}

// The floor's peer, in another process: takes each message as the daemon
// takes a batch (every entry's data copied into a queue of records) and
// answers with a reply of the daemon's size; a message of one byte empties
// the queue and is answered alike.
pid_t StartQueueEcho(int fd, int otherEnd) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::close(otherEnd);
    constexpr std::size_t kHeader = sizeof(zelvsc::devio::RequestHeader) + DriverCommandBatch::kHeaderSize;
    std::vector<BYTE> message(sizeof(zelvsc::devio::RequestHeader) + zelvsc::devio::kMaxInput);
    const std::vector<BYTE> reply(sizeof(zelvsc::devio::ReplyHeader) + DriverBatchReply::kSize);
    std::vector<std::pair<DWORD, std::vector<BYTE>>> queue;
    for (;;) {
        const ssize_t got = ::recv(fd, message.data(), message.size(), 0);
        if (got <= 0) ::_exit(0);
        if (got == 1) {
            queue.clear();
            queue.shrink_to_fit();
        }
        for (std::size_t at = kHeader; at + DriverCommandBatch::kEntryHeaderSize <= static_cast<std::size_t>(got);) {
            DWORD size = 0, cmdId = 0;
            std::memcpy(&size, message.data() + at, 4);
            std::memcpy(&cmdId, message.data() + at + 4, 4);
            if (size < DriverCommandBatch::kEntryHeaderSize || at + size > static_cast<std::size_t>(got)) break;
            queue.emplace_back(cmdId, std::vector<BYTE>(message.data() + at + DriverCommandBatch::kEntryHeaderSize,
                                                        message.data() + at + size));
            at += size;
        }
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) ::_exit(0);
    }
}

// The messages InsertCommands sends for list (as many records as the
// request's input holds), each with its request header.
std::vector<std::vector<BYTE>> BatchMessages(const std::vector<DriverCommandRecord>& list) {
    std::vector<std::vector<BYTE>> messages;
    std::vector<BYTE> message;
    auto put = [&message](std::size_t at, DWORD value) { std::memcpy(message.data() + at, &value, 4); };
    std::size_t next = 0;
    constexpr std::size_t kRequest = sizeof(zelvsc::devio::RequestHeader);
    while (next < list.size()) {
        message.assign(kRequest + DriverCommandBatch::kHeaderSize, 0);
        DWORD count = 0;
        while (next < list.size() &&
               message.size() - kRequest + DriverCommandBatch::kEntryHeaderSize + list[next].data.size() <=
                   zelvsc::devio::kMaxInput) {
            const std::size_t at = message.size();
            message.resize(at + DriverCommandBatch::kEntryHeaderSize + list[next].data.size());
            put(at, static_cast<DWORD>(DriverCommandBatch::kEntryHeaderSize + list[next].data.size()));
            put(at + 4, list[next].cmdId);
            std::memcpy(message.data() + at + DriverCommandBatch::kEntryHeaderSize, list[next].data.data(),
                        list[next].data.size());
            ++next;
            ++count;
        }
        put(kRequest + 4, count);
        messages.push_back(message);
    }
    return messages;
}

// The floor of one hand-over: its messages through the queueing echo.
double FloorSeconds(int fd, const std::vector<std::vector<BYTE>>& messages) {
    BYTE reply[sizeof(zelvsc::devio::ReplyHeader) + DriverBatchReply::kSize];
    Clock::time_point start = Clock::now();
    for (const std::vector<BYTE>& message : messages) {
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::recv(fd, reply, sizeof reply, 0);
    }
    const double seconds = Seconds(start);
    const BYTE drop = 0;
    ::send(fd, &drop, 1, MSG_NOSIGNAL);
    ::recv(fd, reply, sizeof reply, 0);
    return seconds;
}

// Gives whether the batch target holds for records of dataBytes bytes; sets
// *refused (and says so) when the driver refused a record.
bool Compare(std::size_t records, std::size_t dataBytes, int runs, int echo, bool* refused) {
    std::vector<DriverCommandRecord> list;
    list.reserve(records);
    for (std::size_t i = 0; i < records; ++i) {
        std::vector<BYTE> data(dataBytes, static_cast<BYTE>(i));
        data[dataBytes - 2] = 0x90;
        data[dataBytes - 1] = 0x00;
        list.push_back({0, static_cast<DWORD>(i + 1), std::move(data)});
    }
    std::vector<std::vector<BYTE>> built;
    built.reserve(records);
    for (const DriverCommandRecord& record : list) built.push_back(record.Build());

    const std::vector<std::vector<BYTE>> messages = BatchMessages(list);
    CDriverCom com;
    std::vector<double> batch, single, floor;
    for (int run = 0; run < runs; ++run) {
        floor.push_back(FloorSeconds(echo, messages));
        // Each hand-over starts from an empty queue: StopMonitor drops it.
        com.StopMonitor();
        std::size_t accepted = 0;
        Clock::time_point start = Clock::now();
        const LONG result = com.InsertCommands(list, &accepted);
        batch.push_back(Seconds(start));
        if (result != 0 || accepted != records) {
            std::fprintf(stderr, "bench_insert: the batch was refused after %zu records (error %u)\n", accepted,
                         GetLastError());
            *refused = true;
            return false;
        }
        com.StopMonitor();
        start = Clock::now();
        for (const std::vector<BYTE>& bytes : built) {
            if (com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())) != 0) {
                std::fprintf(stderr, "bench_insert: a single insert was refused\n");
                *refused = true;
                return false;
            }
        }
        single.push_back(Seconds(start));
    }
    com.StopMonitor();
    std::sort(batch.begin(), batch.end());
    std::sort(single.begin(), single.end());
    std::sort(floor.begin(), floor.end());
    const double batchMedian = batch[batch.size() / 2], singleMedian = single[single.size() / 2];
    const double floorMedian = floor[floor.size() / 2], ratio = batchMedian / floorMedian;
    std::printf("  %zu records of %zu bytes, %d runs each:\n", records, dataBytes, runs);
    std::printf("    InsertCommands (batches)     median %8.4f s, worst %8.4f s\n", batchMedian, batch.back());
    std::printf("    floor: the same %zu messages through a bare echo that queues the records, median %8.4f s\n",
                messages.size(), floorMedian);
    std::printf("    ratio %.2f (target <= %.2f)\n", ratio, kBatchLimit);
    std::printf("    InsertCommand round trips    median %8.4f s, worst %8.4f s = %.1f us each\n", singleMedian,
                single.back(), singleMedian * 1e6 / static_cast<double>(records));
    std::printf("    speed-up %.1fx\n", singleMedian / batchMedian);
    return ratio <= kBatchLimit;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t records = 100000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records"))
            records = static_cast<std::size_t>(std::max(1000, std::atoi(argv[i + 1])));
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::optional<std::string> made = zelvsc::test::TryMakeTempDir("zelvsc-bench-");
    if (!made) return 2;
    const std::string dir = *made;
    ::setenv("ZELVSC_DEVDIR", dir.c_str(), 1);
    pid_t daemon = StartDaemon(dir);
    if (daemon < 0) {
        std::fprintf(stderr, "bench_insert: zelvscd did not start\n");
        return 2;
    }
    // The daemon and the floor's peer on one CPU, this process on another,
    // when two or more may be used (as bench_driver's round trip).
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 2;
    const pid_t echo = StartQueueEcho(pair[1], pair[0]);
    ::close(pair[1]);
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2) {
        int cpus[2] = {-1, -1};
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus[n++] = cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus[0], &one);
        ::sched_setaffinity(0, sizeof one, &one);
        PinProcess(daemon, cpus[1]);
        PinProcess(echo, cpus[1]);
    }
    std::printf("handing records to the driver:\n");
    bool refused = false;
    bool met = true;
    for (std::size_t bytes : {std::size_t{4}, std::size_t{256}})
        if (!refused) met = Compare(records, bytes, runs, pair[0], &refused) && met;
    ::close(pair[0]);
    ::waitpid(echo, nullptr, 0);
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(dir);
    if (refused) return 2;
    return met ? 0 : 1;
}
