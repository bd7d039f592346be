#pragma once
// The daemon's event loop: one thread, epoll over the two listening
// sockets, a signalfd and every connection. Requests on one connection are
// served in order; a read that has to wait parks its connection (nothing more
// is read from it) until a report is due.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "zelvscd/card_ring.h"
#include "driver_state.h"
#include "options.h"
#include "platform/devio_server.h"
#include "platform/unique_fd.h"

namespace zelvsc::daemon {

class Server {
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the sockets and the pid file, serves until SIGTERM or SIGINT,
    // then removes what it created. Gives the process exit code. The first
    // of those signals begins a drain (server_drain.cpp): no new connection
    // or work is taken, the card side and every relay end (what the plugins
    // answered from their rings is reported first), every monitoring run
    // stops, and the daemon goes on serving the control connections until
    // their processes have read every report left, none is open, or
    // kDrainLimit has passed. A second signal ends it at once.
    int Run();

private:
    enum class Kind { Listener, Signals, Control, CardNew, CardCmd, CardEvent, OwnerWatch, RingTimer };
    // What the loop keeps of every descriptor it waits on: the descriptor
    // (closed when the connection goes), what waits to be sent, and whether
    // more may be taken from it. One type per kind below adds what that kind
    // carries; signals and owner watches need nothing more.
    struct Connection {
        Connection(int descriptor, Kind what) : fd(descriptor), kind(what) {}
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        virtual ~Connection() { UniqueFd(fd).Reset(); }
        int fd;
        Kind kind;
        std::uint32_t mask = 0;
        std::deque<std::vector<std::uint8_t>> out;
        // A read waits for a report, or a transmit for its relayed answer:
        // nothing more is taken from the connection meanwhile.
        bool readPending = false;
        bool closeAfterFlush = false;
        bool dead = false;
        pid_t peerPid = 0;  // the connecting process (SO_PEERCRED), 0 when unknown
    };
    struct ListenerConnection : Connection {
        ListenerConnection(int descriptor, bool controlSocket)
            : Connection(descriptor, Kind::Listener), control(controlSocket) {}
        bool control;  // the control device's socket, else the card side's
    };
    // A handle of the control device.
    struct ControlConnection : Connection {
        explicit ControlConnection(int descriptor) : Connection(descriptor, Kind::Control) {}
        std::uint32_t readCapacity = 0;
        std::uint32_t readMaxMessages = 0;
        // The reports of the last read reply, and the run they belong to: a
        // give-back may return only a tail of them.
        std::vector<std::vector<std::uint8_t>> lastBatch;
        std::uint64_t lastBatchRun = 0;
        std::uint64_t readRun = 0;  // the monitoring run in which it last asked for a read
    };
    // A connection of the card side: new until its hello makes it a request
    // (CardCmd) or an event (CardEvent) connection of one reader.
    struct CardConnection : Connection {
        explicit CardConnection(int descriptor) : Connection(descriptor, Kind::CardNew) {}
        std::uint32_t reader = 0;
        std::unique_ptr<CardRing> ring;  // request connections that asked for one
        int ringTimer = -1;              // the ring's timer connection
    };
    // The timerfd a plugin arms after taking from its ring.
    struct RingTimerConnection : Connection {
        RingTimerConnection(int descriptor, int card) : Connection(descriptor, Kind::RingTimer), ringOwner(card) {}
        int ringOwner;  // the card connection whose ring it belongs to
    };
    static ControlConnection* AsControl(Connection& c) {
        return c.kind == Kind::Control ? static_cast<ControlConnection*>(&c) : nullptr;
    }
    static CardConnection* AsCard(Connection& c) {
        return c.kind == Kind::CardNew || c.kind == Kind::CardCmd || c.kind == Kind::CardEvent
                   ? static_cast<CardConnection*>(&c)
                   : nullptr;
    }

    // The process that started a running monitoring run. The run belongs to
    // that process's control connections: it is abandoned when the last of
    // them closes and that last one read reports during the run, or once the
    // process itself has ended (watched through a pidfd) and none is left. A
    // process that closes the handle it started the run on before its
    // reader's handle is open therefore keeps its run, and so do the records
    // it queues for its next run after its reader has gone.
    struct RunOwner {
        pid_t pid = 0;
        bool ended = false;
        int watchFd = -1;  // pidfd of the process, in the epoll set
    };

