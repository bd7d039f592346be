#include "plugin/card_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "vdriver/card_frame.h"

namespace zelvsc::plugin {

using namespace zelvsc::card;

namespace {

// How long a request waits for the daemon's reply. A daemon that is stopped
// must not hold pcscd's reader thread forever.
constexpr int kReplyTimeoutMs = 3000;
// How long a request waits on the CPU for the daemon's reply before it
// sleeps: about one round trip through the daemon.
constexpr int kReplySpinMicros = 50;
// How often the polling thread tries to reach a daemon that is away.
constexpr int kReconnectMs = 50;
// How long the event connection waits for the daemon's answer to its hello.
constexpr int kHelloTimeoutMs = 1000;
// How long a link does without a ring after the daemon gave it none.
constexpr std::int64_t kRingRetryMs = 10000;

LinkResult FromStatus(std::uint32_t status) {
    switch (status) {
    case kCardOk: return LinkResult::Ok;
    case kCardNoCard: return LinkResult::NoCard;
    case kCardNoReader: return LinkResult::NoDaemon;
    case kCardNotSupported: return LinkResult::NotSupported;
    case kCardTooLong: return LinkResult::TooSmall;
    default: return LinkResult::Failed;
    }
}

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CardLink::CardLink(std::string socketPath, std::uint32_t reader)
    : m_strSocket(std::move(socketPath)), m_nReader(reader) {
    m_hWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CardLink::~CardLink() {
    if (m_hWake >= 0) ::close(m_hWake);
}

LinkResult CardLink::Request(CardOp op, const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second,
                             std::size_t secondSize, CardMessage& reply) {
    // A send that fails never reached the daemon (it went away since the
    // last request), so it is safe to send once more on a new connection.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (!m_request.IsOpen() && !m_request.Open(m_strSocket, m_nReader, kOpHelloCmd)) return LinkResult::NoDaemon;
        sent = m_request.Send(op, m_nReader, first, firstSize, second, secondSize);
        if (!sent) CloseRequest();
    }
    if (!sent) return LinkResult::NoDaemon;

    for (;;) {
        ReceiveResult got = m_request.Receive(reply, kReplyTimeoutMs, kReplySpinMicros);
        if (got != ReceiveResult::Ok) {
            CloseRequest();
            return got == ReceiveResult::Malformed ? LinkResult::Failed : LinkResult::NoDaemon;
        }
        const CardHeader& h = reply.header;
        if (h.op == kOpHelloCmd) {
            // The daemon's answer to the hello of a fresh connection.
            if (h.status == kCardOk) continue;
            CloseRequest();
            return LinkResult::NoDaemon;
        }
        if (h.op != op || h.reader != m_nReader) {
            CloseRequest();
            return LinkResult::Failed;
        }
        return FromStatus(h.status);
    }
}

void CardLink::CloseRequest() {
    m_request.Close();
    m_ring.Unmap();
    m_bRingAsked = false;
}

void CardLink::OpenRing() {
    if (m_bRingAsked || !m_request.IsOpen() || NowMs() < m_nRingRetryMs) return;
    m_bRingAsked = true;
    CardMessage reply;
    // A daemon that knows no ring ends the connection; the next request
    // opens a new one.
    if (Request(kOpRingOpen, nullptr, 0, nullptr, 0, reply) != LinkResult::Ok || reply.fds.size() != 2 ||
        !m_ring.Map(reply.fds[0].Get(), std::move(reply.fds[1])))
        m_nRingRetryMs = NowMs() + kRingRetryMs;
}

bool CardLink::TakeFromRing(const std::uint8_t* apdu, std::size_t size, std::size_t capacity,
                            std::vector<std::uint8_t>& response) {
    if (!m_ring.IsMapped()) return false;
    // The daemon sends nothing unasked on this connection: anything to read
    // is its end. A daemon that stopped without taking its ring back (it was
    // killed) must not answer any more.
    pollfd pfd{m_request.GetFd(), POLLIN | POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) != 0) {
        CloseRequest();
        return false;
    }
    return m_ring.Take(apdu, size, capacity, response);
}

LinkResult CardLink::PowerUp(std::vector<std::uint8_t>& atr, bool reset) {
    std::lock_guard lock(m_mtxRequest);
    atr.clear();
    m_lastAtr.clear();
    CardMessage reply;
    LinkResult result = Request(kOpPowerUp, reset ? &kPowerUpReset : nullptr, reset ? 1 : 0, nullptr, 0, reply);
    if (result != LinkResult::Ok) return result;
    if (reply.payload.empty() || reply.payload.size() > kMaxAtr) return LinkResult::Failed;
    atr = reply.payload;
    m_lastAtr = reply.payload;
    OpenRing();
    return LinkResult::Ok;
}

LinkResult CardLink::PowerDown() {
    std::lock_guard lock(m_mtxRequest);
    m_lastAtr.clear();
    CardMessage reply;
    return Request(kOpPowerDown, nullptr, 0, nullptr, 0, reply);
}

LinkResult CardLink::Transmit(const std::uint8_t* apdu, std::size_t size, std::size_t capacity,
                              std::vector<std::uint8_t>& response) {
    std::lock_guard lock(m_mtxRequest);
    response.clear();
    if ((!apdu && size) || size > kMaxApdu) return LinkResult::Failed;
    if (TakeFromRing(apdu, size, capacity, response)) return LinkResult::Ok;
    // The daemon is told how long this request waits and how much it can
    // take: a transmit that comes too late, or whose response would not fit,
    // is not performed, so no record is used up for a host that never gets
    // its response.
    TransmitBounds bounds{};
    bounds.capacity = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, kMaxApdu));
    bounds.deadlineNs = MonotonicNowNs() + static_cast<std::uint64_t>(kReplyTimeoutMs) * 1000000u;
    CardMessage reply;
    LinkResult result = Request(kOpTransmitBounded, PayloadBytes(bounds).data(), sizeof bounds, apdu, size, reply);
    if (result != LinkResult::Ok) return result;
    if (reply.payload.size() > capacity) return LinkResult::TooSmall;
    response = std::move(reply.payload);
    OpenRing();
    return LinkResult::Ok;
}

