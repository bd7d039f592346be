#pragma once
// The wire between vsmartcard's vpcd and its card: each message is a
// 2-byte big-endian length, then that many bytes. From vpcd, a message of
// one byte is a control (kVpcdPowerOff, kVpcdPowerOn, kVpcdReset,
// kVpcdAtr) and a longer one a command APDU; the card answers the ATR
// control with the ATR and a command with its response, and nothing else.
// The card connects to vpcd, which listens.

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace zelvsc::replay {

inline constexpr std::uint8_t kVpcdPowerOff = 0;
inline constexpr std::uint8_t kVpcdPowerOn = 1;
inline constexpr std::uint8_t kVpcdReset = 2;
inline constexpr std::uint8_t kVpcdAtr = 4;
// The longest message the length carries.
inline constexpr std::size_t kVpcdMaxMessage = 0xFFFF;

// The messages of a byte stream, whole, in order.
class VpcdFramer {
public:
    void Feed(std::span<const std::uint8_t> bytes);
    // The next whole message (valid until the next Feed or Next), or none
    // while it is not all in.
    std::optional<std::span<const std::uint8_t>> Next();
    // Whether part of a message is in and no whole one.
    bool Partial() const;
    void Clear();

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_at = 0;  // where the next message starts
};

// The frame of message (at most kVpcdMaxMessage bytes), appended to out.
void AppendVpcdFrame(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& out);

// The addresses of host:port for a TCP connection, or none with *error set.
struct VpcdAddresses {
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
};
std::optional<VpcdAddresses> ResolveVpcd(const std::string& host, std::uint16_t port, std::string* error);

// A non-blocking connection to the first of addresses that takes one within
// limit, with Nagle's algorithm off and quick ACKs asked for; an empty fd
// with *error set when none did.
UniqueFd ConnectVpcd(const VpcdAddresses& addresses, std::chrono::milliseconds limit, std::string* error);

}  // namespace zelvsc::replay
