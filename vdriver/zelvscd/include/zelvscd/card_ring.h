#pragma once
// The daemon's side of one record ring (the layout and the rules are in
// vdriver/card_ring.h): it publishes the responses of a reader's next
// records and learns which of them the plugin answered.
//
// The ring only mirrors the front of the reader's queue; the records stay
// in the queue until they are collected here, so whatever is taken back
// is simply the reader's next record again.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/unique_fd.h"
#include "vdriver/card_ring.h"
#include "vdriver/control_records.h"

namespace zelvsc::daemon {

class CardRing {
public:
    // A fresh, empty and open ring in a sealed memfd (it can be neither
    // shrunk nor grown, so the peer cannot make this side's mapping fault).
    // Nothing when it cannot be made.
    static std::unique_ptr<CardRing> Create();
    ~CardRing();
    CardRing(const CardRing&) = delete;
    CardRing& operator=(const CardRing&) = delete;

    // The memfd to pass to the plugin; the mapping does not need it.
    UniqueFd TakeFd() { return std::move(m_fd); }
    // The timerfd the plugin arms after a take (passed to it too): this side
    // waits on it.
    UniqueFd TakeTimer() { return std::move(m_timer); }
    // Clears the plugin's wake flag, before its takes are collected: a take
    // after this arms the timer again.
    void ClearWake();

    // Slots published and not yet collected: the first Outstanding() records
    // of the reader's queue.
    std::uint32_t Outstanding() const { return m_limit - m_head; }
    bool CanPublish() const { return !m_broken && Outstanding() < card::kRingSlots; }
    // Publishes one more response (1 to kRingMaxResponse bytes; CanPublish
    // first), with the pattern of the command it answers in a matching run
    // (values and masks of at most kRingMaxCommand bytes), or none. False
    // when the ring broke or the pattern is too long.
    bool Publish(std::span<const std::uint8_t> response, const CommandPattern* pattern = nullptr);
    // The commands of the slots the plugin took since the last call, in
    // order. False when the control word or a command is one the plugin
    // could not have left: the ring is broken, and what was collected up to
    // there is all it ever gives.
    // times, when given, gets the time of each take (as the plugin wrote it).
    bool Collect(std::vector<std::vector<std::uint8_t>>& commands, std::vector<std::uint64_t>* times = nullptr);
    // Takes back: no take succeeds any more, the last takes are collected,
    // and the ring opens again empty. Gives how many published slots were not
    // taken (their records stay next in the queue). False as Collect.
    bool TakeBack(std::vector<std::vector<std::uint8_t>>& commands, std::uint32_t& untaken,
                  std::vector<std::uint64_t>* times = nullptr);
    bool Broken() const { return m_broken; }
    // Whether the plugin answers every command with the fixed answer on its
    // own (card_ring.h). Cleared by TakeBack too.
    void SetIdleAnswer(bool idle);
    bool IdleAnswer() const { return m_idle; }

private:
    CardRing() = default;
    // The word as this side last left it, with head where the plugin may have
    // moved it; nothing when the word is not one of those.
    bool ReadWord(card::RingWord& word);
    void Break();

    UniqueFd m_fd;
    UniqueFd m_timer;
    card::RingShared* m_shared = nullptr;
    std::uint32_t m_head = 0;   // slots collected
    std::uint32_t m_limit = 0;  // slots published
    bool m_closed = false;
    bool m_broken = false;
    bool m_idle = false;
};

}  // namespace zelvsc::daemon
