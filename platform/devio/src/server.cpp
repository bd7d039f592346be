/*
 * Holds the server's half of the device socket, together with the connect and message-list
 * functions that the client shares. DeviceServer runs one thread that polls a wake descriptor, the
 * listening socket and the connected clients. Each packet received is checked and decoded, passed
 * to the handler, and its reply is encoded and sent before the next client is looked at. Start
 * sets up the state that thread reads, and Stop wakes and joins it before closing anything. Other
 * functions read a peer's credentials and decide whether they suffice for admission.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/devio_server.h"
#include "platform/unique_fd.h"

namespace zelvsc::devio {
namespace {

// Fails with ENAMETOOLONG for an empty path too. The terminating null must fit: Linux has 108
// bytes in sun_path, so 107 characters are the most.
bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// The results are not checked; Linux may grant less than asked, up to its system limit.
void SizeSocketBuffers(int fd) {
    int size = kSocketBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Gives a blocking, connected descriptor that the caller owns, or -1.
int ConnectToSocket(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) return -1;
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return -1;
    SizeSocketBuffers(fd.Get());
    int rc;
    do {
        rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    return fd.Release();
}

// Gives a listening descriptor that the caller owns, or -1. The socket file stays behind when the
// descriptor is closed, so its owner has to unlink it.
int ListenOnSocket(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) return -1;
    // Non-blocking, so that accept cannot hang when a client is gone again between poll and
    // accept.
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return -1;
    const int fd = socket.Get();
    SizeSocketBuffers(fd);
    // The mode comes from the umask at bind, so that no later chmod acts on
    // whatever the path names by then.
    auto bind = [&] {
        // Leaves the socket file with mode 0666. The umask belongs to the whole process, so it is
        // put back right after the bind.
        const mode_t before = ::umask(0111);
        const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int saved = errno;
        ::umask(before);
        errno = saved;
        return rc;
    };
    if (bind() < 0) {
        if (errno != EADDRINUSE) return -1;
        // Someone left a socket file: replace it only when nobody answers on it.
        if (UniqueFd(ConnectToSocket(path))) {
            // Set again because the connection attempt came in between and callers read errno.
            errno = EADDRINUSE;
            return -1;
        }
        ::unlink(path.c_str());
        if (bind() < 0) return -1;
    }
    if (::listen(fd, SOMAXCONN) < 0) return -1;
    return socket.Release();
}

// Gives the peer's ids as the kernel recorded them for the connection. If the group list cannot be
// read, the result still holds pid, uid and gid, and PeerIsAdmitted then goes by those.
std::optional<PeerCredentials> GetPeerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) < 0) return std::nullopt;
    PeerCredentials peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
#ifdef SO_PEERGROUPS
    std::vector<gid_t> groups(64);
    socklen_t bytes = groups.size() * sizeof(gid_t);
    int rc = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes);
    if (rc < 0 && errno == ERANGE) {
        // On ERANGE the kernel has put the needed size into bytes. For 100 groups of 4 bytes that
        // is 400, so the second try has 101 entries; the unused ones are cut off below.
        groups.resize(bytes / sizeof(gid_t) + 1);
        bytes = groups.size() * sizeof(gid_t);
        rc = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes);
    }
    if (rc == 0) {
        groups.resize(bytes / sizeof(gid_t));
        peer.groups = std::move(groups);
    }
#endif
    return peer;
}

// Admits root, the server's own user, and members of adminGroup by primary or supplementary group.
// Without an adminGroup the first two remain.
bool PeerIsAdmitted(const PeerCredentials& peer, uid_t ownUid, std::optional<gid_t> adminGroup) {
    if (peer.uid == 0 || peer.uid == ownUid) return true;
    if (!adminGroup) return false;
    return peer.gid == *adminGroup ||
           std::find(peer.groups.begin(), peer.groups.end(), *adminGroup) != peer.groups.end();
}

// Splits a run of length-prefixed messages, or gives nullopt if a length or the data after it is
// cut short. The bytes 03 00 00 00 61 62 63 00 00 00 00 give two messages, one of three bytes and
// an empty one. An empty payload gives none. Without count the number found is not checked.
std::optional<std::vector<std::vector<std::uint8_t>>> DecodeMessages(std::span<const std::uint8_t> payload,
                                                                     std::optional<std::size_t> count) {
    std::vector<std::vector<std::uint8_t>> messages;
    std::size_t offset = 0;
    while (offset < payload.size()) {
        if (payload.size() - offset < 4) return std::nullopt;
        std::uint32_t length;
        std::memcpy(&length, payload.data() + offset, 4);
        offset += 4;
        // offset is never past the end, so the subtraction cannot wrap, whereas a sum of offset
        // and a huge length could on a narrow size_t.
        if (payload.size() - offset < length) return std::nullopt;
        messages.emplace_back(payload.begin() + offset, payload.begin() + offset + length);
        offset += length;
    }
    if (count && messages.size() != *count) return std::nullopt;
    return messages;
}

// The inverse of DecodeMessages. The total is worked out first, so the output is allocated once.
std::vector<std::uint8_t> EncodeMessages(std::span<const std::vector<std::uint8_t>> messages) {
    std::size_t total = 0;
    for (const auto& m : messages) total += 4 + m.size();
    std::vector<std::uint8_t> out(total);
    std::size_t offset = 0;
    for (const auto& m : messages) {
        std::uint32_t length = static_cast<std::uint32_t>(m.size());
        std::memcpy(out.data() + offset, &length, 4);
        if (!m.empty()) std::memcpy(out.data() + offset + 4, m.data(), m.size());
        offset += 4 + m.size();
    }
    return out;
}

// Checks one packet and gives the request, or nullopt if it is malformed. The input is a view into
// message, not a copy, so the request must not outlive that buffer.
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> message) {
    RequestHeader header;
    if (message.size() < sizeof header) return std::nullopt;
    std::memcpy(&header, message.data(), sizeof header);
    if (header.magic != kMagic || header.version != kVersion) return std::nullopt;
    if (header.inLength > kMaxInput || header.inLength != message.size() - sizeof header) return std::nullopt;
    Request request;
    request.op = static_cast<Op>(header.op);
    request.input = message.subspan(sizeof header);
    request.outCapacity = header.outCapacity;
    switch (header.op) {
    case kOpIoctl: request.ioControlCode = header.code; return request;
    case kOpRead:
        if (header.inLength != 0 || header.code == 0 || header.code > kMaxReadBatch) return std::nullopt;
        request.maxMessages = header.code;
        return request;
    case kOpGiveBack:
        // Walks the messages to check their form; the decoded copy is dropped and the input stays
        // encoded.
        if (header.code != 0 || !DecodeMessages(request.input)) return std::nullopt;
        return request;
    default: return std::nullopt;
    }
}

std::vector<std::uint8_t> EncodeReply(Op op, DWORD error, std::span<const std::uint8_t> output) {
    // An error reply must carry no output: ReceiveReply treats one that does as broken framing.
    if (error != 0) output = {};
    ReplyHeader header{kMagic, kVersion, op, error, static_cast<std::uint32_t>(output.size()), 0};
    std::vector<std::uint8_t> message(sizeof header + output.size());
    std::memcpy(message.data(), &header, sizeof header);
    if (!output.empty()) std::memcpy(message.data() + sizeof header, output.data(), output.size());
    return message;
}

std::vector<std::uint8_t> EncodeReadReply(DWORD error, std::span<const std::vector<std::uint8_t>> messages) {
    if (error != 0) messages = {};
    std::vector<std::uint8_t> payload = EncodeMessages(messages);
    std::vector<std::uint8_t> message = EncodeReply(kOpRead, error, payload);
    // EncodeReply leaves count at 0, so the header is copied out, given the number of messages and
    // written back. Read compares that number with what it decodes.
    ReplyHeader header;
    std::memcpy(&header, message.data(), sizeof header);
    header.count = static_cast<std::uint32_t>(messages.size());
    std::memcpy(message.data(), &header, sizeof header);
    return message;
}

std::vector<std::uint8_t> EncodeWelcome(DWORD error) { return EncodeReply(kOpWelcome, error); }

// Gives the packet's size, 0 when the peer has closed, -1 with errno set, or -2 when the packet is
// larger than buffer. MSG_TRUNC makes recv report the full size, without which a cut packet would
// look complete.
long ReceiveMessage(int fd, std::span<std::uint8_t> buffer) {
    ssize_t got;
    do {
        got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    if (static_cast<std::size_t>(got) > buffer.size()) return -2;
    return got;
}

DeviceServer::~DeviceServer() { Stop(); }

// Ends a running server first, so it can be called again. The thread starts last because Run reads
// the members without a lock.
bool DeviceServer::Start(const std::string& path, RequestHandler handler) {
    Stop();
    m_listenFd.Reset(ListenOnSocket(path));
    if (!m_listenFd) return false;
    m_wakeFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    m_path = path;
    m_handler = std::move(handler);
    m_thread = std::thread([this] { Run(); });
    return true;
}

// May be called repeatedly. The thread is joined before the descriptors it polls are closed, so a
// handler at work finishes first. It must not be called from the handler, which runs on the thread
// being joined. The socket file is removed only if this object is listening, so a failed Start
// leaves another server's file alone.
void DeviceServer::Stop() {
    if (m_thread.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd.Get(), &one, sizeof one);
        m_thread.join();
    }
    if (m_listenFd) {
        m_listenFd.Reset();
        ::unlink(m_path.c_str());
    }
    m_wakeFd.Reset();
}

void DeviceServer::Run() {
    std::vector<UniqueFd> clients;  // closed as they leave the list
    // Has room for the largest valid request, 16 + 131072 bytes; anything longer makes
    // ReceiveMessage give -2.
    std::vector<std::uint8_t> buffer(sizeof(RequestHeader) + kMaxInput);
    auto send = [](int fd, const std::vector<std::uint8_t>& message) {
        return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    };
    for (;;) {
        // Rebuilt each round: entry 0 is the wake descriptor, 1 the listener, and clients start at
        // 2. A client accepted below is first polled in the next round.
        std::vector<pollfd> fds{{m_wakeFd.Get(), POLLIN, 0}, {m_listenFd.Get(), POLLIN, 0}};
        for (const UniqueFd& client : clients) fds.push_back({client.Get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            // The new socket is blocking, which is why ReceiveMessage passes MSG_DONTWAIT.
            UniqueFd fd(::accept4(m_listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd) {
                SizeSocketBuffers(fd.Get());
                if (send(fd.Get(), EncodeWelcome(0))) clients.push_back(std::move(fd));
            }
        }
        std::vector<int> closed;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // Hang-ups and errors pass this test as well, and the receive below then finds out
            // that the client is gone.
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            long got = ReceiveMessage(fd, buffer);
            if (got == -1 && errno == EAGAIN) continue;
            std::optional<Request> request;
            if (got > 0) request = DecodeRequest(std::span(buffer.data(), static_cast<std::size_t>(got)));
            if (request && request->op == kOpGiveBack) continue;
            std::optional<Reply> reply;
            if (request) reply = m_handler(*request);
            // Stays false after a close, a receive error, an oversized or malformed packet, a
            // missing reply or a failed send. Each of these drops the client.
            bool sent = false;
            // A read reply carries exactly one message here, which fits each request since
            // maxMessages is at least 1.
            if (reply && request->op == kOpRead)
                sent = send(fd, EncodeReadReply(reply->error, std::span(&reply->output, 1)));
            else if (reply) sent = send(fd, EncodeReply(request->op, reply->error, reply->output));
            if (!sent) closed.push_back(fd);
        }
        for (int fd : closed)
            clients.erase(std::find_if(clients.begin(), clients.end(),
                                       [fd](const UniqueFd& client) { return client.Get() == fd; }));
    }
}

}  // namespace zelvsc::devio
