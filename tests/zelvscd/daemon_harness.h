#pragma once
// Test helpers: a private device folder, a real zelvscd started in it, and a
// small client of the card socket.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vdriver/card_wire.h"

namespace zelvsc::test {

// A fresh folder under TMPDIR, removed with everything in it. The process's
// ZELVSC_DEVDIR points at it while the object lives.
class TempDeviceDir {
public:
    TempDeviceDir();
    ~TempDeviceDir();
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// zelvscd in the given folder, stopped with SIGTERM at destruction.
class Daemon {
public:
    Daemon() = default;
    ~Daemon();
    // Starts the daemon with the extra arguments and waits until it serves.
    bool Start(const std::string& deviceDir, const std::vector<std::string>& arguments = {"--readers", "1"});
    // SIGTERM, then waits; gives the exit status as waitpid reports it.
    int Stop();
    pid_t pid() const { return m_pid; }
    // For the next Start: the descriptor limit (soft and hard) the daemon
    // runs under, and a file that takes its stderr.
    void SetFileLimit(unsigned limit) { m_fileLimit = limit; }
    void SetStderr(const std::string& path) { m_stderrPath = path; }

private:
    pid_t m_pid = -1;
    unsigned m_fileLimit = 0;
    std::string m_stderrPath;
};

struct CardReply {
    card::CardHeader header{};
    std::vector<std::uint8_t> payload;
};

// A client of the card socket.
class CardClient {
public:
    ~CardClient();
    bool Connect(const std::string& socketPath);
    bool SendRaw(std::span<const std::uint8_t> message);
    bool Send(std::uint8_t op, std::uint32_t reader, std::span<const std::uint8_t> payload = {});
    // The next message, or nullopt on timeout, end of connection or a short one.
    std::optional<CardReply> Receive(int timeoutMs = 2000);
    // Sends a request and receives its reply.
    std::optional<CardReply> Call(std::uint8_t op, std::uint32_t reader, std::span<const std::uint8_t> payload = {});
    // A transmit as the plugin sends it: bounded by a buffer of capacity
    // bytes and a wait of 3 s from now.
    std::optional<CardReply> Transmit(std::uint32_t reader, std::span<const std::uint8_t> apdu,
                                      std::uint32_t capacity = card::kMaxApdu);
    // True when the daemon has closed this connection (within timeoutMs).
    bool ClosedByPeer(int timeoutMs = 2000);
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values);

// Record data of 300 bytes ending in the status word sw1 sw2: longer than a
// record ring holds, so that the daemon itself answers it.
std::vector<std::uint8_t> LongerThanARing(std::uint8_t sw1, std::uint8_t sw2);

// True once a read of the control device at socketPath answers the end report
// at once, that is when monitoring does not run and no report waits; tries
// until timeoutMs has passed. A read that waits is abandoned, which takes
// nothing from the daemon.
bool WaitForMonitoringEnd(const std::string& socketPath, int timeoutMs = 2000);

}  // namespace zelvsc::test
