#include "zelvscd/card_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace zelvsc::daemon {

using namespace zelvsc::card;

std::unique_ptr<CardRing> CardRing::Create() {
    UniqueFd fd(::memfd_create("zelvsc-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ::ftruncate(fd.Get(), kRingBytes) != 0 ||
        ::fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return nullptr;
    UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer) return nullptr;
    void* mapped = ::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (mapped == MAP_FAILED) return nullptr;
    std::unique_ptr<CardRing> ring(new CardRing);
    ring->m_fd = std::move(fd);
    ring->m_timer = std::move(timer);
    ring->m_shared = static_cast<RingShared*>(mapped);  // a fresh memfd reads as zeros
    ring->m_shared->magic = kRingMagic;
    ring->m_shared->version = kRingVersion;
    RingControl(*ring->m_shared).store(RingWord{}.Pack(), std::memory_order_release);
    return ring;
}

void CardRing::ClearWake() {
    // A swap, not a store: the plugin sets the flag by a swap after its take,
    // so one of the two swaps comes first. When the plugin's does, its take
    // is seen by the look at the word that follows this; when this one does,
    // the plugin finds the flag clear and arms the timer again. (A plain
    // store may be passed by that look, and the take would then wait for the
    // next one.)
    RingWake(*m_shared).exchange(0, std::memory_order_acq_rel);
}

CardRing::~CardRing() {
    if (m_shared) ::munmap(m_shared, kRingBytes);
}

bool CardRing::ReadWord(RingWord& word) {
    if (m_broken) return false;
    word = RingWord::Unpack(RingControl(*m_shared).load(std::memory_order_acquire));
    // Only the plugin moves the word, and only head on by what it takes.
    const std::uint32_t taken = word.head - m_head;
    if (word.closed != m_closed || taken > Outstanding() || word.head + word.avail != m_limit) Break();
    return !m_broken;
}

void CardRing::Break() {
    m_broken = true;
    SetIdleAnswer(false);
    // Closed for good: a plugin that follows the rules takes nothing more.
    RingControl(*m_shared).store(RingWord{0, 0, true}.Pack(), std::memory_order_release);
}

bool CardRing::Publish(std::span<const std::uint8_t> response, const CommandPattern* pattern) {
    if (!CanPublish() || response.empty() || response.size() > kRingMaxResponse || m_closed) return false;
    if (pattern && pattern->value.size() > kRingMaxCommand) return false;
    RingSlot& slot = m_shared->slots[m_limit % kRingSlots];
    std::memcpy(slot.response, response.data(), response.size());
    slot.responseLength = static_cast<std::uint32_t>(response.size());
    if (pattern) {
        std::memcpy(slot.patternValue, pattern->value.data(), pattern->value.size());
        std::memcpy(slot.patternMask, pattern->mask.data(), pattern->value.size());
        slot.patternLength = static_cast<std::uint32_t>(pattern->value.size());
        slot.patternFlags = kSlotMatch | (pattern->anyRest ? kSlotAnyRest : 0u);
    } else {
        slot.patternLength = 0;
        slot.patternFlags = 0;
    }
    auto control = RingControl(*m_shared);
    for (;;) {
        RingWord word;
        if (!ReadWord(word)) return false;
        RingWord next = word;
        ++next.avail;
        std::uint64_t expected = word.Pack();
        if (control.compare_exchange_strong(expected, next.Pack(), std::memory_order_acq_rel)) break;
        // The plugin took a slot meanwhile: look again.
    }
    ++m_limit;
    return true;
}

bool CardRing::Collect(std::vector<std::vector<std::uint8_t>>& commands, std::vector<std::uint64_t>* times) {
    RingWord word;
    if (!ReadWord(word)) return false;
    for (; m_head != word.head; ++m_head) {
        const RingSlot& slot = m_shared->slots[m_head % kRingSlots];
        std::uint32_t length;
        std::memcpy(&length, &slot.commandLength, sizeof length);  // once: the peer may change it
        if (length == 0 || length > kRingMaxCommand) {
            Break();
            return false;
        }
        commands.emplace_back(slot.command, slot.command + length);
        if (times) {
            std::uint64_t takenNs;
            std::memcpy(&takenNs, &slot.takenNs, sizeof takenNs);
            times->push_back(takenNs);
        }
    }
    return true;
}

void CardRing::SetIdleAnswer(bool idle) {
    if (idle == m_idle) return;
    m_idle = idle;
    RingIdleAnswer(*m_shared).store(idle ? 1u : 0u, std::memory_order_seq_cst);
}

bool CardRing::TakeBack(std::vector<std::vector<std::uint8_t>>& commands, std::uint32_t& untaken,
                        std::vector<std::uint64_t>* times) {
    untaken = 0;
    SetIdleAnswer(false);
    auto control = RingControl(*m_shared);
    for (;;) {
        RingWord word;
        if (!ReadWord(word)) return false;
        RingWord closed = word;
        closed.closed = true;
        std::uint64_t expected = word.Pack();
        if (control.compare_exchange_strong(expected, closed.Pack(), std::memory_order_acq_rel)) break;
    }
    m_closed = true;
    if (!Collect(commands, times)) return false;
    untaken = Outstanding();
    // Opened again after the last slot ever published: no earlier word can
    // come back.
    m_head = m_limit;
    m_closed = false;
    control.store(RingWord{m_limit, 0, false}.Pack(), std::memory_order_release);
    return true;
}

}  // namespace zelvsc::daemon
