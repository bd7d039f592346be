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

namespace zelvsc::devio {
namespace {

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

void SizeSocketBuffers(int fd) {
    int size = kSocketBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int ConnectToSocket(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    SizeSocketBuffers(fd);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int ListenOnSocket(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    SizeSocketBuffers(fd);
    auto fail = [fd] {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    };
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        if (errno != EADDRINUSE) return fail();
        // Someone left a socket file: replace it only when nobody answers on it.
        int probe = ConnectToSocket(path);
        if (probe >= 0) {
            ::close(probe);
            errno = EADDRINUSE;
            return fail();
        }
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return fail();
    }
    ::chmod(path.c_str(), 0666);
    if (::listen(fd, SOMAXCONN) < 0) return fail();
    return fd;
}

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

bool PeerIsAdmitted(const PeerCredentials& peer, uid_t ownUid, std::optional<gid_t> adminGroup) {
    if (peer.uid == 0 || peer.uid == ownUid) return true;
    if (!adminGroup) return false;
    return peer.gid == *adminGroup ||
           std::find(peer.groups.begin(), peer.groups.end(), *adminGroup) != peer.groups.end();
}

std::optional<Request> DecodeRequest(std::span<const std::uint8_t> message) {
    RequestHeader header;
    if (message.size() < sizeof header) return std::nullopt;
    std::memcpy(&header, message.data(), sizeof header);
    if (header.magic != kMagic || header.version != kVersion) return std::nullopt;
    if (header.op != kOpIoctl && header.op != kOpRead) return std::nullopt;
    if (header.inLength > kMaxInput || header.inLength != message.size() - sizeof header) return std::nullopt;
    if (header.op == kOpRead && (header.inLength != 0 || header.ioControlCode != 0)) return std::nullopt;
    Request request;
    request.op = static_cast<Op>(header.op);
    request.ioControlCode = header.ioControlCode;
    request.input = message.subspan(sizeof header);
    request.outCapacity = header.outCapacity;
    return request;
}

std::vector<std::uint8_t> EncodeReply(Op op, DWORD error, std::span<const std::uint8_t> output) {
    if (error != 0) output = {};
    ReplyHeader header{kMagic, kVersion, op, error, static_cast<std::uint32_t>(output.size()), 0};
    std::vector<std::uint8_t> message(sizeof header + output.size());
    std::memcpy(message.data(), &header, sizeof header);
    if (!output.empty()) std::memcpy(message.data() + sizeof header, output.data(), output.size());
    return message;
}

std::vector<std::uint8_t> EncodeWelcome(DWORD error) { return EncodeReply(kOpWelcome, error); }

long ReceiveMessage(int fd, std::vector<std::uint8_t>& buffer, std::size_t maxBytes) {
    buffer.resize(maxBytes + 1);
    ssize_t got;
    do {
        got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    if (static_cast<std::size_t>(got) > maxBytes) return -2;
    buffer.resize(got);
    return got;
}

DeviceServer::~DeviceServer() { Stop(); }

bool DeviceServer::Start(const std::string& path, RequestHandler handler) {
    Stop();
    m_listenFd = ListenOnSocket(path);
    if (m_listenFd < 0) return false;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_path = path;
    m_handler = std::move(handler);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void DeviceServer::Stop() {
    if (m_thread.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
        m_listenFd = -1;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}

void DeviceServer::Run() {
    std::vector<int> clients;
    std::vector<std::uint8_t> buffer;
    auto send = [](int fd, const std::vector<std::uint8_t>& message) {
        return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    };
    for (;;) {
        std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        for (int fd : clients) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                SizeSocketBuffers(fd);
                if (send(fd, EncodeWelcome(0)))
                    clients.push_back(fd);
                else
                    ::close(fd);
            }
        }
        std::vector<int> closed;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            long got = ReceiveMessage(fd, buffer, sizeof(RequestHeader) + kMaxInput);
            if (got == -1 && errno == EAGAIN) continue;
            std::optional<Request> request;
            if (got > 0) request = DecodeRequest(buffer);
            std::optional<Reply> reply;
            if (request) reply = m_handler(*request);
            if (!reply || !send(fd, EncodeReply(request->op, reply->error, reply->output))) closed.push_back(fd);
        }
        for (int fd : closed) {
            ::close(fd);
            clients.erase(std::find(clients.begin(), clients.end(), fd));
        }
    }
    for (int fd : clients) ::close(fd);
}

}  // namespace zelvsc::devio
