#pragma once
// The frame that platform/devio speaks over a device socket.
//
// After connect the server sends one Welcome message: ReplyHeader with op
// kOpWelcome and in `error` 0 (admitted) or a Win32 error (refused; the
// server then closes). Then the client sends requests, one message each:
// RequestHeader followed by `inLength` input bytes. Integers are
// little-endian. A server ends the connection on a malformed or oversized
// message.
//
//  kOpIoctl    `code` is the I/O control code, the input its input. One reply:
//              `outLength` output bytes, at most outCapacity, none when
//              `error` is not 0.
//  kOpRead     `code` is the most messages the reply may carry (1 to
//              kMaxReadBatch), outCapacity the most bytes of each. The reply
//              waits until the device has data; it carries `count` messages,
//              each a 32-bit length and that many bytes, in outLength bytes
//              in all (at most kMaxOutput). The client hands them out one per
//              ReadFile. A server sends more than one only when more are
//              already waiting.
//  kOpGiveBack the input holds messages of earlier read replies that were
//              never handed out, in the same form; the server takes them back
//              in front of what it still has. No reply; the client sends it
//              when it closes the handle.

#include <cstddef>
#include <cstdint>

namespace zelvsc::devio {

inline constexpr std::uint16_t kMagic = 0x445A;  // "ZD"
inline constexpr std::uint8_t kVersion = 1;

// Largest request input: a command record carrying an extended response APDU
// fits with room to spare.
inline constexpr std::uint32_t kMaxInput = 128 * 1024;
// Largest reply output a server sends.
inline constexpr std::uint32_t kMaxOutput = 128 * 1024;

enum Op : std::uint8_t {
    kOpWelcome = 1,
    kOpIoctl = 2,
    kOpRead = 3,
    kOpGiveBack = 4,
};

// The most messages a client asks for in one read.
inline constexpr std::uint32_t kMaxReadBatch = 256;

#pragma pack(push, 1)
struct RequestHeader {
    std::uint16_t magic;
    std::uint8_t version;
    std::uint8_t op;
    std::uint32_t code;         // I/O control code, or for kOpRead the most messages
    std::uint32_t inLength;     // input bytes that follow; 0 for kOpRead
    std::uint32_t outCapacity;  // largest output (of each message, for kOpRead)
};

struct ReplyHeader {
    std::uint16_t magic;
    std::uint8_t version;
    std::uint8_t op;          // the request's op, or kOpWelcome
    std::uint32_t error;      // Win32 error; 0 on success
    std::uint32_t outLength;  // output bytes that follow
    std::uint32_t count;      // messages in a read reply; 0 otherwise
};
#pragma pack(pop)

static_assert(sizeof(RequestHeader) == 16);
static_assert(sizeof(ReplyHeader) == 16);
static_assert(offsetof(RequestHeader, code) == 4);
static_assert(offsetof(RequestHeader, inLength) == 8);
static_assert(offsetof(RequestHeader, outCapacity) == 12);
static_assert(offsetof(ReplyHeader, error) == 4);
static_assert(offsetof(ReplyHeader, outLength) == 8);
static_assert(offsetof(ReplyHeader, count) == 12);

// Socket buffer sizes both sides ask for, so that the largest message fits.
inline constexpr int kSocketBufferBytes = 512 * 1024;

}  // namespace zelvsc::devio