    bool Open();
    void Close();
    void Add(std::unique_ptr<Connection> connection);
    void UpdateMask(Connection& c);
    // False when the peer has gone (the message is lost with it).
    bool Send(Connection& c, std::vector<std::uint8_t> message);
    void Flush(Connection& c);
    // A dead connection is closed by Reap, after the current event, so that
    // nothing in flight refers to a closed one.
    void MarkDead(Connection& c);
    // The control connection of the descriptor, if that is one.
    ControlConnection* ControlOf(int fd) {
        auto it = m_connections.find(fd);
        return it == m_connections.end() ? nullptr : AsControl(*it->second);
    }
    void Reap();

    void OnEvent(Connection& c, std::uint32_t events);
    void Accept(ListenerConnection& listener);
    // Out of descriptors: takes one waiting peer off the listener's queue and
    // closes it. False when none was waiting or none could be taken.
    bool RefuseWaiting(ListenerConnection& listener);
    void PauseListeners(bool pause);
    void ResumeListeners();
    void OnSignals();
    void BeginDrain();
    // Whether nothing is left that an open control connection could read.
    bool Drained() const;
    std::size_t UnreadReports() const;
    // The requests that start something (a card, records, a run, a relay),
    // refused while the daemon drains.
    static bool IsNewWork(std::uint32_t ioControlCode);
    // Takes one message (epoll reports the connection again while more wait,
    // so that every connection gets its turn). False when nothing was taken.
    bool ReceiveOne(Connection& c);

    void HandleControl(ControlConnection& c, std::span<const std::uint8_t> message);
    // Watches the owners of the running runs, and no other process.
    void SyncRunOwners();
    // Abandons the run when its owner has no control connection left and the
    // rule above says it has gone; readerClosed: the connection that closed
    // last read reports in this run.
    void CheckRunOwner(std::uint64_t run, bool readerClosed);
    // The refused peer is logged once, and then not again for a while.
    void LogRefusedPeer(uid_t uid, pid_t pid);
    void HandleCard(CardConnection& c, std::span<const std::uint8_t> message);
    void DeliverReports();
    void TakeBack(ControlConnection& c, std::span<const std::uint8_t> input);
    void PushCardEvent(std::uint32_t reader);
    std::vector<std::uint8_t> CardMessage(std::uint8_t op, std::uint32_t reader, std::uint32_t status,
                                          std::span<const std::uint8_t> payload = {}) const;
    std::vector<std::uint8_t> CardEventMessage(std::uint32_t reader) const;

    // Record rings (server_ring.cpp). Each reader's ring is the one of the
    // request connection that last transmitted (or opened a ring) on it; it
    // holds the reader's next records while monitoring runs, the card is in
    // and the reader is not relayed. Whatever changes the reader's card, its
    // queue other than at the end, or monitoring takes the rings back first.
    void OpenRing(CardConnection& c);
    // The plugin's timer after a take: its ring's takes are reported.
    void OnRingTimer(RingTimerConnection& timer);
    // The connection whose ring serves the reader, if any.
    CardConnection* RingHolder(std::uint32_t reader);
    // Makes the reader's ring the one of c, when c has one.
    void HoldRing(CardConnection& c);
    // What one reader's ring gave since it was last looked at.
    struct RingTakes {
        std::uint32_t reader = 0;
        std::vector<std::vector<std::uint8_t>> commands;
        std::vector<std::uint64_t> times;
    };
    // Collects every ring (takeBack: closes each first, so that all are
    // closed before any is reported); what they gave is reported in the
    // order the plugins gave it, across readers.
    // readerMask: the readers whose rings are taken back (the others are
    // collected only).
    void GatherRings(bool takeBack, std::uint32_t readerMask = ~0u);
    void CollectRings() { GatherRings(false); }
    void TakeBackRing(std::uint32_t reader);
    void TakeBackRings() { GatherRings(true); }
    void FillRings();
    // The records plugins answered from rings: used up and reported, each
    // with its command, in the order of the times of the takes; each ring's
    // own order is kept whatever times its plugin wrote.
    void ReportTaken(std::vector<RingTakes>& takes);
    // A ring the plugin broke is dropped; its records stay queued.
    void DropRing(CardConnection& c);

