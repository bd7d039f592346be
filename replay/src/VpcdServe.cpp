#include "VpcdServe.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ReplayOutput.h"
#include "ReplayReport.h"
#include "VpcdAddress.h"
#include "VpcdLink.h"
#include "platform/utf.h"
#include "util/CUtil.h"
#include "vdriver/card_engine.h"

namespace zelvsc::replay {

namespace {

using VpcdClock = std::chrono::steady_clock;

// The back-off between attempts to reach vpcd: from the first to the most.
constexpr std::chrono::milliseconds kVpcdFirstRetry{50};
constexpr std::chrono::milliseconds kVpcdMostRetry{1000};
// How long one attempt to connect may take.
constexpr std::chrono::milliseconds kVpcdConnectLimit{500};
// A peer that leaves a message half sent, or reads none of our answers, for
// this long is broken: the connection goes and a new one is made.
constexpr std::chrono::milliseconds kVpcdStallLimit{2000};
// How long the last answers may take to leave at the end of the run.
constexpr std::chrono::milliseconds kVpcdFlushLimit{1000};
// Answers not yet taken by the peer beyond this stop the reading of its
// commands until it takes them.
constexpr std::size_t kVpcdOutBound = 256 * 1024;
// The longest a wait for vpcd lasts before the run looks at the time and
// at signals again.
constexpr std::chrono::milliseconds kVpcdWaitTurn{50};
// How often the progress lines go out while commands come fast.
constexpr std::chrono::milliseconds kVpcdFlushEvery{20};

const std::uint8_t kVpcdNoRecord[2] = {0x6F, 0x00};

// One run against vpcd: the connection, the card engine and the report.
class CVpcdRun {
public:
    CVpcdRun(const Options& options, RunResult& run, engine::RecordQueue queue, const std::vector<std::uint8_t>& atr,
             std::size_t handedOver)
        : m_options(options),
          m_run(run),
          m_queue(std::move(queue)),
          m_atr(atr),
          m_handedOver(handedOver),
          m_progress(handedOver),
          m_where(VpcdAddressText(options.vpcdHost, options.vpcdPort)) {
        if (options.match) m_rule.unmatched = options.unmatched;
    }

    // Plays until every record was consumed, the time is up or a signal
    // comes; gives the signal's number, 0 for none.
    int Play(const VpcdAddresses& addresses, const volatile std::sig_atomic_t& signalNumber) {
        m_begin = VpcdClock::now();
        m_previous = m_begin;
        m_run.ending = "all consumed";
        int signal = 0;
        while (m_consumed < m_handedOver) {
            if (signalNumber) {
                signal = signalNumber;
                m_run.ending = "signal";
                break;
            }
            const auto now = VpcdClock::now();
            if (m_options.timeoutS > 0 && now - m_begin >= std::chrono::duration<double>(m_options.timeoutS)) {
                m_run.ending = "timeout";
                break;
            }
            if (!m_fd) {
                Connect(addresses);
                continue;
            }
            Serve();
            if (now - m_flushed >= kVpcdFlushEvery) {
                m_progress.Flush();
                m_flushed = now;
            }
        }
        FlushAnswers();
        m_fd.Reset();
        m_run.seconds = std::chrono::duration<double>(VpcdClock::now() - m_begin).count();
        m_progress.End();
        return signal;
    }

private:
    std::chrono::milliseconds Remaining() const {
        if (m_options.timeoutS <= 0) return std::chrono::milliseconds::max();
        const auto end = m_begin + std::chrono::duration_cast<VpcdClock::duration>(
                                       std::chrono::duration<double>(m_options.timeoutS));
        return std::max(std::chrono::milliseconds(1),
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - VpcdClock::now()));
    }

    void Connect(const VpcdAddresses& addresses) {
        const auto now = VpcdClock::now();
        if (now < m_nextAttempt) {
            std::this_thread::sleep_for(std::min<VpcdClock::duration>(m_nextAttempt - now, kVpcdFirstRetry));
            return;
        }
        std::string error;
        m_fd = ConnectVpcd(addresses, std::min(kVpcdConnectLimit, Remaining()), &error);
        if (!m_fd) {
            if (!m_reported) {
                std::fprintf(stderr,
                             "zelvsc-replay: vpcd at %s does not answer (%s); trying again until the run ends\n",
                             m_where.c_str(), error.c_str());
                std::fflush(stderr);
                m_reported = true;
            }
            m_nextAttempt = VpcdClock::now() + m_retry;
            m_retry = std::min(m_retry * 2, kVpcdMostRetry);
            return;
        }
        ++m_connections;
        std::fprintf(stderr, "zelvsc-replay: connected to vpcd at %s%s\n", m_where.c_str(),
                     m_connections > 1 ? " again" : "");
        std::fflush(stderr);
        // Blocking from now on, each read bounded by kVpcdWaitTurn; sends
        // never block (MSG_DONTWAIT).
        const int flags = ::fcntl(m_fd.Get(), F_GETFL);
        ::fcntl(m_fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
        const timeval turn{0, static_cast<suseconds_t>(kVpcdWaitTurn.count() * 1000)};
        ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &turn, sizeof turn);
        m_reported = false;
        m_framer.Clear();
        m_out.clear();
        m_lastRead = m_lastWrite = VpcdClock::now();
    }

