#pragma once
// The virtual card's answers to command APDUs: a queue of command records,
// each the response to one command. A strict card answers each command with
// the next record; a matching card with the first record whose pattern
// matches the command, and a command none matches with its unmatched status
// word. Every command a card performs either uses up a record or, when
// matching, is unmatched; a strict card with no record left performs none.

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vdriver/control_records.h"

namespace zelvsc::engine {

struct QueuedRecord {
    std::uint32_t cmdId = 0;
    std::vector<std::uint8_t> data;  // the response
    pid_t owner = 0;                 // the process that queued it, where that matters
    // In a matching card, the command this record answers; none: it answers
    // none (and a strict card never looks at it).
    std::shared_ptr<const CommandPattern> pattern;

    // What a queued record takes from the heap: its place in the queue and
    // the block of its data (malloc's header and granule included).
    static std::size_t Cost(std::size_t dataBytes) {
        const std::size_t block = std::max<std::size_t>(32, (dataBytes + 8 + 15) & ~std::size_t{15});
        return sizeof(QueuedRecord) + block;
    }
};

using RecordQueue = std::deque<QueuedRecord>;

// unmatched: set for a matching card, the status word (SW1 << 8 | SW2) of a
// command no record matches; none for a strict card.
struct AnswerRule {
    std::optional<std::uint16_t> unmatched;
};

// The position in records of the record that answers apdu now; none when no
// record does.
std::optional<std::size_t> AnsweringRecord(const RecordQueue& records, const AnswerRule& rule,
                                           std::span<const std::uint8_t> apdu);

// Whether a command now would be performed (use up a record, or be unmatched).
bool Performs(const RecordQueue& records, const AnswerRule& rule);

struct CardAnswer {
    std::vector<std::uint8_t> response;  // for a record, its data
    // The cmdId of the record used up; none for a matching card's unmatched
    // command.
    std::optional<std::uint32_t> cmdId;
};

// Performs apdu: takes its answering record out of records, or answers an
// unmatched command with the rule's status word. Only while Performs holds.
CardAnswer Answer(RecordQueue& records, const AnswerRule& rule, std::span<const std::uint8_t> apdu);

}  // namespace zelvsc::engine
