// The server's record rings: which connection's ring serves a reader, and
// when its records are published, collected and taken back.
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>

#include "log.h"
#include "server.h"
#include "vdriver/card_frame.h"
#include "vdriver/card_ring.h"

namespace zelvsc::daemon {
namespace {

// One message with two descriptors passed along; false when it did not go.
bool SendWithDescriptors(int socket, const std::vector<std::uint8_t>& message, const int (&fds)[2]) {
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&msg);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(message.size());
}

}  // namespace

void Server::OpenRing(CardConnection& c) {
    using namespace zelvsc::card;
    // One ring per connection; the answer is sent at once, so nothing may
    // wait before it.
    std::unique_ptr<CardRing> ring = c.ring || !c.out.empty() ? nullptr : CardRing::Create();
    UniqueFd memory = ring ? ring->TakeFd() : UniqueFd();
    UniqueFd timer = ring ? ring->TakeTimer() : UniqueFd();
    if (!memory || !timer) {
        Send(c, CardMessage(kOpRingOpen, c.reader, c.ring ? kCardBadRequest : kCardNotSupported));
        return;
    }
    if (!SendWithDescriptors(c.fd, CardMessage(kOpRingOpen, c.reader, kCardOk), {memory.Get(), timer.Get()})) {
        ZLOG("fd %d: the ring could not be passed: %s", c.fd, std::strerror(errno));
        MarkDead(c);
        return;
    }
    c.ringTimer = timer.Get();
    Add(std::make_unique<RingTimerConnection>(timer.Release(), c.fd));
    c.ring = std::move(ring);
    ZLOG("fd %d: ring opened for reader %u", c.fd, c.reader);
    HoldRing(c);
}

void Server::OnRingTimer(RingTimerConnection& timer) {
    std::uint64_t expirations;
    [[maybe_unused]] const ssize_t got = ::read(timer.fd, &expirations, sizeof expirations);
    auto it = m_connections.find(timer.ringOwner);
    CardConnection* owner = it == m_connections.end() ? nullptr : AsCard(*it->second);
    if (!owner || owner->dead || !owner->ring) {
        MarkDead(timer);
        return;
    }
    CardConnection& c = *owner;
    c.ring->ClearWake();
    // Every ring is looked at, so that reports keep the order of the takes
    // across readers. (A ring that no longer serves its reader was taken
    // back, and what it gave was collected then.)
    CollectRings();
    FillRings();
}

Server::CardConnection* Server::RingHolder(std::uint32_t reader) {
    ReaderService* service = m_state.Service(reader);
    if (!service || service->ringHolder < 0) return nullptr;
    auto found = m_connections.find(service->ringHolder);
    CardConnection* holder = found == m_connections.end() ? nullptr : AsCard(*found->second);
    if (!holder || holder->dead || !holder->ring || holder->reader != reader) {
        service->ringHolder = -1;
        return nullptr;
    }
    return holder;
}

void Server::HoldRing(CardConnection& c) {
    if (!c.ring || c.dead) return;
    CardConnection* holder = RingHolder(c.reader);
    if (holder == &c) return;
    if (holder) TakeBackRing(c.reader);
    if (ReaderService* service = m_state.Service(c.reader)) service->ringHolder = c.fd;
}

void Server::ReportTaken(std::vector<RingTakes>& takes) {
    std::vector<std::size_t> next(takes.size(), 0);
    for (;;) {
        // The earliest take at the front of any ring's list.
        std::size_t first = takes.size();
        for (std::size_t i = 0; i < takes.size(); ++i) {
            if (next[i] == takes[i].commands.size()) continue;
            if (first == takes.size() || takes[i].times[next[i]] < takes[first].times[next[first]]) first = i;
        }
        if (first == takes.size()) return;
        m_state.ReleaseReportRoom(takes[first].reader, 1);
        m_state.Transmit(takes[first].reader, takes[first].commands[next[first]++]);
    }
}

void Server::DropRing(CardConnection& c) {
    LogError("fd %d: the plugin broke the ring of reader %u: the reader's records stay queued", c.fd, c.reader);
    m_state.ReleaseReportRoom(c.reader, c.ring->Outstanding());
    c.ring.reset();
    if (ReaderService* service = m_state.Service(c.reader); service && service->ringHolder == c.fd)
        service->ringHolder = -1;
    // Its timer goes with it: a ring opened again comes with a timer of its own.
    if (c.ringTimer >= 0) {
        if (auto it = m_connections.find(c.ringTimer); it != m_connections.end()) MarkDead(*it->second);
        c.ringTimer = -1;
    }
}

