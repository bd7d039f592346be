#include "server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vdriver/control_wire.h"
#include "log.h"
#include "platform/devio_server.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "reader_source.h"
#include "vdriver/card_frame.h"
#include "vdriver/card_wire.h"

namespace zelvsc::daemon {
namespace {

constexpr std::size_t kMaxControlMessage = sizeof(devio::RequestHeader) + devio::kMaxInput;
constexpr std::size_t kMaxCardMessage = sizeof(card::CardHeader) + card::kMaxPayload;
// Events kept for an event connection that does not read; later ones replace
// the last, since only the newest state matters.
constexpr std::size_t kMaxQueuedEvents = 16;
// The PC/SC features request (SCARD_CTL_CODE(3400)); the card offers none.
constexpr std::uint32_t kCtlFeatureRequest = 0x00313520;
constexpr std::uint32_t kCtlFeatureRequestPcscLite = 0x42000D48;
// Connections taken from one listener before the loop looks at its other
// events again.
constexpr int kAcceptBurst = 64;
// How long listeners rest when the daemon has no descriptor left even for
// refusing a connection, before they are tried again.
constexpr std::chrono::milliseconds kListenerRest{200};

// mkdir -p; false with errno set.
bool MakeFolder(const std::string& path) {
    const int err = MakeFolders(path);
    errno = err;
    return err == 0;
}

// Replaces the pid file by one holding the pid (a fresh file beside it,
// flushed, renamed into place; the folder is ours, and the daemon holds its
// lock, so a leftover of an earlier crash is the only file that can be in
// the way). False with errno set.
bool WritePidFile(const std::string& path) {
    const std::string text = std::to_string(static_cast<int>(::getpid())) + "\n";
    return static_cast<bool>(ReplaceFile(path, text, 0644, ReplaceKind::State));
}

// Removes the pid file only while it still names this process.
void RemovePidFile(const std::string& path) {
    ssize_t got;
    char text[32] = {};
    {
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return;
        got = ::read(fd.Get(), text, sizeof text - 1);
    }
    if (got > 0 && std::atoi(text) == ::getpid()) ::unlink(path.c_str());
}

// Whether a user other than this one (and root) could write into the folder:
// it is not ours (or root's), or it is writable by group or others without
// being sticky and ours.
// The name the kernel keeps for a process (its comm), "" when it has gone.
std::string ProcessName(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    char text[64] = {};
    const ssize_t got = fd ? ::read(fd.Get(), text, sizeof text - 1) : -1;
    std::string name(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

bool OthersCanWrite(const struct stat& folder, uid_t self) {
    if (folder.st_uid != self && folder.st_uid != 0) return true;
    if (!(folder.st_mode & (S_IWGRP | S_IWOTH))) return false;
    return !((folder.st_mode & S_ISVTX) && folder.st_uid == self);
}

}  // namespace

Server::Server(Options options)
    : m_options(std::move(options)),
      m_ownUid(::geteuid()),
      m_state([this](std::uint32_t reader) { PushCardEvent(reader); },
              [this] {
                  if (m_holdReports) m_reportsDue = true;
                  else DeliverReports();
              },
              [this](std::uint32_t readerMask) { GatherRings(true, readerMask); }, m_options.reportBytes),
      m_buffer(std::max(kMaxControlMessage, kMaxCardMessage)) {}

Server::~Server() { Close(); }

int Server::Run() {
    if (!Open()) {
        Close();
        return 1;
    }
    ZLOG("serving %u reader(s) in %s", m_state.ReaderCount(), DeviceDir().c_str());
    epoll_event events[64];
    while (m_running) {
        const bool spinning = m_spinUntil != Clock::time_point{};
        int timeout = spinning ? 0 : -1;
        if (m_listenersPaused && !spinning) {
            if (Clock::now() >= m_resumeAt) ResumeListeners();
            else
                timeout =
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(m_resumeAt - Clock::now()).count());
        }
        if (m_draining && !spinning) {
            const int left = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(m_drainUntil - Clock::now()).count()));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        int ready = ::epoll_wait(m_epoll.Get(), events, 64, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            LogError("epoll_wait: %s", std::strerror(errno));
            break;
        }
        if (ready == 0) {
            if (spinning && Clock::now() >= m_spinUntil) m_spinUntil = {};
            if (m_listenersPaused && Clock::now() >= m_resumeAt) ResumeListeners();
        } else {
            for (int i = 0; i < ready; ++i) {
                auto it = m_connections.find(events[i].data.fd);
                if (it != m_connections.end() && !it->second->dead) OnEvent(*it->second, events[i].events);
            }
            Reap();
        }
        if (m_draining && m_running && (Drained() || Clock::now() >= m_drainUntil)) {
            if (const std::size_t unread = UnreadReports(); unread > 0)
                LogError("stopping with %zu report(s) not read", unread);
            else ZLOG("drained: stopping");
            m_running = false;
        }
    }
    Close();
    return 0;
}

bool Server::Open() {
    const std::string dir = DeviceDir();
    if (!MakeFolder(dir)) {
        LogError("cannot create the device folder %s: %s", dir.c_str(), std::strerror(errno));
        return false;
    }
    // The folder decides who serves it: the daemon that holds the lock on it,
    // taken before any file in it is touched. A second daemon gives way
    // without changing anything there.
    m_dirFd.Reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folder {};
    if (!m_dirFd || ::fstat(m_dirFd.Get(), &folder) != 0) {
        LogError("cannot open the device folder %s: %s", dir.c_str(), std::strerror(errno));
        return false;
    }
    if (OthersCanWrite(folder, ::geteuid())) {
        // Anyone who can write there could swap the daemon's files for links.
        LogError("the device folder %s can be written by other users (mode %04o, owner %d): refused", dir.c_str(),
                 static_cast<unsigned>(folder.st_mode & 07777), static_cast<int>(folder.st_uid));
        return false;
    }
    if (::flock(m_dirFd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) LogError("another zelvscd serves %s", dir.c_str());
        else LogError("cannot lock the device folder %s: %s", dir.c_str(), std::strerror(errno));
        return false;
    }
    m_controlPath = DeviceSocketPath(kDriverDeviceName);
    m_cardPath = DeviceSocketPath(card::kSocketName);
    m_pidPath = DeviceSocketPath("zelvscd.pid");

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    m_epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
    m_spareFd.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd signalSource(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!m_epoll || !signalSource) {
        LogError("cannot set up the event loop: %s", std::strerror(errno));
        return false;
    }
    m_signalFd = signalSource.Release();
    Add(std::make_unique<Connection>(m_signalFd, Kind::Signals));

    for (bool control : {true, false}) {
        const std::string& path = control ? m_controlPath : m_cardPath;
        int fd = devio::ListenOnSocket(path);
        if (fd < 0) {
            if (errno == EADDRINUSE) LogError("another zelvscd serves %s", path.c_str());
            else LogError("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
            if (control) m_controlPath.clear();  // not ours to remove
            m_cardPath.clear();
            return false;
        }
        Add(std::make_unique<ListenerConnection>(fd, control));
    }
    if (!WritePidFile(m_pidPath)) {
        LogError("cannot write %s: %s", m_pidPath.c_str(), std::strerror(errno));
        return false;
    }
    std::string why;
    std::optional<unsigned> count = LoadReaderCount(m_options.readers, &why);
    if (!count) LogError("cannot read the reader list (%s): serving no reader until a reload can", why.c_str());
    m_state.SetReaderCount(count.value_or(0));
    return true;
}

void Server::Close() {
    // A plugin answers nothing more from a daemon that has gone.
    TakeBackRings();
    m_connections.clear();  // each closes its descriptor
    m_pendingReads.clear();
    m_dead.clear();
    if (!m_controlPath.empty()) ::unlink(m_controlPath.c_str());
    if (!m_cardPath.empty()) ::unlink(m_cardPath.c_str());
    if (!m_pidPath.empty()) RemovePidFile(m_pidPath);
    m_controlPath.clear();
    m_cardPath.clear();
    m_pidPath.clear();
    m_epoll.Reset();
    m_spareFd.Reset();
    // The lock goes last: the next daemon finds the folder cleaned up.
    m_dirFd.Reset();
}

void Server::Add(std::unique_ptr<Connection> connection) {
    Connection& c = *connection;
    c.mask = EPOLLIN;
    if (c.kind != Kind::Listener && c.kind != Kind::Signals && c.kind != Kind::OwnerWatch && c.kind != Kind::RingTimer)
        c.mask |= EPOLLRDHUP;
    epoll_event event{};
    event.events = c.mask;
    event.data.fd = c.fd;
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, c.fd, &event);
    m_connections[c.fd] = std::move(connection);
}

void Server::UpdateMask(Connection& c) {
    if (c.dead) return;
    const bool wantsInput = !c.readPending && c.out.empty() && !c.closeAfterFlush;
    std::uint32_t mask = EPOLLRDHUP | (wantsInput ? EPOLLIN : 0u) | (c.out.empty() ? 0u : EPOLLOUT);
    if (mask == c.mask) return;
    c.mask = mask;
    epoll_event event{};
    event.events = mask;
    event.data.fd = c.fd;
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, c.fd, &event);
}