    // Relay (relay.cpp). RelayControl serves the relay requests and the reads
    // of a relaying connection: false when the request is none of those.
    // RelayTransmit takes a host's transmit for a relayed reader and parks the
    // card connection until the answer: false when the reader is not relayed.
    bool RelayControl(ControlConnection& c, const devio::Request& request);
    DWORD StartRelay(ControlConnection& c, std::span<const std::uint8_t> input);
    DWORD RelayResponse(ControlConnection& c, std::span<const std::uint8_t> input);
    bool AnswerHost(const RelayedReader::Pending& pending, std::uint32_t reader, std::uint32_t status,
                    std::span<const std::uint8_t> response);
    bool RelayTransmit(CardConnection& c, std::uint8_t op, std::uint32_t reader, std::span<const std::uint8_t> payload);
    // A host's warm reset of a relayed reader: parked as a transmit is, until
    // the relaying client answers with the card's ATR after its reset.
    bool RelayReset(CardConnection& c, std::uint32_t reader, RelayedReader& relayed);
    void RelayDeliver(ControlConnection& owner);
    void EndRelay(std::uint32_t reader, bool eject);
    void RelayClosed(Connection& c);
    void RelayCardChanged(std::uint32_t reader);
    // The relay of a reader, if it is relayed.
    RelayedReader* RelayOf(std::uint32_t reader);
    // The readers the control connection relays.
    std::vector<std::uint32_t> RelayedBy(int ownerFd);
    // A command of one of the owner's readers whose report it has not read.
    RelayedReader::Pending* Undelivered(int ownerFd);

    Options m_options;
    uid_t m_ownUid;
    DriverState m_state;
    UniqueFd m_dirFd;  // the device folder, locked while this daemon serves it
    UniqueFd m_epoll;
    UniqueFd m_spareFd;
    int m_signalFd = -1;
    using Clock = std::chrono::steady_clock;
    // After a transmit the loop polls without sleeping for this long: the
    // next APDU of a client usually comes within it, and an idle daemon would
    // otherwise pay a full wake-up for it. The loop sleeps again once the
    // window has passed without another, so an idle daemon uses no CPU.
    static constexpr std::chrono::microseconds kCardSpin{300};
    // A bounded transmit is performed (or a relayed answer given) only while
    // at least this much of its requester's wait is left, so that the answer
    // reaches it in time even when the daemon is slow to send it.
    static constexpr std::uint64_t kServeMarginNs = 250'000'000;
    // How long a relayed reset may take: the plugin waits 3 s for a reply.
    static constexpr std::uint64_t kResetWaitNs = 2'750'000'000;
    bool m_running = true;
    // How long a drain may keep the daemon: a service manager's stop waits
    // for it, and a client that reads nothing does not hold it up longer.
    static constexpr std::chrono::milliseconds kDrainLimit{3000};
    bool m_draining = false;
    Clock::time_point m_drainUntil{};
    // The end of the current busy-poll window; the epoch when none is open.
    Clock::time_point m_spinUntil{};
    // While a card request is served, reports it queues wait until its answer
    // has been sent.
    bool m_holdReports = false;
    bool m_reportsDue = false;
    std::unordered_map<std::uint64_t, RunOwner> m_owners;  // by run
    std::unordered_map<uid_t, Clock::time_point> m_refusedLogged;
    std::string m_controlPath, m_cardPath, m_pidPath;
    std::unordered_map<int, std::unique_ptr<Connection>> m_connections;
    std::deque<int> m_pendingReads;
    std::vector<int> m_dead;
    std::vector<std::uint8_t> m_buffer;
    // Set when descriptors ran out, until a connection is accepted again; the
    // connections refused meanwhile. One log line marks each end of a burst.
    bool m_outOfDescriptors = false;
    std::uint64_t m_refused = 0;
    bool m_listenersPaused = false;
    Clock::time_point m_resumeAt{};
};

}  // namespace zelvsc::daemon
