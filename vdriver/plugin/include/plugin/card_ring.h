#pragma once
// The plugin's side of a record ring (the layout and the rules are in
// vdriver/card_ring.h): answers a command from the next record the daemon
// published, without a round trip to it.
//
// Not thread-safe: the link calls it under its request lock.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/unique_fd.h"
#include "vdriver/card_ring.h"

namespace zelvsc::plugin {

class CardRing {
public:
    CardRing() = default;
    ~CardRing();
    CardRing(const CardRing&) = delete;
    CardRing& operator=(const CardRing&) = delete;

    // Maps the ring in memfd (which stays the caller's) and keeps its timer.
    // False, with nothing mapped, unless memfd is a memfd of the ring's size
    // sealed against shrinking, the ring says it is one, and timer is a
    // timerfd.
    bool Map(int memfd, UniqueFd timer);
    void Unmap();
    bool IsMapped() const { return m_shared != nullptr; }

    // Takes the next published record for the command apdu: true with its
    // response when there is one and it fits capacity bytes. False, with
    // nothing taken, otherwise (no ring, nothing published, the ring is
    // closed, or the command or the response is one the daemon answers).
    bool Take(const std::uint8_t* apdu, std::size_t size, std::size_t capacity, std::vector<std::uint8_t>& response);

private:
    // Lets the daemon know of a take, by the timer.
    void WakeDaemon();

    card::RingShared* m_shared = nullptr;
    UniqueFd m_timer;
};

}  // namespace zelvsc::plugin