bool Server::Send(Connection& c, std::vector<std::uint8_t> message) {
    if (c.dead) return false;
    if (c.out.empty()) {
        ssize_t sent = ::send(c.fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(message.size())) {
            if (c.closeAfterFlush) MarkDead(c);
            return true;
        }
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ZLOG("fd %d: send failed: %s", c.fd, sent >= 0 ? "short" : std::strerror(errno));
            MarkDead(c);
            return false;
        }
    }
    if (c.kind == Kind::CardEvent && c.out.size() >= kMaxQueuedEvents) c.out.back() = std::move(message);
    else c.out.push_back(std::move(message));
    UpdateMask(c);
    return true;
}

void Server::Flush(Connection& c) {
    while (!c.out.empty()) {
        const std::vector<std::uint8_t>& message = c.out.front();
        ssize_t sent = ::send(c.fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (sent != static_cast<ssize_t>(message.size())) {
            MarkDead(c);
            return;
        }
        c.out.pop_front();
    }
    if (c.out.empty() && c.closeAfterFlush) {
        MarkDead(c);
        return;
    }
    UpdateMask(c);
}

void Server::MarkDead(Connection& c) {
    if (c.dead) return;
    CardConnection* card = AsCard(c);
    if (card && card->ring && RingHolder(card->reader) == card) {
        // What the plugin answered up to now is reported; the rest stays
        // queued. (Before c counts as dead: a dead connection holds no ring.)
        TakeBackRing(card->reader);
        if (ReaderService* service = m_state.Service(card->reader)) service->ringHolder = -1;
        if (c.dead) return;  // the reports ended it meanwhile
    }
    c.dead = true;
    if (card) {
        card->ring.reset();
        if (card->ringTimer >= 0) {
            if (auto it = m_connections.find(card->ringTimer); it != m_connections.end()) MarkDead(*it->second);
            card->ringTimer = -1;
        }
    }
    RelayClosed(c);
    m_dead.push_back(c.fd);
}

void Server::Reap() {
    // The runs whose owner lost a control connection, and whether the one
    // that closed last read reports in the run.
    std::vector<std::pair<std::uint64_t, bool>> closed;
    std::vector<pid_t> closedPids;
    for (int fd : m_dead) {
        ZLOG("fd %d closed", fd);
        if (const ControlConnection* control = ControlOf(fd)) {
            const ControlConnection& c = *control;
            closedPids.push_back(c.peerPid);
            for (const auto& run : m_state.Runs()) {
                if (!run->Active() || run->Owner() != c.peerPid) continue;
                auto known = std::find_if(closed.begin(), closed.end(),
                                          [&](const auto& entry) { return entry.first == run->Id(); });
                if (known == closed.end()) closed.emplace_back(run->Id(), c.readRun == run->Id());
                else known->second = known->second || c.readRun == run->Id();
            }
        }
        ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
        m_connections.erase(fd);  // closes it
    }
    if (!m_dead.empty()) ResumeListeners();  // descriptors were freed
    m_dead.clear();
    for (const auto& [run, readerClosed] : closed) CheckRunOwner(run, readerClosed);
    // A stopped run on a reader set whose process has no handle left has no
    // one to read what it left.
    for (pid_t pid : closedPids) {
        bool open = false;
        for (auto& [fd, c] : m_connections) open = open || (c->kind == Kind::Control && !c->dead && c->peerPid == pid);
        if (!open) m_state.ForgetStoppedRuns(pid);
    }
}

void Server::LogRefusedPeer(uid_t uid, pid_t pid) {
    // One line per user and minute: a client that retries in a loop does not
    // fill the journal.
    constexpr auto kQuietFor = std::chrono::seconds(60);
    const Clock::time_point now = Clock::now();
    auto it = m_refusedLogged.find(uid);
    if (it != m_refusedLogged.end() && now - it->second < kQuietFor) return;
    if (m_refusedLogged.size() > 1024) m_refusedLogged.clear();
    m_refusedLogged[uid] = now;
    LogError("refused a connection from uid %d (pid %d): only root, the daemon's user%s may use the driver",
             static_cast<int>(uid), static_cast<int>(pid),
             m_options.adminGroup ? " and members of the admin group" : "");
}

void Server::OnEvent(Connection& c, std::uint32_t events) {
    switch (c.kind) {
    case Kind::Listener: Accept(static_cast<ListenerConnection&>(c)); return;
    case Kind::Signals: OnSignals(); return;
    case Kind::RingTimer: OnRingTimer(static_cast<RingTimerConnection&>(c)); return;
    case Kind::OwnerWatch:
        // A run's owner has ended; its connections close with it.
        MarkDead(c);
        for (auto& [run, owner] : m_owners) {
            if (owner.watchFd != c.fd) continue;
            owner.ended = true;
            owner.watchFd = -1;
            CheckRunOwner(run, false);
            break;
        }
        return;
    default: break;
    }
    if (events & EPOLLOUT) Flush(c);
    if (c.dead) return;
    if (events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
        // The peer has gone. What it sent on the control device is still
        // done (a StopMonitor before an exit counts); a card request is not:
        // the answer has nobody to go to, and a transmit would use up a
        // record and report it for a host that never got the response.
        if (c.kind == Kind::Control)
            while (ReceiveOne(c)) {
            }
        MarkDead(c);
        return;
    }
    if (events & EPOLLIN) ReceiveOne(c);
}

void Server::Accept(ListenerConnection& listener) {
    // A burst of connects is taken a bounded number at a time, so that
    // signals and the other connections get their turn in between.
    for (int taken = 0; taken < kAcceptBurst; ++taken) {
        UniqueFd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        const int fd = accepted.Get();
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // accept gives this error before it looks at the queue, so it
                // tells nothing of waiting peers: only the spare descriptor can.
                if (!RefuseWaiting(listener)) return;
                continue;
            }
            return;
        }
        if (m_outOfDescriptors) {
            LogError("serving new connections again (%llu refused for want of file descriptors)",
                     static_cast<unsigned long long>(m_refused));
            m_outOfDescriptors = false;
            m_refused = 0;
        }
        devio::SizeSocketBuffers(fd);
        auto peer = devio::GetPeerCredentials(fd);
        const bool admitted = peer && devio::PeerIsAdmitted(*peer, m_ownUid, m_options.adminGroup);
        ZLOG("%s connection fd %d from pid %d uid %d: %s", listener.control ? "control" : "card", fd,
             peer ? static_cast<int>(peer->pid) : -1, peer ? static_cast<int>(peer->uid) : -1,
             admitted ? "admitted" : "refused");
        if (listener.control) {
            auto welcome = devio::EncodeWelcome(admitted ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
            if (::send(fd, welcome.data(), welcome.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                    static_cast<ssize_t>(welcome.size()) ||
                !admitted) {
                if (peer && !admitted) LogRefusedPeer(peer->uid, peer->pid);
                continue;
            }
        } else if (!admitted) {
            if (peer) LogRefusedPeer(peer->uid, peer->pid);
            continue;
        }
        std::unique_ptr<Connection> connection;
        if (listener.control) connection = std::make_unique<ControlConnection>(accepted.Release());
        else connection = std::make_unique<CardConnection>(accepted.Release());
        connection->peerPid = peer ? peer->pid : 0;
        Add(std::move(connection));
    }
}

bool Server::RefuseWaiting(ListenerConnection& listener) {
    if (!m_outOfDescriptors) LogError("out of file descriptors: refusing new connections until some close");
    m_outOfDescriptors = true;
    if (m_spareFd) {
        // Let the waiting peer in on the spare descriptor and close it at
        // once: it sees its connection end instead of waiting in the queue.
        m_spareFd.Reset();
        const bool refusedOne = static_cast<bool>(UniqueFd(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)));
        if (refusedOne) ++m_refused;
        m_spareFd.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (m_spareFd) return refusedOne;
    }
    // Without a spare the queue cannot be emptied: the listeners rest until a
    // connection closes (or a moment has passed, for a limit of the system's).
    PauseListeners(true);
    return false;
}