void Server::GatherRings(bool takeBack, std::uint32_t readerMask) {
    std::vector<RingTakes> takes;
    std::vector<CardConnection*> broken;
    for (std::uint32_t reader = 0; reader < m_state.ReaderCount(); ++reader) {
        CardConnection* holder = RingHolder(reader);
        if (!holder) continue;
        RingTakes& ring = takes.emplace_back();
        ring.reader = reader;
        std::uint32_t untaken = 0;
        const bool masked = reader >= 32 || (readerMask >> reader & 1u);
        // What this look collects needs no wake of its own: the wake flag is
        // cleared and the timer disarmed first, so a take after this arms
        // it again and one before is seen below. (Otherwise each ring's
        // timer woke the loop once more for takes already reported.)
        holder->ring->ClearWake();
        if (holder->ringTimer >= 0) {
            const itimerspec disarmed{};
            ::timerfd_settime(holder->ringTimer, 0, &disarmed, nullptr);
        }
        // The fixed answer stops before whatever the take-back is for.
        if (takeBack && masked) holder->ring->SetIdleAnswer(false);
        // A ring with nothing published gives nothing more: it stays open.
        const bool intact = takeBack && masked && holder->ring->Outstanding() != 0
                                ? holder->ring->TakeBack(ring.commands, untaken, &ring.times)
                                : holder->ring->Collect(ring.commands, &ring.times);
        if (!intact) {
            broken.push_back(holder);
            continue;
        }
        m_state.ReleaseReportRoom(reader, untaken);
        if (untaken) ZLOG("reader %u: %u records taken back from the ring", reader, untaken);
    }
    ReportTaken(takes);
    for (CardConnection* holder : broken)
        if (!holder->dead && holder->ring) DropRing(*holder);
}

void Server::TakeBackRing(std::uint32_t reader) {
    // What the other rings gave until now comes first.
    CollectRings();
    CardConnection* holder = RingHolder(reader);
    if (holder) holder->ring->SetIdleAnswer(false);
    // Nothing published: nothing can be taken. (The ring stays open.)
    if (!holder || holder->ring->Outstanding() == 0) return;
    std::vector<RingTakes> takes(1);
    takes[0].reader = reader;
    std::uint32_t untaken = 0;
    const bool intact = holder->ring->TakeBack(takes[0].commands, untaken, &takes[0].times);
    ReportTaken(takes);
    if (!intact) {
        DropRing(*holder);
        return;
    }
    m_state.ReleaseReportRoom(reader, untaken);
    if (untaken) ZLOG("reader %u: %u records taken back from the ring", reader, untaken);
}

void Server::FillRings() {
    for (std::uint32_t reader = 0; reader < m_state.ReaderCount(); ++reader) {
        CardConnection* holder = RingHolder(reader);
        const CardState* card = m_state.Card(reader);
        if (!holder || !card || !card->present || RelayOf(reader)) continue;
        CardRing& ring = *holder->ring;
        // A reader no run holds answers every command alike: the plugin
        // gives that answer itself.
        ring.SetIdleAnswer(!m_state.RunOf(reader) && ring.Outstanding() == 0);
        if (!m_state.RunOf(reader)) continue;
        // In a matching run each slot carries the command it answers; a
        // record without one (it answers no command) ends the prefix.
        const bool matching = m_state.Matching(reader);
        // The ring mirrors the front of the queue: its next record is the
        // first one not yet in it.
        std::size_t next = ring.Outstanding();
        while (ring.CanPublish()) {
            auto data = m_state.RecordData(reader, next);
            const CommandPattern* pattern = matching ? m_state.RecordPattern(reader, next) : nullptr;
            // A longer record is the daemon's to answer; so are the ones after it.
            if (!data || data->size() > card::kRingMaxResponse ||
                (matching && (!pattern || pattern->value.size() > card::kRingMaxCommand)) ||
                !m_state.HoldReportRoom(reader))
                break;
            if (!ring.Publish(*data, pattern)) {
                m_state.ReleaseReportRoom(reader, 1);
                DropRing(*holder);
                break;
            }
            ++next;
        }
    }
}

}  // namespace zelvsc::daemon
