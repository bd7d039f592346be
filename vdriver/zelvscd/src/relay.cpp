// The relay: the server's relay requests and the relayed readers' I/O.

#include "vdriver/control_wire.h"
#include "vdriver/control_records.h"
#include "log.h"
#include "server.h"
#include "vdriver/card_frame.h"
#include "vdriver/card_wire.h"

namespace zelvsc::daemon {
RelayedReader* Server::RelayOf(std::uint32_t reader) {
    ReaderService* service = m_state.Service(reader);
    return service && service->relay ? &*service->relay : nullptr;
}

std::vector<std::uint32_t> Server::RelayedBy(int ownerFd) {
    std::vector<std::uint32_t> readers;
    for (std::uint32_t r = 0; r < m_state.ReaderCount(); ++r)
        if (RelayedReader* relayed = RelayOf(r); relayed && relayed->ownerFd == ownerFd) readers.push_back(r);
    return readers;
}

RelayedReader::Pending* Server::Undelivered(int ownerFd) {
    for (ReaderService& service : m_state.Services())
        if (service.relay && service.relay->ownerFd == ownerFd && service.relay->pending &&
            !service.relay->pending->delivered)
            return &*service.relay->pending;
    return nullptr;
}

bool Server::RelayControl(ControlConnection& c, const devio::Request& request) {
    if (request.op == devio::kOpRead) {
        // A relaying connection reads its commands, never monitoring reports.
        if (request.outCapacity == 0 || RelayedBy(c.fd).empty()) return false;
        c.readPending = true;
        c.readCapacity = request.outCapacity;
        c.readMaxMessages = request.maxMessages;
        RelayDeliver(c);
        return true;
    }
    if (request.op != devio::kOpIoctl) return false;
    DWORD error = ERROR_SUCCESS;
    switch (request.ioControlCode) {
    case IOCTL_ZELVSC_START_RELAY: error = StartRelay(c, request.input); break;
    case IOCTL_ZELVSC_RELAY_RESPONSE: error = RelayResponse(c, request.input); break;
    case IOCTL_ZELVSC_STOP_RELAY: {
        RelayedReader* relayed = request.input.size() == 4 ? RelayOf(driver::GetU32LE(request.input.data())) : nullptr;
        if (request.input.size() != 4) error = ERROR_INVALID_PARAMETER;
        else if (!relayed || relayed->ownerFd != c.fd) error = ERROR_ACCESS_DENIED;
        else EndRelay(driver::GetU32LE(request.input.data()), true);
        break;
    }
    default: return false;
    }
    ZLOG("relay control code 0x%08X: error %u", request.ioControlCode, error);
    Send(c, devio::EncodeReply(devio::kOpIoctl, error));
    return true;
}

DWORD Server::StartRelay(ControlConnection& c, std::span<const std::uint8_t> input) {
    auto request = LoadCardRequest::Parse(input);
    if (!request) return ERROR_INVALID_PARAMETER;
    if (RelayOf(request->readerIndex)) return ERROR_SHARING_VIOLATION;
    const DWORD error = m_state.LoadCard(input);
    if (error != ERROR_SUCCESS) return error;
    RelayedReader& relayed = m_state.Service(request->readerIndex)->relay.emplace();
    relayed.ownerFd = c.fd;
    relayed.generation = m_state.Card(request->readerIndex)->generation;
    ZLOG("reader %u: relayed by fd %d", request->readerIndex, c.fd);
    return ERROR_SUCCESS;
}

DWORD Server::RelayResponse(ControlConnection& c, std::span<const std::uint8_t> input) {
    auto record = RelayResponseRecord::Parse(input);
    if (!record) return ERROR_INVALID_PARAMETER;
    RelayedReader* relayed = RelayOf(record->readerIndex);
    if (!relayed || relayed->ownerFd != c.fd) return ERROR_ACCESS_DENIED;
    if (!relayed->pending || !relayed->pending->delivered || relayed->pending->seq != record->seq)
        return ERROR_NOT_FOUND;  // answered already, or the host has gone
    const RelayedReader::Pending pending = std::move(*relayed->pending);
    relayed->pending.reset();
    const std::uint32_t reader = record->readerIndex;
    if (pending.deadlineNs != 0 && card::MonotonicNowNs() + kServeMarginNs >= pending.deadlineNs) {
        ZLOG("reader %u: relay answer %u came after the host's deadline", reader, pending.seq);
        AnswerHost(pending, reader, card::kCardExpired, {});
        return ERROR_OPERATION_ABORTED;
    }
    if (record->response.empty()) {
        // The relayed card gave no answer: the host's transmit fails.
        AnswerHost(pending, reader, card::kCardNoCard, {});
        return ERROR_SUCCESS;
    }
    if (record->response.size() > pending.capacity) {
        AnswerHost(pending, reader, card::kCardTooLong, {});
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // The host's next command usually follows at once: poll for it a while,
    // as after any transmit.
    m_spinUntil = Clock::now() + kCardSpin;
    return AnswerHost(pending, reader, card::kCardOk, record->response) ? ERROR_SUCCESS : ERROR_OPERATION_ABORTED;
}

bool Server::AnswerHost(const RelayedReader::Pending& pending, std::uint32_t reader, std::uint32_t status,
                        std::span<const std::uint8_t> response) {
    auto it = m_connections.find(pending.cardFd);
    if (it == m_connections.end() || it->second->dead) return false;
    Connection& host = *it->second;
    host.readPending = false;  // its next request may come
    const bool sent = Send(host, CardMessage(pending.op, reader, status, response));
    UpdateMask(host);
    return sent;
}

bool Server::RelayTransmit(CardConnection& c, std::uint8_t op, std::uint32_t reader,
                           std::span<const std::uint8_t> payload) {
    RelayedReader* relayed = RelayOf(reader);
    if (!relayed) return false;
    if (op == card::kOpPowerUp) {
        // A warm reset goes to the relayed card too; a cold power-up is
        // answered with the ATR the relay inserted.
        if (payload.size() != 1 || payload[0] != card::kPowerUpReset) return false;
        return RelayReset(c, reader, *relayed);
    }
    if (op != card::kOpTransmitBounded || payload.size() <= sizeof(card::TransmitBounds))
        return false;  // the common path refuses it
    const card::TransmitBounds bounds = *card::ReadPayload<card::TransmitBounds>(payload);
    if (card::MonotonicNowNs() + kServeMarginNs >= bounds.deadlineNs) return false;  // and this
    const std::span<const std::uint8_t> apdu = payload.subspan(sizeof bounds);
    const std::uint32_t capacity = bounds.capacity;
    const std::uint64_t deadlineNs = bounds.deadlineNs;
    if (relayed->pending) {
        // One transmit per reader at a time: the host waits for the last.
        Send(c, CardMessage(op, reader, card::kCardBadRequest));
        return true;
    }
    RelayedReader::Pending pending;
    pending.cardFd = c.fd;
    pending.op = op;
    pending.seq = relayed->nextSeq++;
    pending.capacity = capacity;
    pending.deadlineNs = deadlineNs;
    static_assert(RelayCommandReport::kAnswerMarginNs == kServeMarginNs);
    pending.report = RelayCommandReport{pending.seq, reader, deadlineNs, {apdu.begin(), apdu.end()}}.Build();
    relayed->pending = std::move(pending);
    c.readPending = true;  // parked: nothing more is read from it until the answer
    ZLOG("reader %u: command %u relayed to fd %d", reader, relayed->pending->seq, relayed->ownerFd);
    if (ControlConnection* owner = ControlOf(relayed->ownerFd); owner && !owner->dead) RelayDeliver(*owner);
    return true;
}

bool Server::RelayReset(CardConnection& c, std::uint32_t reader, RelayedReader& relayed) {
    if (relayed.pending) {
        Send(c, CardMessage(card::kOpPowerUp, reader, card::kCardBadRequest));
        return true;
    }
    RelayedReader::Pending pending;
    pending.cardFd = c.fd;
    pending.op = card::kOpPowerUp;
    pending.seq = relayed.nextSeq++;
    pending.capacity = card::kMaxAtr;
    // The plugin waits 3 s for the answer: a reset answered later is refused.
    pending.deadlineNs = card::MonotonicNowNs() + kResetWaitNs;
    RelayCommandReport report;
    report.seq = pending.seq;
    report.readerIndex = reader;
    report.deadlineNs = pending.deadlineNs;
    report.reset = true;
    pending.report = report.Build();
    relayed.pending = std::move(pending);
    c.readPending = true;
    ZLOG("reader %u: reset %u relayed to fd %d", reader, relayed.pending->seq, relayed.ownerFd);
    if (ControlConnection* owner = ControlOf(relayed.ownerFd); owner && !owner->dead) RelayDeliver(*owner);
    return true;
}

void Server::RelayDeliver(ControlConnection& owner) {
    if (!owner.readPending || owner.dead) return;
    std::vector<std::vector<std::uint8_t>> batch;
    RelayedReader::Pending* pending = nullptr;
    if (RelayedBy(owner.fd).empty()) {
        batch.push_back(m_state.EndReport());  // nothing is relayed any more
    } else {
        pending = Undelivered(owner.fd);
        if (!pending) return;  // the read waits
        batch.push_back(pending->report);
    }
    owner.readPending = false;
    if (batch.front().size() > owner.readCapacity) Send(owner, devio::EncodeReadReply(ERROR_INSUFFICIENT_BUFFER));
    else if (Send(owner, devio::EncodeReadReply(ERROR_SUCCESS, batch)) && pending) pending->delivered = true;
    UpdateMask(owner);
}

void Server::EndRelay(std::uint32_t reader, bool eject) {
    RelayedReader* relayed = RelayOf(reader);
    if (!relayed) return;
    const int ownerFd = relayed->ownerFd;
    const std::uint32_t generation = relayed->generation;
    const std::optional<RelayedReader::Pending> pending = std::move(relayed->pending);
    m_state.Service(reader)->relay.reset();
    ZLOG("reader %u: relay ended", reader);
    if (pending) AnswerHost(*pending, reader, card::kCardNoCard, {});
    const CardState* card = m_state.Card(reader);
    if (eject && card && card->present && card->generation == generation) m_state.Eject(reader);
    if (ControlConnection* owner = ControlOf(ownerFd)) RelayDeliver(*owner);
}

void Server::RelayClosed(Connection& c) {
    if (c.kind == Kind::Control) {
        for (std::uint32_t reader : RelayedBy(c.fd)) EndRelay(reader, true);
    } else if (c.kind == Kind::CardCmd) {
        // Transmits of a card connection that has gone wait for nobody.
        for (ReaderService& service : m_state.Services())
            if (service.relay && service.relay->pending && service.relay->pending->cardFd == c.fd)
                service.relay->pending.reset();
    }
}

void Server::RelayCardChanged(std::uint32_t reader) {
    RelayedReader* relayed = RelayOf(reader);
    if (!relayed) return;
    const CardState* card = m_state.Card(reader);
    // Another card, or none: what the relay stood for has gone.
    if (!card || !card->present || card->generation != relayed->generation) EndRelay(reader, false);
}

}  // namespace zelvsc::daemon