void Server::PauseListeners(bool pause) {
    if (m_listenersPaused == pause) return;
    m_listenersPaused = pause;
    for (auto& [fd, c] : m_connections) {
        if (c->kind != Kind::Listener) continue;
        epoll_event event{};
        event.events = pause ? 0u : static_cast<std::uint32_t>(EPOLLIN);
        event.data.fd = fd;
        ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, fd, &event);
    }
    if (pause) m_resumeAt = Clock::now() + kListenerRest;
}

void Server::ResumeListeners() {
    if (!m_listenersPaused) return;
    if (!m_spareFd) m_spareFd.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    PauseListeners(false);
}

void Server::OnSignals() {
    signalfd_siginfo info;
    while (::read(m_signalFd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGHUP) {
            std::string why;
            std::optional<unsigned> count = LoadReaderCount(m_options.readers, &why);
            if (!count) {
                // The readers, their cards and records stay as they are.
                LogError("reader list not reloaded, %u reader(s) kept: %s", m_state.ReaderCount(), why.c_str());
                continue;
            }
            ZLOG("reader list reloaded: %u reader(s)", *count);
            // A relay of a reader that goes ends first: its host and its
            // client hear of it.
            for (std::uint32_t reader = *count; reader < m_state.ReaderCount(); ++reader) EndRelay(reader, false);
            m_state.SetReaderCount(*count);
        } else if (!m_draining) {
            ZLOG("signal %u: draining", info.ssi_signo);
            BeginDrain();
        } else {
            ZLOG("signal %u again: stopping", info.ssi_signo);
            m_running = false;
        }
    }
}

