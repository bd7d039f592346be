#pragma once
// The record ring: the next few records of a reader, which the plugin
// answers a host's command from without waiting for the daemon.
//
// The daemon makes one ring per request connection that asks for it
// (kOpRingOpen), a sealed memfd it maps and passes to the plugin. The ring
// holds kRingSlots slots and one 64-bit control word that both sides change
// only by compare-and-swap:
//
//     bits 63..32  head: the number of the next slot the plugin may take
//     bits 31..1   avail: slots published beyond head
//     bit 0        closed: the plugin takes nothing
//
// Slot numbers only grow; slot n lies at index n % kRingSlots.
//  - The daemon publishes a record by writing its response into the slot
//    after the last published one (never one the plugin may still read, so
//    at most kRingSlots are out) and then adding to avail.
//  - The plugin takes slot head: it copies the response, writes the host's
//    command APDU and the time into the slot, and moves head on by one
//    (avail down by one). The swap is what makes the take: when it fails the plugin reads
//    the word again and the copy counts for nothing.
//  - The daemon takes back by setting closed: from then on no take succeeds,
//    so every slot below head was answered (and is reported, with the
//    command the plugin wrote) and every one from head on was not (the
//    record stays the reader's next). A ring opened again starts after the
//    last slot it ever published, so no word of an earlier opening comes
//    back and a take prepared against one cannot succeed.
// With the ring comes a timerfd the daemon waits on. After a take the plugin
// sets wakePending and, when it was clear, arms the timer to fire
// kRingWakeDelayNs later; the daemon then clears wakePending, reports what
// was taken and publishes more. A timer rather than a message: a message
// would wake the daemon on the host's command's time, while the timer wakes
// it once the answer is on its way back.
//
// While no monitoring run holds the reader, its card is in and it is not
// relayed, every command gets the fixed answer 6F 00 and nothing is reported:
// the daemon then sets idleAnswer, and the plugin answers so by itself (when
// nothing is published and the ring is open). The daemon clears it before
// anything changes that answer (a run taking the reader, the card going, a
// relay), as it takes the ring back; a command answered from the flag before
// that is one the old state answered.
//
// In a matching run (see MATCH_COMMANDS in control_wire.h) the daemon
// publishes with each response the recorded command it answers (kSlotMatch,
// a pattern of values and masks). The plugin takes the head slot only for a
// command that matches it: the head is the reader's first record not yet
// consumed, so it is the record the run answers that command with. Any other
// command goes to the daemon, which finds its record further on.
//
// The daemon trusts nothing the plugin writes: a word it could not have
// left, or a command length out of range, ends the ring.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zelvsc::card {

inline constexpr std::uint32_t kRingSlots = 128;
inline constexpr long kRingWakeDelayNs = 5'000'000;
// Records with longer data are answered by the daemon (the ring holds a
// prefix of the queue up to the first of them); so are longer commands.
inline constexpr std::uint32_t kRingMaxResponse = 258;   // 256 data bytes and the status word
inline constexpr std::uint32_t kRingMaxCommand = 261;    // a short APDU: header, Lc, 255 bytes, Le
inline constexpr std::uint32_t kRingMagic = 0x5A52494E;  // "ZRIN"
inline constexpr std::uint32_t kRingVersion = 4;
// RingSlot::patternFlags: the slot answers only a command that matches its
// pattern; the pattern's bytes are followed by any further bytes.
inline constexpr std::uint32_t kSlotMatch = 1;
inline constexpr std::uint32_t kSlotAnyRest = 2;

struct RingSlot {
    std::uint64_t takenNs;         // written by the plugin: CLOCK_MONOTONIC at the take
    std::uint32_t responseLength;  // written by the daemon
    std::uint32_t commandLength;   // written by the plugin
    std::uint8_t response[260];
    std::uint8_t command[264];
    // Written by the daemon with the response: 0, or kSlotMatch (and
    // kSlotAnyRest) with patternLength bytes of values and masks.
    std::uint32_t patternFlags;
    std::uint32_t patternLength;
    std::uint8_t patternValue[264];
    std::uint8_t patternMask[264];
};

struct RingShared {
    std::uint64_t word;  // accessed through std::atomic_ref only
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t wakePending;  // accessed through std::atomic_ref only
    std::uint32_t idleAnswer;   // written by the daemon, through std::atomic_ref only
    RingSlot slots[kRingSlots];
};

static_assert(kRingMaxResponse <= sizeof(RingSlot::response) && kRingMaxCommand <= sizeof(RingSlot::command) &&
              kRingMaxCommand <= sizeof(RingSlot::patternValue));
static_assert(std::is_trivially_copyable_v<RingShared> && offsetof(RingShared, word) == 0);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free &&
                  std::atomic_ref<std::uint32_t>::is_always_lock_free,
              "the control word and the wake flag are shared between processes");

inline constexpr std::size_t kRingBytes = sizeof(RingShared);

struct RingWord {
    std::uint32_t head = 0;
    std::uint32_t avail = 0;
    bool closed = false;

    static RingWord Unpack(std::uint64_t word) {
        return {static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word & 0xFFFFFFFFu) >> 1,
                (word & 1u) != 0};
    }
    std::uint64_t Pack() const {
        return (static_cast<std::uint64_t>(head) << 32) | (static_cast<std::uint64_t>(avail & 0x7FFFFFFFu) << 1) |
               (closed ? 1u : 0u);
    }
};

inline std::atomic_ref<std::uint64_t> RingControl(RingShared& ring) {
    return std::atomic_ref<std::uint64_t>(ring.word);
}
inline std::atomic_ref<std::uint32_t> RingWake(RingShared& ring) {
    return std::atomic_ref<std::uint32_t>(ring.wakePending);
}
inline std::atomic_ref<std::uint32_t> RingIdleAnswer(RingShared& ring) {
    return std::atomic_ref<std::uint32_t>(ring.idleAnswer);
}
// The fixed answer of a reader no run holds.
inline constexpr std::uint8_t kRingIdleResponse[2] = {0x6F, 0x00};

}  // namespace zelvsc::card
