#pragma once
// The server side of the devio frame: listening on a device socket, checking
// a peer, decoding requests and encoding replies. zelvscd builds its control
// device on these; DeviceServer is a small threaded server for tests and
// tools that answers each request from a function.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/devio_wire.h"
#include "platform/unique_fd.h"
#include "platform/wintypes.h"

namespace zelvsc::devio {

// Creates, binds and listens on a SOCK_SEQPACKET socket at path (non-blocking,
// close-on-exec, mode 0666 so that refusal is ours, by credentials). A stale
// socket file nobody listens on is replaced; a live one gives -1 with errno
// EADDRINUSE. Returns the descriptor or -1 with errno set. The mode is set
// through the umask for the moment of the bind: files other threads create
// in that moment get it too.
int ListenOnSocket(const std::string& path);

// Connects to a SOCK_SEQPACKET socket; -1 with errno on failure.
int ConnectToSocket(const std::string& path);

// Asks for buffers large enough for the largest message.
void SizeSocketBuffers(int fd);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, when the kernel tells
};

std::optional<PeerCredentials> GetPeerCredentials(int fd);

// Who may use the daemon's sockets: root, the given own uid, and members
// (primary or supplementary) of adminGroup when it is set.
bool PeerIsAdmitted(const PeerCredentials& peer, uid_t ownUid, std::optional<gid_t> adminGroup);

struct Request {
    Op op = kOpIoctl;
    DWORD ioControlCode = 0;              // kOpIoctl
    DWORD maxMessages = 0;                // kOpRead: 1 to kMaxReadBatch
    std::span<const std::uint8_t> input;  // points into the decoded message
    DWORD outCapacity = 0;
};

// Decodes one received message; nullopt when it is malformed (bad magic or
// version, unknown op, length fields that disagree with the message size,
// input above kMaxInput, a read with input or without a message count, a
// give-back whose input is no message sequence).
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> message);

// An I/O control reply. Output is dropped when error is not 0.
std::vector<std::uint8_t> EncodeReply(Op op, DWORD error, std::span<const std::uint8_t> output = {});
// A read reply carrying the messages (none when error is not 0).
std::vector<std::uint8_t> EncodeReadReply(DWORD error, std::span<const std::vector<std::uint8_t>> messages = {});
std::vector<std::uint8_t> EncodeWelcome(DWORD error);

// The payload of a read reply or a give-back: messages, each a 32-bit length
// and its bytes. nullopt when the bytes are no such sequence, or hold another
// number of messages than count (when given).
std::optional<std::vector<std::vector<std::uint8_t>>> DecodeMessages(std::span<const std::uint8_t> payload,
                                                                     std::optional<std::size_t> count = std::nullopt);
std::vector<std::uint8_t> EncodeMessages(std::span<const std::vector<std::uint8_t>> messages);

// Receives one message into buffer without waiting. Returns its length (>0),
// 0 at the end of the connection, -1 with errno (EAGAIN when nothing waits),
// and -2 for a message longer than the buffer (it is consumed).
long ReceiveMessage(int fd, std::span<std::uint8_t> buffer);

// A threaded server on one device socket. Every connection is welcomed and
// each request answered by the handler's reply (a read's output as one
// message; give-backs are dropped). A handler that returns nullopt makes the
// server close that connection without a reply.
struct Reply {
    DWORD error = 0;
    std::vector<std::uint8_t> output;
};
using RequestHandler = std::function<std::optional<Reply>(const Request&)>;

class DeviceServer {
public:
    DeviceServer() = default;
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Listens on path and starts serving; false with errno when listening fails.
    bool Start(const std::string& path, RequestHandler handler);
    // Stops serving, closes every connection and removes the socket file.
    void Stop();

private:
    void Run();

    std::string m_path;
    RequestHandler m_handler;
    UniqueFd m_listenFd;
    UniqueFd m_wakeFd;
    std::thread m_thread;
};

}  // namespace zelvsc::devio
