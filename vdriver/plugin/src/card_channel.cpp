#include "plugin/card_channel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <span>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "vdriver/card_frame.h"

namespace zelvsc::plugin {

using namespace zelvsc::card;

CardChannel::~CardChannel() { Close(); }

bool CardChannel::Open(const std::string& path, std::uint32_t reader, CardOp hello) {
    Close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return false;
    }
    m_nFd = fd;
    if (!Send(hello, reader, nullptr, 0)) {
        Close();
        return false;
    }
    return true;
}

void CardChannel::Close() {
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
}

bool CardChannel::Send(CardOp op, std::uint32_t reader, const std::uint8_t* first, std::size_t firstSize,
                       const std::uint8_t* second, std::size_t secondSize) {
    if (m_nFd < 0) return false;
    if (firstSize + secondSize > kMaxPayload) return false;
    CardHeader header = MakeHeader(op, reader, 0, static_cast<std::uint32_t>(firstSize + secondSize));

    iovec parts[3];
    int count = 0;
    parts[count++] = {&header, sizeof(header)};
    if (firstSize) parts[count++] = {const_cast<std::uint8_t*>(first), firstSize};
    if (secondSize) parts[count++] = {const_cast<std::uint8_t*>(second), secondSize};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    const std::size_t total = sizeof(header) + firstSize + secondSize;
    for (;;) {
        // MSG_NOSIGNAL: a daemon that went away must not kill pcscd with SIGPIPE.
        ssize_t sent = ::sendmsg(m_nFd, &msg, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        return sent == static_cast<ssize_t>(total);
    }
}

ReceiveResult CardChannel::Receive(CardMessage& message, int timeoutMs, int spinMicros) {
    if (m_nFd < 0) return ReceiveResult::Closed;
    pollfd pfd{m_nFd, POLLIN, 0};
    int ready = 0;
    if (spinMicros > 0) {
        // The daemon answers within microseconds: waiting on the CPU for a
        // moment saves the wake-up of a thread that went to sleep.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
        do {
            ready = ::poll(&pfd, 1, 0);
        } while (ready == 0 && std::chrono::steady_clock::now() < until);
    }
    while (ready == 0 || (ready < 0 && errno == EINTR)) {
        ready = ::poll(&pfd, 1, timeoutMs);
        if (ready == 0) return ReceiveResult::Timeout;
    }
    if (ready < 0) return ReceiveResult::Closed;

    if (m_buffer.size() < sizeof(CardHeader) + kMaxPayload) m_buffer.resize(sizeof(CardHeader) + kMaxPayload);
    message.fds.clear();
    iovec part{m_buffer.data(), m_buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(m_nFd, &msg, MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got >= 0) {
        // Whatever descriptor came along is owned here, so none leaks.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                message.fds.emplace_back(fd);
            }
        }
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReceiveResult::Timeout;
    if (got <= 0) return ReceiveResult::Closed;
    if (static_cast<std::size_t>(got) > m_buffer.size() || static_cast<std::size_t>(got) < sizeof(CardHeader))
        return ReceiveResult::Malformed;

    const std::optional<CardHeader> header =
        DecodeHeader(std::span<const std::uint8_t>(m_buffer.data(), static_cast<std::size_t>(got)));
    if (!header) return ReceiveResult::Malformed;
    message.header = *header;
    message.payload.assign(m_buffer.begin() + sizeof(CardHeader), m_buffer.begin() + got);
    return ReceiveResult::Ok;
}

}  // namespace zelvsc::plugin
