#include "VpcdLink.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvsc::replay {

void VpcdFramer::Feed(std::span<const std::uint8_t> bytes) {
    // What was handed out goes before more comes in.
    if (m_at > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_at));
        m_at = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

std::optional<std::span<const std::uint8_t>> VpcdFramer::Next() {
    const std::size_t left = m_buffer.size() - m_at;
    if (left < 2) return std::nullopt;
    const std::size_t length = std::size_t{m_buffer[m_at]} << 8 | m_buffer[m_at + 1];
    if (left - 2 < length) return std::nullopt;
    const std::span<const std::uint8_t> message(m_buffer.data() + m_at + 2, length);
    m_at += 2 + length;
    return message;
}

bool VpcdFramer::Partial() const {
    const std::size_t left = m_buffer.size() - m_at;
    if (left == 0) return false;
    return left < 2 || left - 2 < (std::size_t{m_buffer[m_at]} << 8 | m_buffer[m_at + 1]);
}

void VpcdFramer::Clear() {
    m_buffer.clear();
    m_at = 0;
}

void AppendVpcdFrame(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
}

std::optional<VpcdAddresses> ResolveVpcd(const std::string& host, std::uint16_t port, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        *error = ::gai_strerror(rc);
        return std::nullopt;
    }
    VpcdAddresses out;
    for (const addrinfo* at = found; at; at = at->ai_next) {
        if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage address{};
        std::memcpy(&address, at->ai_addr, at->ai_addrlen);
        out.addresses.push_back(address);
        out.lengths.push_back(at->ai_addrlen);
    }
    ::freeaddrinfo(found);
    if (out.addresses.empty()) {
        *error = "no address";
        return std::nullopt;
    }
    return out;
}

UniqueFd ConnectVpcd(const VpcdAddresses& addresses, std::chrono::milliseconds limit, std::string* error) {
    *error = "no address";
    for (std::size_t i = 0; i < addresses.addresses.size(); ++i) {
        const auto* address = reinterpret_cast<const sockaddr*>(&addresses.addresses[i]);
        UniqueFd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
        if (!fd) {
            *error = std::strerror(errno);
            continue;
        }
        // Each answer is one small segment sent at once: no waiting for the
        // ACK of the one before (Nagle), and ours go out without delay.
        const int on = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        if (::connect(fd.Get(), address, addresses.lengths[i]) != 0) {
            if (errno != EINPROGRESS) {
                *error = std::strerror(errno);
                continue;
            }
            pollfd p{fd.Get(), POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
            if (ready <= 0) {
                *error = ready == 0 ? "no answer" : std::strerror(errno);
                continue;
            }
            int soError = 0;
            socklen_t size = sizeof soError;
            if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &size) != 0 || soError != 0) {
                *error = std::strerror(soError ? soError : errno);
                continue;
            }
        }
        return fd;
    }
    return UniqueFd();
}

}  // namespace zelvsc::replay