    // The connection goes; the next one is tried after the back-off.
    void Drop(const std::string& why) {
        std::fprintf(stderr, "zelvsc-replay: vpcd at %s: %s; connecting again\n", m_where.c_str(), why.c_str());
        std::fflush(stderr);
        m_fd.Reset();
        m_framer.Clear();
        m_out.clear();
        m_nextAttempt = VpcdClock::now() + m_retry;
        m_retry = std::min(m_retry * 2, kVpcdMostRetry);
    }

    // One turn: what the peer sent is answered, the answers go out.
    void Serve() {
        Answer();
        if (!m_fd || m_consumed >= m_handedOver) {
            Send();
            return;
        }
        // With every answer out, a read waits for the next message by
        // itself (the socket's receive timeout bounds it, a signal ends it):
        // one system call a wake-up. With answers waiting, poll waits for
        // either way.
        bool readable = true;
        if (!m_out.empty()) {
            pollfd p{m_fd.Get(), POLLOUT, 0};
            if (m_out.size() < kVpcdOutBound) p.events |= POLLIN;
            if (::poll(&p, 1, static_cast<int>(kVpcdWaitTurn.count())) < 0) return;  // a signal
            readable = p.revents & (POLLIN | POLLHUP | POLLERR);
        }
        const auto now = VpcdClock::now();
        if (readable) {
            std::uint8_t buffer[64 * 1024];
            const ssize_t got = ::recv(m_fd.Get(), buffer, sizeof buffer, m_out.empty() ? 0 : MSG_DONTWAIT);
            const int readError = errno;
            if (got == 0) return Drop("the connection was closed");
            if (got < 0 && readError != EAGAIN && readError != EWOULDBLOCK && readError != EINTR)
                return Drop(std::string("the connection failed (") + std::strerror(readError) + ")");
            if (got > 0) {
                // A peer that talks: the back-off starts over.
                m_retry = kVpcdFirstRetry;
                m_framer.Feed({buffer, static_cast<std::size_t>(got)});
                m_lastRead = VpcdClock::now();
            }
            Answer();
        }
        if (!m_fd) return;
        Send();
        if (!m_fd) return;
        if (m_framer.Partial() && now - m_lastRead > kVpcdStallLimit)
            return Drop("a message was left unfinished for " + std::to_string(kVpcdStallLimit.count() / 1000) + " s");
        if (!m_out.empty() && now - m_lastWrite > kVpcdStallLimit)
            return Drop("our answers were not read for " + std::to_string(kVpcdStallLimit.count() / 1000) + " s");
    }

    // Every whole message in is answered, while the run goes on and the
    // answers not yet sent stay within their bound.
    void Answer() {
        while (m_fd && m_consumed < m_handedOver && m_out.size() < kVpcdOutBound) {
            const std::optional<std::span<const std::uint8_t>> message = m_framer.Next();
            if (!message) return;
            if (message->empty()) continue;  // carries nothing
            if (message->size() == 1) {
                // Power and reset need no answer: a recorded reset is not
                // handed over, and the card's ATR stays the same.
                if ((*message)[0] == kVpcdAtr) {
                    AppendVpcdFrame(m_atr, m_out);
                    Send();
                }
                continue;
            }
            Command(std::vector<std::uint8_t>(message->begin(), message->end()));
        }
    }

    // Answers a command APDU (a copy: a send that fails clears what the
    // framer holds). The record stays consumed when its answer is lost with
    // the connection: the count is of the answers given.
    void Command(std::vector<std::uint8_t> command) {
        if (!engine::Performs(m_queue, m_rule)) {
            AppendVpcdFrame(kVpcdNoRecord, m_out);
            Send();
            return;
        }
        engine::CardAnswer answer = engine::Answer(m_queue, m_rule, command);
        AppendVpcdFrame(answer.response, m_out);
        Send();  // the answer leaves before its bookkeeping
        const auto when = VpcdClock::now();
        const std::string time = UtcText(std::chrono::system_clock::now());
        if (!answer.cmdId) {
            m_run.unexpected.push_back({std::move(command), time});
            m_progress.Unexpected(m_run.unexpected.back().command);
            return;
        }
        // The engine's cmdId is the record's place in the report.
        RecordResult& r = m_run.records[*answer.cmdId];
        r.state = RecordState::Consumed;
        r.command = std::move(command);
        r.time = time;
        r.seconds = std::chrono::duration<double>(when - m_previous).count();
        m_previous = when;
        m_progress.Consumed(++m_consumed, r);
    }

