#pragma once
// One reader: its card, its queue of command records, the monitoring run
// that holds it, the card connection whose record ring serves it, and its
// relay. DriverState keeps one per reader served and changes its card, queue
// and run only after the reader's ring was taken back (see DriverState).

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "monitor_run.h"
#include "vdriver/card_engine.h"
#include "vdriver/control_records.h"

namespace zelvsc::daemon {

struct CardState {
    bool present = false;
    std::vector<std::uint8_t> atr;
    std::uint32_t generation = 0;  // bumped by every insertion and removal
};

// A queued command record: the card engine's, with the process that queued
// it as its owner.
using Record = engine::QueuedRecord;

// A reader relayed to a control client: while a reader is relayed, each
// command APDU the host sends to it becomes a report of kind 4 for the
// client that asked for the relay (and for no one else), and the host's
// transmit waits, parked, until that client answers it. The loop is never
// blocked by a relay: other readers, monitoring and other clients go on.
// The server does the relay's I/O (relay.cpp).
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

struct ReaderService {
    CardState card;
    std::deque<Record> records;
    // The running monitoring run that holds the reader, or none.
    MonitorRun* run = nullptr;
    // The card connection whose ring holds the reader's next records (the
    // one that last transmitted or opened a ring on it), -1 when none.
    int ringHolder = -1;
    // Set while a control connection relays the reader's card.
    std::optional<RelayedReader> relay;
    // Set while the run that holds the reader matches commands
    // (MATCH_COMMANDS): the status word of a command no record matches.
    std::optional<std::uint16_t> unmatchedStatus;
};

}  // namespace zelvsc::daemon