bool Server::ReceiveOne(Connection& c) {
    if (c.readPending || !c.out.empty() || c.closeAfterFlush) return false;
    const bool control = c.kind == Kind::Control;
    const std::size_t limit = control ? kMaxControlMessage : kMaxCardMessage;
    long got = devio::ReceiveMessage(c.fd, std::span(m_buffer.data(), limit));
    if (got == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got <= 0) {
        if (got == -2) ZLOG("fd %d: message larger than %zu bytes", c.fd, limit);
        MarkDead(c);
        return false;
    }
    std::span<const std::uint8_t> message(m_buffer.data(), static_cast<std::size_t>(got));
    if (control) {
        HandleControl(static_cast<ControlConnection&>(c), message);
    } else {
        // The card's answer goes out before the report it caused: pcscd waits
        // for the answer, while the report's reader only has to see reports in
        // the order the card made them.
        m_holdReports = true;
        HandleCard(static_cast<CardConnection&>(c), message);
        m_holdReports = false;
        if (m_reportsDue) {
            m_reportsDue = false;
            DeliverReports();
        }
    }
    // Whatever the message changed (records, monitoring, the card, room for
    // reports), the rings hold the readers' next records again.
    FillRings();
    UpdateMask(c);
    return !c.dead;
}

void Server::HandleControl(ControlConnection& c, std::span<const std::uint8_t> message) {
    auto request = devio::DecodeRequest(message);
    if (!request) {
        ZLOG_BYTES("malformed control frame", message.data(), message.size());
        MarkDead(c);
        return;
    }
    if (m_draining && request->op == devio::kOpIoctl && IsNewWork(request->ioControlCode)) {
        ZLOG("control code 0x%08X refused: the driver is stopping", request->ioControlCode);
        Send(c, devio::EncodeReply(devio::kOpIoctl, ERROR_DEVICE_NOT_CONNECTED));
        return;
    }
    if (RelayControl(c, *request)) return;
    if (request->op == devio::kOpGiveBack) {
        TakeBack(c, request->input);
        return;
    }
    if (request->op == devio::kOpRead) {
        if (request->outCapacity == 0) {
            Send(c, devio::EncodeReadReply(ERROR_SUCCESS));  // a read of nothing
            return;
        }
        if (const MonitorRun* run = m_state.RunReadBy(c.peerPid); run && run->Active()) c.readRun = run->Id();
        c.readPending = true;
        c.readCapacity = request->outCapacity;
        c.readMaxMessages = request->maxMessages;
        m_pendingReads.push_back(c.fd);
        DeliverReports();
        return;
    }
    ZLOG_BYTES("control request", message.data(), message.size());
    std::vector<std::uint8_t> output;
    DWORD error = ERROR_SUCCESS;
    switch (request->ioControlCode) {
    case IOCTL_ZELVSC_LOAD_CARD: error = m_state.LoadCard(request->input); break;
    case IOCTL_ZELVSC_QUERY_READER_NAME:
        error = m_state.QueryReaderName(request->input, request->outCapacity, output);
        break;
    case IOCTL_ZELVSC_INSERT_COMMAND: error = m_state.InsertCommand(request->input, c.peerPid); break;
    case IOCTL_ZELVSC_INSERT_COMMANDS:
        error = m_state.InsertCommands(request->input, request->outCapacity, output, c.peerPid);
        if (error == ERROR_INVALID_PARAMETER) c.closeAfterFlush = true;  // a broken batch
        break;
    case IOCTL_ZELVSC_START_MONITOR:
        error = m_state.StartMonitor(request->input, c.peerPid);
        SyncRunOwners();
        break;
    case IOCTL_ZELVSC_START_MONITOR_READERS:
        error = m_state.StartMonitorReaders(request->input, c.peerPid);
        SyncRunOwners();
        break;
    case IOCTL_ZELVSC_STOP_MONITOR:
        error = m_state.StopMonitor(request->input, c.peerPid);
        SyncRunOwners();
        break;
    case IOCTL_ZELVSC_MATCH_COMMANDS: error = m_state.MatchCommands(request->input, c.peerPid); break;
    case IOCTL_ZELVSC_QUERY_MONITOR_HOLDER:
        error = m_state.QueryMonitorHolder(request->input, request->outCapacity, output, ProcessName);
        break;
    case IOCTL_ZELVSC_QUERY_VERSION: error = m_state.QueryVersion(request->input, request->outCapacity, output); break;
    default:
        ZLOG("unknown control code 0x%08X: ending the connection", request->ioControlCode);
        c.closeAfterFlush = true;
        Send(c, devio::EncodeReply(devio::kOpIoctl, ERROR_INVALID_FUNCTION));
        return;
    }
    ZLOG("control code 0x%08X: error %u, %zu bytes out", request->ioControlCode, error, output.size());
    // The rings hold the new records before the caller hears of them.
    FillRings();
    Send(c, devio::EncodeReply(devio::kOpIoctl, error, output));
}

