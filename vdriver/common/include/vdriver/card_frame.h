#pragma once
// The card socket's frame, built and checked in one place for the daemon
// and the plugin (the layout and the rules are in card_wire.h).
//
// Both sides copy CardHeader, TransmitBounds and CardEvent to and from the
// wire as they lie in memory, which is the promised little-endian order
// only on a little-endian machine with the packed layout asserted below.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <time.h>
#include <type_traits>
#include <vector>

#include "vdriver/card_wire.h"

namespace zelvsc::card {

static_assert(std::endian::native == std::endian::little,
              "the card frame is little-endian and is copied as it lies in memory");
static_assert(std::is_trivially_copyable_v<CardHeader> && std::is_trivially_copyable_v<TransmitBounds> &&
              std::is_trivially_copyable_v<CardEvent>);
static_assert(offsetof(CardHeader, magic) == 0);
static_assert(offsetof(CardHeader, version) == 2);
static_assert(offsetof(CardHeader, op) == 3);
static_assert(offsetof(CardHeader, status) == 8);
static_assert(offsetof(TransmitBounds, capacity) == 0);
static_assert(offsetof(TransmitBounds, reserved) == 4);
static_assert(offsetof(CardEvent, present) == 0);
static_assert(offsetof(CardEvent, generation) == 4);

// The header of a message this side sends: ours in magic and version.
constexpr CardHeader MakeHeader(std::uint8_t op, std::uint32_t reader, std::uint32_t status, std::uint32_t length) {
    return CardHeader{kMagic, kVersion, op, reader, status, length};
}

// One whole message: the header, then the payload.
inline std::vector<std::uint8_t> EncodeMessage(std::uint8_t op, std::uint32_t reader, std::uint32_t status,
                                               std::span<const std::uint8_t> payload = {}) {
    const CardHeader header = MakeHeader(op, reader, status, static_cast<std::uint32_t>(payload.size()));
    std::vector<std::uint8_t> message(sizeof header + payload.size());
    std::memcpy(message.data(), &header, sizeof header);
    if (!payload.empty()) std::memcpy(message.data() + sizeof header, payload.data(), payload.size());
    return message;
}

// The header of a received message, when the message is well formed: our
// magic and version, and `length` (at most kMaxPayload) the number of
// bytes after the header. Nothing otherwise; the receiver then ends the
// connection.
inline std::optional<CardHeader> DecodeHeader(std::span<const std::uint8_t> message) {
    CardHeader header;
    if (message.size() < sizeof header) return std::nullopt;
    std::memcpy(&header, message.data(), sizeof header);
    if (header.magic != kMagic || header.version != kVersion || header.length > kMaxPayload ||
        header.length != message.size() - sizeof header)
        return std::nullopt;
    return header;
}

// The bytes of a fixed payload (CardEvent, TransmitBounds) as sent.
template <class T>
std::span<const std::uint8_t> PayloadBytes(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

// A fixed payload read from the front of bytes; nothing when they are fewer.
template <class T>
std::optional<T> ReadPayload(std::span<const std::uint8_t> bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    if (bytes.size() < sizeof value) return std::nullopt;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// Now on CLOCK_MONOTONIC in nanoseconds, the clock of TransmitBounds'
// deadline.
inline std::uint64_t MonotonicNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace zelvsc::card
