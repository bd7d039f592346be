#include "plugin/card_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/timerfd.h>

#include <cstring>
#include <iterator>

#include "vdriver/card_frame.h"

namespace zelvsc::plugin {

using namespace zelvsc::card;

namespace {
// A daemon changes the word at most a few times while one take is prepared.
constexpr int kTakeAttempts = 64;
}  // namespace

CardRing::~CardRing() { Unmap(); }

bool CardRing::Map(int fd, UniqueFd timer) {
    Unmap();
    struct stat info {};
    itimerspec timerState{};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kRingBytes) ||
        seals < 0 || !(seals & F_SEAL_SHRINK) || !timer || ::timerfd_gettime(timer.Get(), &timerState) != 0)
        return false;
    void* mapped = ::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return false;
    auto* shared = static_cast<RingShared*>(mapped);
    if (shared->magic != kRingMagic || shared->version != kRingVersion) {
        ::munmap(mapped, kRingBytes);
        return false;
    }
    m_shared = shared;
    m_timer = std::move(timer);
    return true;
}

void CardRing::Unmap() {
    if (m_shared) ::munmap(m_shared, kRingBytes);
    m_shared = nullptr;
    m_timer.Reset();
}

void CardRing::WakeDaemon() {
    if (RingWake(*m_shared).exchange(1, std::memory_order_acq_rel) != 0) return;  // armed already
    itimerspec due{};
    due.it_value.tv_nsec = kRingWakeDelayNs;
    ::timerfd_settime(m_timer.Get(), 0, &due, nullptr);
}

bool CardRing::Take(const std::uint8_t* apdu, std::size_t size, std::size_t capacity,
                    std::vector<std::uint8_t>& response) {
    if (!m_shared || !apdu || size == 0 || size > kRingMaxCommand) return false;
    auto control = RingControl(*m_shared);
    std::uint8_t copy[kRingMaxResponse];
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        std::uint64_t expected = control.load(std::memory_order_acquire);
        const RingWord word = RingWord::Unpack(expected);
        if (word.closed) return false;
        if (word.avail == 0) {
            // Nothing published: a reader no run holds gives the fixed
            // answer, which uses up nothing and is not reported.
            if (RingIdleAnswer(*m_shared).load(std::memory_order_seq_cst) == 0 || capacity < sizeof kRingIdleResponse)
                return false;
            response.assign(std::begin(kRingIdleResponse), std::end(kRingIdleResponse));
            return true;
        }
        RingSlot& slot = m_shared->slots[word.head % kRingSlots];
        std::uint32_t length;
        std::memcpy(&length, &slot.responseLength, sizeof length);
        // A record too long for the host's buffer is the daemon's to refuse.
        if (length == 0 || length > kRingMaxResponse || length > capacity) return false;
        // In a matching run the head record answers only its own command;
        // another goes to the daemon, which looks further.
        std::uint32_t flags, patternLength;
        std::memcpy(&flags, &slot.patternFlags, sizeof flags);
        std::memcpy(&patternLength, &slot.patternLength, sizeof patternLength);
        if (flags & kSlotMatch) {
            if (patternLength > kRingMaxCommand || size < patternLength ||
                (!(flags & kSlotAnyRest) && size != patternLength))
                return false;
            for (std::uint32_t i = 0; i < patternLength; ++i)
                if ((apdu[i] & slot.patternMask[i]) != slot.patternValue[i]) return false;
        }
        std::memcpy(copy, slot.response, length);
        std::memcpy(slot.command, apdu, size);
        const std::uint64_t now = MonotonicNowNs();
        std::memcpy(&slot.takenNs, &now, sizeof now);
        const std::uint32_t commandLength = static_cast<std::uint32_t>(size);
        std::memcpy(&slot.commandLength, &commandLength, sizeof commandLength);
        const RingWord taken{word.head + 1, word.avail - 1, false};
        if (control.compare_exchange_strong(expected, taken.Pack(), std::memory_order_acq_rel)) {
            response.assign(copy, copy + length);
            WakeDaemon();
            return true;
        }
    }
    return false;
}

}  // namespace zelvsc::plugin