std::vector<std::uint8_t> Server::CardMessage(std::uint8_t op, std::uint32_t reader, std::uint32_t status,
                                              std::span<const std::uint8_t> payload) const {
    return card::EncodeMessage(op, reader, status, payload);
}

std::vector<std::uint8_t> Server::CardEventMessage(std::uint32_t reader) const {
    const CardState* state = m_state.Card(reader);
    card::CardEvent event{state && state->present ? 1u : 0u, state ? state->generation : 0u};
    return CardMessage(card::kOpEvent, reader, state ? card::kCardOk : card::kCardNoReader, card::PayloadBytes(event));
}

void Server::PushCardEvent(std::uint32_t reader) {
    RelayCardChanged(reader);
    for (auto& [fd, c] : m_connections)
        if (c->kind == Kind::CardEvent && static_cast<CardConnection&>(*c).reader == reader && !c->dead)
            Send(*c, CardEventMessage(reader));
}

void Server::HandleCard(CardConnection& c, std::span<const std::uint8_t> message) {
    using namespace zelvsc::card;
    if (message.size() < sizeof(CardHeader)) {
        MarkDead(c);
        return;
    }
    const std::optional<CardHeader> decoded = DecodeHeader(message);
    if (!decoded || c.kind == Kind::CardEvent) {
        ZLOG_BYTES("malformed card message", message.data(), message.size());
        MarkDead(c);
        return;
    }
    const CardHeader& header = *decoded;
    std::span<const std::uint8_t> payload = message.subspan(sizeof header);
    ZLOG_BYTES("card request", message.data(), message.size());

    if (header.op == kOpHelloCmd || header.op == kOpHelloEvent) {
        if (c.kind != Kind::CardNew) {
            MarkDead(c);  // a connection says hello once
            return;
        }
        if (!m_state.HasReader(header.reader)) {
            Send(c, CardMessage(header.op, header.reader, kCardNoReader));
            return;
        }
        c.reader = header.reader;
        if (header.op == kOpHelloCmd) {
            c.kind = Kind::CardCmd;
            Send(c, CardMessage(kOpHelloCmd, c.reader, kCardOk));
        } else {
            c.kind = Kind::CardEvent;
            Send(c, CardEventMessage(c.reader));
        }
        return;
    }
    // Op 5, the transmit without bounds, is no longer served: the plugin
    // sends every transmit bounded.
    if (header.op < kOpPowerUp || header.op > kOpRingOpen || header.op == kOpEvent || header.op == kOpTransmitRetired) {
        MarkDead(c);
        return;
    }
    if (c.kind == Kind::CardNew || !m_state.HasReader(c.reader)) {
        Send(c, CardMessage(header.op, c.kind == Kind::CardNew ? header.reader : c.reader, kCardNoReader));
        return;
    }
    const std::uint32_t reader = c.reader;
    const CardState& cardState = *m_state.Card(reader);
    if (header.op == kOpTransmitBounded) {
        // What the ring answered comes first; the ring of the connection
        // that transmits is the one that serves the reader from now on.
        TakeBackRing(reader);
        HoldRing(c);
    }
    if (cardState.present && RelayTransmit(c, header.op, reader, payload)) return;
    switch (header.op) {
    case kOpRingOpen: OpenRing(c); return;
    case kOpPowerUp:
        if (cardState.present) Send(c, CardMessage(kOpPowerUp, reader, kCardOk, cardState.atr));
        else Send(c, CardMessage(kOpPowerUp, reader, kCardNoCard));
        return;
    case kOpPowerDown: Send(c, CardMessage(kOpPowerDown, reader, cardState.present ? kCardOk : kCardNoCard)); return;
    case kOpTransmitBounded: {
        m_spinUntil = Clock::now() + kCardSpin;
        if (payload.size() <= sizeof(TransmitBounds)) {
            Send(c, CardMessage(kOpTransmitBounded, reader, kCardBadRequest));
            return;
        }
        const TransmitBounds bounds = *ReadPayload<TransmitBounds>(payload);
        std::span<const std::uint8_t> apdu = payload.subspan(sizeof bounds);
        const std::uint64_t nowNs = MonotonicNowNs();
        if (!cardState.present) {
            Send(c, CardMessage(kOpTransmitBounded, reader, kCardNoCard));
        } else if (nowNs + kServeMarginNs >= bounds.deadlineNs) {
            // The requester has given up, or will before this answer
            // reaches it: nothing is performed for it.
            ZLOG("reader %u: a transmit came after its requester's deadline", reader);
            Send(c, CardMessage(kOpTransmitBounded, reader, kCardExpired));
        } else if (m_state.NextResponseSize(reader, apdu) > bounds.capacity) {
            Send(c, CardMessage(kOpTransmitBounded, reader, kCardTooLong));
        } else if (m_state.WouldPerform(reader, apdu) && !m_state.CanQueueReport(reader)) {
            // Until the reports are read, the record waits.
            Send(c, CardMessage(kOpTransmitBounded, reader, kCardBusy));
        } else {
            std::vector<std::uint8_t> response = m_state.Transmit(reader, apdu);
            Send(c, CardMessage(kOpTransmitBounded, reader, kCardOk, response));
        }
        return;
    }
    case kOpPresence: {
        CardEvent event{cardState.present ? 1u : 0u, cardState.generation};
        Send(c, CardMessage(kOpPresence, reader, kCardOk, PayloadBytes(event)));
        return;
    }
    case kOpControl: {
        if (payload.size() < 4) {
            Send(c, CardMessage(kOpControl, reader, kCardBadRequest));
            return;
        }
        std::uint32_t code;
        std::memcpy(&code, payload.data(), sizeof code);
        if (code == kCtlEject || code == kCtlEjectPcscLite) {
            const bool ejected = m_state.Eject(reader);
            Send(c, CardMessage(kOpControl, reader, ejected ? kCardOk : kCardNoCard));
        } else if (code == kCtlFeatureRequest || code == kCtlFeatureRequestPcscLite) {
            Send(c, CardMessage(kOpControl, reader, kCardOk));  // no features
        } else {
            Send(c, CardMessage(kOpControl, reader, kCardNotSupported));
        }
        return;
    }
    }
}

}  // namespace zelvsc::daemon
