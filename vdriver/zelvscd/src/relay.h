#pragma once
// Relay of a reader's card to a control client: while a reader is relayed,
// each command APDU the host sends to it becomes a report of kind 4 for the
// client that asked for the relay (and for no one else), and the host's
// transmit waits, parked, until that client answers it. The loop is never
// blocked by a relay: other readers, monitoring and other clients go on.
//
// A relayed reader's service holds this bookkeeping; the server does the
// I/O (relay.cpp holds its relay members).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelvsc::daemon {

struct RelayedReader {
    int ownerFd = -1;          // the control connection that relays it
    std::uint32_t generation;  // the card generation the relay inserted
    std::uint32_t nextSeq = 1;
    // The transmit the host waits on, if any.
    struct Pending {
        int cardFd = -1;
        std::uint8_t op = 0;  // the card op to answer with
        std::uint32_t seq = 0;
        std::uint32_t capacity = 0;    // most response bytes the host takes
        std::uint64_t deadlineNs = 0;  // 0: no deadline
        bool delivered = false;        // its report reached the owner
        std::vector<std::uint8_t> report;
    };
    std::optional<Pending> pending;
};

}  // namespace zelvsc::daemon
