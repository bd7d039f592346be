#pragma once
// The frame that platform/devio speaks over a device socket.
//
// After connect the server sends one Welcome message: FrameHeader with op
// kOpWelcome and in `error` 0 (admitted) or a Win32 error (refused; the
// server then closes). Then the client sends requests, one message each:
// RequestHeader followed by `inLength` input bytes. The server answers every
// request with one message, in order: ReplyHeader followed by `outLength`
// output bytes, outLength <= the request's outCapacity, and no output when
// `error` is not 0. A read (kOpRead) may stay unanswered until the device has
// data. Integers are little-endian. A server ends the connection on a
// malformed or oversized message.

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
};

#pragma pack(push, 1)
struct RequestHeader {
    std::uint16_t magic;
    std::uint8_t version;
    std::uint8_t op;
    std::uint32_t ioControlCode;  // 0 for kOpRead
    std::uint32_t inLength;       // input bytes that follow; 0 for kOpRead
    std::uint32_t outCapacity;    // largest output the caller takes
};

struct ReplyHeader {
    std::uint16_t magic;
    std::uint8_t version;
    std::uint8_t op;         // the request's op, or kOpWelcome
    std::uint32_t error;     // Win32 error; 0 on success
    std::uint32_t outLength; // output bytes that follow
    std::uint32_t reserved;  // 0
};
#pragma pack(pop)

static_assert(sizeof(RequestHeader) == 16);
static_assert(sizeof(ReplyHeader) == 16);
static_assert(offsetof(RequestHeader, ioControlCode) == 4);
static_assert(offsetof(RequestHeader, inLength) == 8);
static_assert(offsetof(RequestHeader, outCapacity) == 12);
static_assert(offsetof(ReplyHeader, error) == 4);
static_assert(offsetof(ReplyHeader, outLength) == 8);

// Socket buffer sizes both sides ask for, so that the largest message fits.
inline constexpr int kSocketBufferBytes = 512 * 1024;

}  // namespace zelvsc::devio
