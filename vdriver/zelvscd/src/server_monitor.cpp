// The server's monitoring runs: who owns each (and when a run is abandoned),
// and how the reports of each reach the reads of its process.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "log.h"
#include "platform/devio_server.h"
#include "server.h"

namespace zelvsc::daemon {

void Server::SyncRunOwners() {
    // Owners of runs that stopped or went are no longer watched.
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        const MonitorRun* run = m_state.FindRun(it->first);
        if (run && run->Active()) {
            ++it;
            continue;
        }
        if (it->second.watchFd >= 0)
            if (auto c = m_connections.find(it->second.watchFd); c != m_connections.end()) MarkDead(*c->second);
        it = m_owners.erase(it);
    }
    for (const auto& run : m_state.Runs()) {
        if (!run->Active() || m_owners.count(run->Id())) continue;
        RunOwner& owner = m_owners[run->Id()];
        owner.pid = run->Owner();
        const int watch = owner.pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, owner.pid, 0)) : -1;
        if (watch >= 0) {
            ::fcntl(watch, F_SETFD, FD_CLOEXEC);
            owner.watchFd = watch;
            Add(std::make_unique<Connection>(watch, Kind::OwnerWatch));
        } else if (owner.pid > 0 && errno == ESRCH) {
            owner.ended = true;
        }
        ZLOG("monitoring run %llu owned by pid %d", static_cast<unsigned long long>(run->Id()),
             static_cast<int>(owner.pid));
    }
}

void Server::CheckRunOwner(std::uint64_t id, bool readerClosed) {
    MonitorRun* run = m_state.FindRun(id);
    auto owner = m_owners.find(id);
    if (!run || !run->Active() || owner == m_owners.end()) {
        SyncRunOwners();
        return;
    }
    for (auto& [fd, c] : m_connections)
        if (c->kind == Kind::Control && !c->dead && c->peerPid == owner->second.pid) return;
    // A process still alive whose last handle was no reader of this run has
    // its reader still to come (or is preparing its next run).
    if (!readerClosed && !owner->second.ended) return;
    ZLOG("the process %d that started monitoring has gone: monitoring stopped, its records dropped",
         static_cast<int>(owner->second.pid));
    m_state.AbandonRun(*run);
    SyncRunOwners();
}

void Server::DeliverReports() {
    // Reads are answered in the order they came, each from the run its
    // process reads; a read whose run has nothing yet waits without holding
    // up the reads of other runs.
    std::deque<int> waiting;
    while (!m_pendingReads.empty()) {
        const int fd = m_pendingReads.front();
        m_pendingReads.pop_front();
        ControlConnection* reading = ControlOf(fd);
        if (!reading || reading->dead || !reading->readPending) continue;
        ControlConnection& c = *reading;
        MonitorRun* run = m_state.RunReadBy(c.peerPid);
        if (run && run->Reports().empty() && run->Active()) {
            waiting.push_back(fd);  // the read waits
            continue;
        }
        c.readPending = false;

        std::vector<std::vector<std::uint8_t>> batch;
        std::size_t taken = 0;
        if (!run || run->Reports().empty()) {
            batch.push_back(m_state.EndReport());
        } else {
            // Reports that wait already travel together, whole, within the
            // reader's limits.
            const auto& queued = run->Reports();
            std::size_t bytes = 0;
            while (taken < queued.size() && taken < c.readMaxMessages && queued[taken].size() <= c.readCapacity &&
                   bytes + 4 + queued[taken].size() <= devio::kMaxOutput) {
                bytes += 4 + queued[taken].size();
                batch.push_back(queued[taken++]);
            }
        }
        if (batch.empty() || batch.front().size() > c.readCapacity) {
            Send(c, devio::EncodeReadReply(ERROR_INSUFFICIENT_BUFFER));
        } else if (Send(c, devio::EncodeReadReply(ERROR_SUCCESS, batch))) {
            if (run && taken) m_state.ConsumeReports(*run, taken);
            c.lastBatch = std::move(batch);
            c.lastBatchRun = run ? run->Id() : 0;
        }  // a reader that has gone leaves the reports to the next one
        UpdateMask(c);
    }
    m_pendingReads = std::move(waiting);
}

void Server::TakeBack(ControlConnection& c, std::span<const std::uint8_t> input) {
    auto returned = devio::DecodeMessages(input);
    const std::size_t count = returned ? returned->size() : 0;
    const bool tailOfLastBatch =
        returned && count < c.lastBatch.size() &&
        std::equal(returned->begin(), returned->end(), c.lastBatch.end() - static_cast<std::ptrdiff_t>(count));
    MonitorRun* run = c.lastBatchRun ? m_state.FindRun(c.lastBatchRun) : nullptr;
    if (!tailOfLastBatch || !run || m_state.RunReadBy(c.peerPid) != run) {
        ZLOG("fd %d: %zu reports given back do not belong to this run", c.fd, count);
        return;
    }
    ZLOG("fd %d: %zu reports given back", c.fd, count);
    c.lastBatch.clear();
    m_state.GiveBack(*run, std::move(*returned));
}

}  // namespace zelvsc::daemon