LinkResult CardLink::Control(std::uint32_t code, const std::uint8_t* in, std::size_t size, std::size_t capacity,
                             std::vector<std::uint8_t>& out) {
    std::lock_guard lock(m_mtxRequest);
    out.clear();
    if ((!in && size) || size > kMaxPayload - sizeof(code)) return LinkResult::Failed;
    std::uint8_t codeBytes[4] = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                                 static_cast<std::uint8_t>(code >> 16), static_cast<std::uint8_t>(code >> 24)};
    CardMessage reply;
    LinkResult result = Request(kOpControl, codeBytes, sizeof(codeBytes), in, size, reply);
    if (result != LinkResult::Ok) return result;
    if (reply.payload.size() > capacity) return LinkResult::TooSmall;
    out = std::move(reply.payload);
    return LinkResult::Ok;
}

bool CardLink::IsCardPresent() {
    std::lock_guard lock(m_mtxRequest);
    CardMessage reply;
    if (Request(kOpPresence, nullptr, 0, nullptr, 0, reply) != LinkResult::Ok ||
        reply.payload.size() != sizeof(CardEvent)) {
        m_bLastPresent = false;
        return false;
    }
    const CardEvent event = *ReadPayload<CardEvent>(reply.payload);
    const bool present = event.present != 0;
    if (m_bHideCard) return false;
    if (present && m_bLastPresent && event.generation != m_nLastGeneration) {
        // The card was exchanged between two looks. pcscd looks more than
        // once per round, so the card stays hidden until the polling thread
        // has come round once; its next wait returns at once.
        m_bHideCard = true;
        m_bLastPresent = false;
        m_bRecheck = true;
        Wake();
        return false;
    }
    m_bLastPresent = present;
    m_nLastGeneration = event.generation;
    return present;
}

std::vector<std::uint8_t> CardLink::GetLastAtr() {
    std::lock_guard lock(m_mtxRequest);
    return m_lastAtr;
}

void CardLink::Wake() {
    if (m_hWake < 0) return;
    std::uint64_t one = 1;
    ssize_t written = ::write(m_hWake, &one, sizeof(one));
    (void)written;
}

bool CardLink::WaitWake(int timeoutMs) {
    pollfd pfd{m_hWake, POLLIN, 0};
    int ready = ::poll(&pfd, 1, timeoutMs);
    if (ready <= 0) return false;
    std::uint64_t count = 0;
    ssize_t got = ::read(m_hWake, &count, sizeof(count));
    (void)got;
    return true;
}

bool CardLink::OpenEvents() {
    if (!m_events.Open(m_strSocket, m_nReader, kOpHelloEvent)) return false;
    CardMessage message;
    if (m_events.Receive(message, kHelloTimeoutMs) != ReceiveResult::Ok || message.header.status != kCardOk) {
        m_events.Close();
        return false;
    }
    return true;
}

void CardLink::WaitForEvent(int timeoutMs) {
    if (m_hWake < 0) {
        // Without a wake-up handle there is no blocking wait; a short sleep
        // keeps the polling thread from spinning.
        ::usleep(static_cast<useconds_t>(kReconnectMs) * 1000);
        return;
    }
    if (m_bRecheck.exchange(false)) {
        WaitWake(0);
        std::lock_guard lock(m_mtxRequest);
        m_bHideCard = false;
        return;
    }
    if (timeoutMs < 0) timeoutMs = 0;
    const std::int64_t deadline = NowMs() + timeoutMs;

    while (!m_events.IsOpen()) {
        if (OpenEvents()) return;  // the daemon is back: the caller looks again
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) return;
        if (WaitWake(static_cast<int>(std::min<std::int64_t>(left, kReconnectMs)))) return;
    }

    pollfd fds[2] = {{m_hWake, POLLIN, 0}, {m_events.GetFd(), POLLIN, 0}};
    for (;;) {
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) return;
        int ready = ::poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        if (fds[0].revents) {
            WaitWake(0);
            return;
        }
        // Take every event that is waiting: one look by the caller covers them.
        CardMessage message;
        ReceiveResult got;
        while ((got = m_events.Receive(message, 0)) == ReceiveResult::Ok) {
            if (message.header.status != kCardOk) break;  // the reader went away
        }
        if (got != ReceiveResult::Timeout) m_events.Close();
        return;
    }
}

}  // namespace zelvsc::plugin
