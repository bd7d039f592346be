/*
 * Plays the daemon's side of the card socket from a single server thread. Start opens the listener
 * and starts Run, which polls it together with the accepted connections and passes each readable
 * one to Handle. A connection first says hello, which ties it to a reader and decides whether it
 * gets events; after that its messages are requests answered through Reply. Tests change cards and
 * read the records from their own threads, so readers, connections and records are shared under
 * m_mtx. Stop keeps the readers and their cards, so a later Start serves the same state again.
 */
#include "FakeCardDaemon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zelvsc::card;

FakeCardDaemon::FakeCardDaemon(std::string socketPath) : m_path(std::move(socketPath)) {}

FakeCardDaemon::~FakeCardDaemon() { Stop(); }

// The socket is bound and listening before the thread starts, so a client can connect as soon as
// this returns. A leftover file at the path would make bind fail, hence the unlink first.
void FakeCardDaemon::Start() {
    ::unlink(m_path.c_str());
    // SOCK_SEQPACKET keeps message boundaries: one recv yields one message, so Handle never has to
    // join pieces.
    m_listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_listen, 16) != 0)
        std::abort();
    if (::pipe2(m_wake, O_CLOEXEC) != 0) std::abort();
    m_thread = std::thread([this] { Run(); });
}

// Does nothing when the thread is not running, so the destructor may follow an explicit Stop. The
// byte in the pipe ends the poll, and the descriptors are closed only after the join, when Run can
// no longer be using them.
void FakeCardDaemon::Stop() {
    if (!m_thread.joinable()) return;
    char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
    m_thread.join();
    // Taken after the join, because Run needs the same mutex to finish its round.
    std::lock_guard lock(m_mtx);
    for (Connection& c : m_connections) ::close(c.fd);
    m_connections.clear();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    ::unlink(m_path.c_str());
}

void FakeCardDaemon::AddReader(std::uint32_t number) {
    std::lock_guard lock(m_mtx);
    // Creates a reader without a card, or leaves an existing one as it is. No event is pushed.
    m_readers[number];
}

void FakeCardDaemon::SetCard(std::uint32_t number, std::vector<std::uint8_t> atr) {
    std::lock_guard lock(m_mtx);
    Reader& r = m_readers[number];
    r.present = !atr.empty();
    r.atr = std::move(atr);
    // Goes up on each call, even when the same card is set again, so a client can tell a new
    // insertion from the old one.
    r.generation++;
    PushEvents(number);
}

void FakeCardDaemon::ExchangeCard(std::uint32_t number, std::vector<std::uint8_t> atr) {
    std::lock_guard lock(m_mtx);
    Reader& r = m_readers[number];
    r.present = true;
    r.atr = std::move(atr);
    // Counts a removal and an insertion but pushes no event. The client finds a card before and
    // after, and only the generation shows that it is another one.
    r.generation += 2;
}

std::vector<std::vector<std::uint8_t>> FakeCardDaemon::Transmits() {
    std::lock_guard lock(m_mtx);
    // Returns a copy, since the server thread may append while the test looks at the result.
    return m_transmits;
}

std::vector<std::uint32_t> FakeCardDaemon::ControlCodes() {
    std::lock_guard lock(m_mtx);
    return m_controls;
}

int FakeCardDaemon::EventConnections() {
    std::lock_guard lock(m_mtx);
    int count = 0;
    for (const Connection& c : m_connections) count += c.events ? 1 : 0;
    return count;
}

void FakeCardDaemon::Reply(Connection& c, std::uint8_t op, std::uint32_t status,
                           const std::vector<std::uint8_t>& payload) {
    // Header and payload go out in one send, as one message. The callers hold m_mtx.
    std::vector<std::uint8_t> message(sizeof(CardHeader) + payload.size());
    CardHeader h{kMagic, kVersion, op, c.reader, status, static_cast<std::uint32_t>(payload.size())};
    // exchange reads and clears the flag in one step, so a single message is spoiled, be it an
    // answer or an event.
    if (m_bCorrupt.exchange(false)) h.magic = 0x1234;
    std::memcpy(message.data(), &h, sizeof(h));
    if (!payload.empty()) std::memcpy(message.data() + sizeof(h), payload.data(), payload.size());
    (void)!::send(c.fd, message.data(), message.size(), MSG_NOSIGNAL);
}

static std::vector<std::uint8_t> EventPayload(const FakeCardDaemon::Reader& r) {
    CardEvent e{r.present ? 1u : 0u, r.generation};
    std::vector<std::uint8_t> bytes(sizeof(e));
    std::memcpy(bytes.data(), &e, sizeof(e));
    return bytes;
}

// Expects m_mtx to be held by the caller; locking it again here would deadlock, as std::mutex is
// not recursive.
void FakeCardDaemon::PushEvents(std::uint32_t number) {
    for (Connection& c : m_connections)
        if (c.events && c.reader == number) Reply(c, kOpEvent, kCardOk, EventPayload(m_readers[number]));
}

