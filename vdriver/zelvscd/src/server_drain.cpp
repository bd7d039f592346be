// The server's ending on SIGTERM or SIGINT: a drain, so that a client that
// is ending with the daemon still reads what the driver holds for it.
#include <unistd.h>

#include <vector>

#include "log.h"
#include "server.h"
#include "vdriver/control_wire.h"

namespace zelvsc::daemon {

bool Server::IsNewWork(std::uint32_t ioControlCode) {
    switch (ioControlCode) {
    case IOCTL_ZELVSC_LOAD_CARD:
    case IOCTL_ZELVSC_INSERT_COMMAND:
    case IOCTL_ZELVSC_INSERT_COMMANDS:
    case IOCTL_ZELVSC_START_MONITOR:
    case IOCTL_ZELVSC_START_MONITOR_READERS:
    case IOCTL_ZELVSC_MATCH_COMMANDS:
    case IOCTL_ZELVSC_START_RELAY: return true;
    default: return false;
    }
}

void Server::BeginDrain() {
    m_draining = true;
    m_drainUntil = Clock::now() + kDrainLimit;
    // No new client: the sockets lose their names and stop listening.
    for (std::string* path : {&m_controlPath, &m_cardPath}) {
        if (!path->empty()) ::unlink(path->c_str());
        path->clear();
    }
    std::vector<Connection*> ending;
    for (auto& [fd, c] : m_connections)
        if (c->kind == Kind::Listener || AsCard(*c)) ending.push_back(c.get());
    // Relays end first: their hosts and clients hear of it.
    for (std::uint32_t reader = 0; reader < m_state.ReaderCount(); ++reader) EndRelay(reader, false);
    // The card side ends: each ring is taken back as its connection goes,
    // so that what the plugins answered from them is reported, and no host
    // gets an answer after that.
    for (Connection* c : ending) MarkDead(*c);
    // Every run stops: its reads get the reports left, then the end report.
    for (const auto& run : m_state.Runs())
        if (run->Active()) m_state.AbandonRun(*run);
    SyncRunOwners();
    DeliverReports();
    ZLOG("draining: %zu report(s) left to read", UnreadReports());
}

std::size_t Server::UnreadReports() const {
    std::size_t unread = 0;
    for (const auto& run : m_state.Runs()) unread += run->Reports().size();
    return unread;
}

bool Server::Drained() const {
    bool reader = false;
    for (const auto& [fd, c] : m_connections) {
        if (c->kind != Kind::Control || c->dead) continue;
        if (!c->out.empty()) return false;  // replies on their way
        reader = true;
    }
    // Reports wait while a control connection is open that may read them.
    return !reader || UnreadReports() == 0;
}

}  // namespace zelvsc::daemon
