#pragma once
// The card side of zelvscd: what the pcscd reader plugin speaks to the daemon.
//
// Socket: <DeviceDir>/ZelVirtualSmartCard.card, SOCK_SEQPACKET; one message is
// one request, one reply or one event. Every message starts with CardHeader
// and carries `length` payload bytes after it. Integers are little-endian.
//
// A connection first sends HELLO with the reader number in `reader`:
//  - kOpHelloCmd: a request connection. Then POWER_UP, POWER_DOWN,
//    TRANSMIT_BOUNDED, PRESENCE, CONTROL and RING_OPEN requests, each
//    answered by one reply
//    with the same op and a CardStatus, in order.
//  - kOpHelloEvent: an event connection. The daemon answers the hello with
//    one kOpEvent at once and pushes another kOpEvent whenever the reader's
//    card is inserted or removed. The plugin sends nothing more on it.
// A hello for a reader the daemon does not serve gets kCardNoReader and the
// connection stays open for a new hello (the reader may appear after an
// install). A malformed message ends the connection.

#include <cstddef>
#include <cstdint>

namespace zelvsc::card {

inline constexpr std::uint16_t kMagic = 0x435A;  // "ZC"
inline constexpr std::uint8_t kVersion = 1;
inline constexpr const char* kSocketName = "ZelVirtualSmartCard.card";

// The longest APDU pcsc-lite carries either way: pcscd's transmit buffers
// hold MAX_BUFFER_SIZE_EXTENDED = 4 + 3 + 65536 + 3 + 2 bytes, and a host
// that offers more receives no more than that. A record whose data is longer
// could never reach a host, so the daemon refuses it.
inline constexpr std::uint32_t kMaxApdu = 65548;
// Largest payload either side sends: a bounded transmit's request (its
// TransmitBounds and the longest command APDU), or the longest response.
inline constexpr std::uint32_t kMaxPayload = 16 + kMaxApdu;
inline constexpr std::uint32_t kMaxAtr = 33;

enum CardOp : std::uint8_t {
    kOpHelloCmd = 1,
    kOpHelloEvent = 2,
    // Request payload: none for a cold power-up, the one byte kPowerUpReset
    // for a warm reset (a relayed card is reset too); reply payload: the ATR.
    kOpPowerUp = 3,
    kOpPowerDown = 4,
    // 5 was a transmit without bounds; the daemon ends a connection that
    // sends it.
    kOpTransmitRetired = 5,
    kOpPresence = 6,  // reply payload: CardEvent
    kOpControl = 7,   // request payload: uint32 control code, then input; reply payload: output
    kOpEvent = 8,     // pushed on event connections; payload: CardEvent
    // request payload: TransmitBounds, then the command APDU; reply payload:
    // the response APDU. The daemon answers only while the requester still
    // waits and only with a response that fits its buffer; otherwise it
    // answers kCardExpired or kCardTooLong and nothing is performed (no
    // record is used, nothing is reported).
    kOpTransmitBounded = 9,
    // The request connection's record ring (card_ring.h). Reply: kCardOk
    // with the ring's memfd and its timerfd passed along (SCM_RIGHTS, in that
    // order), or kCardNotSupported.
    kOpRingOpen = 10,
};

inline constexpr std::uint8_t kPowerUpReset = 1;

enum CardStatus : std::uint32_t {
    kCardOk = 0,
    kCardNoCard = 1,
    kCardNoReader = 2,
    kCardBadRequest = 3,
    kCardNotSupported = 4,
    kCardTooLong = 5,  // the response would not fit the requester's buffer
    kCardExpired = 6,  // the requester's deadline had passed (or nearly)
    kCardBusy = 7,     // the daemon holds as many unread reports as it may
};

#pragma pack(push, 1)
struct CardHeader {
    std::uint16_t magic;
    std::uint8_t version;
    std::uint8_t op;
    std::uint32_t reader;
    std::uint32_t status;  // requests: 0; replies and events: a CardStatus
    std::uint32_t length;  // payload bytes that follow
};

struct TransmitBounds {
    std::uint32_t capacity;    // most response bytes the requester can take
    std::uint32_t reserved;    // 0
    std::uint64_t deadlineNs;  // CLOCK_MONOTONIC time at which the requester gives up
};

struct CardEvent {
    std::uint32_t present;     // 1 when a card is in the reader
    std::uint32_t generation;  // bumped by every insertion and removal
};
#pragma pack(pop)

static_assert(sizeof(CardHeader) == 16);
static_assert(sizeof(CardEvent) == 8);
static_assert(sizeof(TransmitBounds) == 16);
static_assert(offsetof(TransmitBounds, deadlineNs) == 8);
static_assert(offsetof(CardHeader, reader) == 4);
static_assert(offsetof(CardHeader, length) == 12);

// Control codes the card accepts on kOpControl.
inline constexpr std::uint32_t kCtlEject = 0x00312EE4;          // SCARD_CTL_CODE(3001), Windows form
inline constexpr std::uint32_t kCtlEjectPcscLite = 0x42000BB9;  // SCARD_CTL_CODE(3001), pcsc-lite form

}  // namespace zelvsc::card