    // vpcd may send a message's length and its bytes apart, the bytes held
    // back (Nagle) until the length is acknowledged: the length is to be
    // acknowledged as soon as it is read, not after the delayed-ACK timer.
    // Sending right after a read puts Linux in delayed-ACK mode; asked for
    // after every send, quick mode holds until the next read.
    void QuickAck() {
        const int on = 1;
        ::setsockopt(m_fd.Get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }

    void Send() {
        while (m_fd && !m_out.empty()) {
            const ssize_t sent = ::send(m_fd.Get(), m_out.data(), m_out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                if (errno == EINTR) continue;
                return Drop(std::string("the connection failed (") + std::strerror(errno) + ")");
            }
            m_out.erase(m_out.begin(), m_out.begin() + sent);
            m_lastWrite = VpcdClock::now();
            QuickAck();
        }
    }

    // The answers still waiting get a bounded time to leave.
    void FlushAnswers() {
        const auto end = VpcdClock::now() + kVpcdFlushLimit;
        while (m_fd && !m_out.empty() && VpcdClock::now() < end) {
            Send();
            if (!m_fd || m_out.empty()) break;
            pollfd p{m_fd.Get(), POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
    }

    const Options& m_options;
    RunResult& m_run;
    engine::RecordQueue m_queue;
    engine::AnswerRule m_rule;
    const std::vector<std::uint8_t>& m_atr;
    std::size_t m_handedOver;
    std::size_t m_consumed = 0;
    CProgress m_progress;
    std::string m_where;
    UniqueFd m_fd;
    VpcdFramer m_framer;
    std::vector<std::uint8_t> m_out;
    VpcdClock::time_point m_begin{};
    VpcdClock::time_point m_previous{};
    VpcdClock::time_point m_flushed{};
    VpcdClock::time_point m_nextAttempt{};
    VpcdClock::time_point m_lastRead{};
    VpcdClock::time_point m_lastWrite{};
    std::chrono::milliseconds m_retry = kVpcdFirstRetry;
    bool m_reported = false;  // the outage was told
    unsigned m_connections = 0;
};

}  // namespace

int ServeVpcd(const Options& options, const CommandList& commands, const std::vector<bool>& resets,
              std::vector<CommandPattern> patterns, const std::vector<std::uint8_t>& atr,
              const volatile std::sig_atomic_t& signalNumber) {
    CUtil util;
    RunResult run;
    run.trace = options.trace;
    run.reader = "vpcd at " + VpcdAddressText(options.vpcdHost, options.vpcdPort);
    run.atr = util.FormatHex(atr);
    run.match = options.match;
    engine::RecordQueue queue;
    std::size_t nextPattern = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const CommandRecord& record = *commands[i];
        RecordResult r;
        r.cmdId = record.cmdId;
        r.description = Utf16ToUtf8Lenient(record.description);
        r.state = resets[i]             ? RecordState::Reset
                  : record.data.empty() ? RecordState::NotHandedOver
                                        : RecordState::NotConsumed;
        if (!record.data.empty()) {
            // A response the length of vpcd's messages cannot carry could
            // never reach its host.
            if (record.data.size() > kVpcdMaxMessage)
                return Fail(options.trace + ": record " + ItemNumber(record.cmdId) + " holds " +
                            std::to_string(record.data.size()) + " bytes, more than vpcd carries (65535)");
            engine::QueuedRecord queued;
            queued.cmdId = static_cast<std::uint32_t>(run.records.size());
            queued.data = record.data;
            if (options.match && nextPattern < patterns.size())
                queued.pattern = std::make_shared<const CommandPattern>(std::move(patterns[nextPattern++]));
            queue.push_back(std::move(queued));
        }
        run.records.push_back(std::move(r));
    }
    if (atr.size() > kVpcdMaxMessage) return Fail("the ATR is longer than vpcd carries");
    std::string error;
    const std::optional<VpcdAddresses> addresses = ResolveVpcd(options.vpcdHost, options.vpcdPort, &error);
    if (!addresses) return Fail("vpcd's host " + options.vpcdHost + " cannot be found (" + error + ")");

    const std::size_t handedOver = queue.size();
    std::fprintf(stderr, "zelvsc-replay: monitoring %s: %zu records handed over\n", run.reader.c_str(), handedOver);
    std::fflush(stderr);
    CVpcdRun play(options, run, std::move(queue), atr, handedOver);
    const int signal = play.Play(*addresses, signalNumber);
    return EndRun(run, options, signal);
}

}  // namespace zelvsc::replay
