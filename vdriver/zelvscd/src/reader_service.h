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
#include <optional>
#include <vector>

#include "monitor_run.h"
#include "relay.h"

namespace zelvsc::daemon {

struct CardState {
    bool present = false;
    std::vector<std::uint8_t> atr;
    std::uint32_t generation = 0;  // bumped by every insertion and removal
};

struct Record {
    std::uint32_t cmdId;
    std::vector<std::uint8_t> data;
    pid_t owner = 0;

    // What a queued record takes from the heap: its place in the queue and
    // the block of its data (malloc's header and granule included).
    static std::size_t Cost(std::size_t dataBytes) {
        const std::size_t block = std::max<std::size_t>(32, (dataBytes + 8 + 15) & ~std::size_t{15});
        return sizeof(Record) + block;
    }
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
};

}  // namespace zelvsc::daemon