// Works on the connection in the list itself, under the lock, so that what a
// hello changes is visible before its reply reaches the client.
void FakeCardDaemon::Handle(int fd) {
    // Room for a header and the largest payload, so that a message within the limit is not cut.
    std::vector<std::uint8_t> buffer(sizeof(CardHeader) + kMaxPayload);
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    std::lock_guard lock(m_mtx);
    auto found =
        std::find_if(m_connections.begin(), m_connections.end(), [fd](const Connection& c) { return c.fd == fd; });
    if (found == m_connections.end()) return;
    Connection& c = *found;
    // Covers a closed peer (0), an error (-1) and a message too short for a header.
    if (got < static_cast<ssize_t>(sizeof(CardHeader))) {
        ::close(c.fd);
        // Only marks the connection. Run erases it after Handle has returned, so the reference c
        // stays valid until then.
        c.fd = -1;
        return;
    }
    CardHeader h;
    std::memcpy(&h, buffer.data(), sizeof(h));
    std::vector<std::uint8_t> payload(buffer.begin() + sizeof(h), buffer.begin() + got);
    if (!c.hello) {
        c.reader = h.reader;
        bool served = m_readers.count(h.reader) != 0;
        if (h.op == kOpHelloEvent) {
            if (served) {
                c.hello = c.events = true;
                Reply(c, kOpEvent, kCardOk, EventPayload(m_readers[h.reader]));
            } else {
                // hello stays false, so the client may say hello again on this connection once the
                // reader has been added.
                Reply(c, kOpEvent, kCardNoReader, {});
            }
        } else {
            c.hello = served;
            // With answers switched off, an accepted hello stays silent but still counts; a
            // refusal is sent in any case.
            if (m_bAnswerHello || !served) Reply(c, kOpHelloCmd, served ? kCardOk : kCardNoReader, {});
        }
        return;
    }
    Reader& r = m_readers[c.reader];
    switch (h.op) {
    case kOpPowerUp:
        Reply(c, h.op, r.present ? kCardOk : kCardNoCard, r.present ? r.atr : std::vector<std::uint8_t>{});
        break;
    case kOpPowerDown: Reply(c, h.op, r.present ? kCardOk : kCardNoCard, {}); break;
    case kOpPresence: Reply(c, h.op, kCardOk, EventPayload(r)); break;
    case kOpTransmitBounded: {
        if (!r.present) {
            Reply(c, h.op, kCardNoCard, {});
            break;
        }
        std::uint32_t capacity = 0xFFFFFFFFu;
        std::vector<std::uint8_t> apdu = payload;
        if (h.op == kOpTransmitBounded) {
            TransmitBounds bounds{};
            // A payload of just the bounds carries no command, so it is refused as well.
            if (payload.size() <= sizeof bounds) {
                Reply(c, h.op, kCardBadRequest, {});
                break;
            }
            std::memcpy(&bounds, payload.data(), sizeof bounds);
            capacity = bounds.capacity;
            apdu.erase(apdu.begin(), apdu.begin() + sizeof bounds);
        }
        // Recorded before the capacity check, so a command whose response turns out too long is
        // listed too. With 00 A4 04 and a capacity of 4, the response 04 A4 00 90 00 has five
        // bytes and the answer is kCardTooLong.
        m_transmits.push_back(apdu);
        // The response: the command reversed, then 90 00.
        std::vector<std::uint8_t> response(apdu.rbegin(), apdu.rend());
        response.push_back(0x90);
        response.push_back(0x00);
        if (response.size() > capacity) {
            Reply(c, h.op, kCardTooLong, {});
            break;
        }
        Reply(c, h.op, kCardOk, response);
        break;
    }
    case kOpControl: {
        std::uint32_t code = 0;
        if (payload.size() >= 4) std::memcpy(&code, payload.data(), 4);
        // Unsupported codes are recorded too, and a payload under four bytes is recorded as code
        // 0.
        m_controls.push_back(code);
        if (code == kCtlEject || code == kCtlEjectPcscLite) {
            // Kept before the card is cleared, because the reply tells whether there was a card to
            // eject.
            const bool had = r.present;
            r.present = false;
            r.atr.clear();
            r.generation++;
            Reply(c, h.op, had ? kCardOk : kCardNoCard, {});
            PushEvents(c.reader);
        } else {
            Reply(c, h.op, kCardNotSupported, {});
        }
        break;
    }
    default: ::close(c.fd); c.fd = -1;
    }
}

void FakeCardDaemon::Run() {
    for (;;) {
        // Fixed places: 0 is the wake pipe, 1 the listener, and the connections start at 2.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        {
            // Held only while the list is copied. Keeping it during poll would block the tests'
            // calls for as long as no client sends anything.
            std::lock_guard lock(m_mtx);
            for (const Connection& c : m_connections) fds.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) return;
        if (fds[1].revents) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(m_mtx);
                // Polled from the next round on, as fds was filled before the accept.
                m_connections.push_back({fd});
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // Handle takes the lock itself, so it is called before the lock below. It gets the
            // descriptor, not a position, since erasing shifts the connections.
            Handle(fds[i].fd);
            std::lock_guard lock(m_mtx);
            std::erase_if(m_connections, [](const Connection& c) { return c.fd < 0; });
        }
    }
}
