/*
 * Gives callers the Win32 open, control, read and cancel calls for a device whose server sits
 * behind a Unix sequenced-packet socket. An open turns the device path into a socket path,
 * connects, waits for the server's welcome and registers a DeviceObject as the handle. Later calls
 * look that object up, check arguments and access rights, and exchange one request and one reply
 * under its call mutex. Reads fetch several messages at once and queue the surplus on the object
 * for later reads. Losing the connection or its framing marks the object broken, after which no
 * new request goes out.
 */
#include "platform/devio.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <optional>
#include <span>
#include <vector>
#include <cstring>
#include <memory>
#include <mutex>

#include "errno_map.h"
#include "platform/devio_server.h"
#include "platform/devio_wire.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace zelvsc::devio {
namespace {

// How long CreateFile waits for the server's welcome.
constexpr int kWelcomeTimeoutSeconds = 5;

// How many messages a read asks for: those the device already holds beyond
// the first come along in the same reply and are handed out by later reads.
constexpr std::uint32_t kReadBatch = 64;

// One open handle: its socket, the rights it was opened with and the messages read ahead.
// DeviceIoControl and ReadFile hold m_mutex for a whole exchange, so a read may keep it for as
// long as the device has no data. readAhead has its own mutex because Abandon must reach it
// without waiting for such a read. Where both are held, m_mutex is taken first. The flags are
// atomic since Cancel sets them without either mutex.
class DeviceObject : public KernelObject {
public:
    DeviceObject(int fd, DWORD access) : m_fd(fd), m_access(access) {}

    // Gives the messages read ahead but not handed out back to the server,
    // then shuts the socket down, which wakes a thread blocked in a read on
    // it; the descriptor itself is closed with the last reference.
    void Abandon() override {
        // Moved out under the lock and sent after it, so that readAheadMutex is not held during a
        // system call.
        std::vector<std::vector<std::uint8_t>> unread;
        {
            std::lock_guard lock(m_readAheadMutex);
            unread.assign(std::make_move_iterator(readAhead.begin()), std::make_move_iterator(readAhead.end()));
            readAhead.clear();
        }
        // Read asks for more only when the queue is empty, so the rest of one reply is all that
        // can be here. It encodes to at most kMaxOutput bytes, which equals the kMaxInput a server
        // accepts.
        if (!unread.empty() && !broken) {
            std::vector<std::uint8_t> input = EncodeMessages(unread);
            RequestHeader header{kMagic, kVersion, kOpGiveBack, 0, static_cast<std::uint32_t>(input.size()), 0};
            iovec parts[2] = {{&header, sizeof header}, {input.data(), input.size()}};
            // MSG_DONTWAIT makes a full socket buffer fail the send at once instead of holding up
            // the close.
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            ::sendmsg(m_fd.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ::shutdown(m_fd.Get(), SHUT_RDWR);
    }

    int fd() const { return m_fd.Get(); }
    DWORD access() const { return m_access; }
    std::mutex& mutex() { return m_mutex; }
    std::mutex& readAheadMutex() { return m_readAheadMutex; }

    // Ends every call on the handle, also one blocked in another thread:
    // the shut-down socket wakes it, and the flag names the reason.
    void Cancel() {
        // Set before broken, so that a call which sees broken because of this also sees cancelled
        // and reports ERROR_OPERATION_ABORTED. Both come before the shutdown, whose woken thread
        // looks at them.
        cancelled = true;
        broken = true;
        ::shutdown(m_fd.Get(), SHUT_RDWR);
    }

    std::atomic<bool> broken{false};                  // the stream lost its framing; refuse further calls
    std::atomic<bool> cancelled{false};               // CancelIoEx ended the handle's calls
    std::deque<std::vector<std::uint8_t>> readAhead;  // under readAheadMutex
    std::vector<std::uint8_t> readBuffer;             // under mutex

private:
    const UniqueFd m_fd;  // closed with the last reference
    // The rights asked for at open. They are checked on this side at each call and are not sent to
    // the server.
    DWORD m_access;
    std::mutex m_mutex;           // one call at a time on the socket
    std::mutex m_readAheadMutex;  // readAhead, also taken by Abandon
};

bool HasRead(DWORD access) { return access & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL); }
bool HasWrite(DWORD access) { return access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL); }

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Sets *ok to false on a null or on anything above 0x7E, but still copies every character cut to
// one byte. The result means nothing unless *ok is true.
std::string NarrowAscii(const std::u16string& text, bool* ok) {
    std::string out;
    out.reserve(text.size());
    *ok = true;
    for (char16_t c : text) {
        if (c == 0 || c > 0x7E) *ok = false;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Sends header and input in one sendmsg, because one packet must hold the whole request: the
// server compares inLength with the packet's size. Gives false with the last error set.
bool SendRequest(DeviceObject& device, Op op, DWORD code, const void* in, DWORD inSize, DWORD outSize) {
    RequestHeader request{kMagic, kVersion, op, code, inSize, outSize};
    iovec parts[2] = {{&request, sizeof request}, {const_cast<void*>(in), inSize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = inSize ? 2 : 1;
    ssize_t sent;
    do {
        sent = ::sendmsg(device.fd(), &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        // EMSGSIZE means the kernel refused the whole packet, so nothing went out and the
        // connection can still be used. After other errors its state is unknown.
        if (errno != EMSGSIZE) device.broken = true;
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Receives the reply to op into out (at most outSize bytes after the header).
// Gives the header, or nullopt with the last error set.
std::optional<ReplyHeader> ReceiveReply(DeviceObject& device, Op op, void* out, std::size_t outSize) {
    ReplyHeader reply{};
    iovec parts[2] = {{&reply, sizeof reply}, {out, outSize}};
    msghdr message{};
    message.msg_iov = parts;
    // With no room for output the second part is left out, and a reply that carries output anyway
    // shows up as MSG_TRUNC below.
    message.msg_iovlen = outSize ? 2 : 1;
    ssize_t got;
    do {
        got = ::recvmsg(device.fd(), &message, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        device.broken = true;
        SetLastError(got == 0 ? ERROR_BROKEN_PIPE : Win32ErrorFromErrno(errno));
        return std::nullopt;
    }
    // The size test has to come before the outLength test: a packet shorter than the header would
    // make the unsigned subtraction wrap. A reply that fails here leaves request and reply out of
    // step, so the handle is given up.
    if ((message.msg_flags & MSG_TRUNC) || static_cast<std::size_t>(got) < sizeof reply || reply.magic != kMagic ||
        reply.version != kVersion || reply.op != op || reply.outLength != got - sizeof reply ||
        (reply.error != 0 && reply.outLength != 0)) {
        device.broken = true;
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    return reply;
}

// The failure of a call that the handle's cancellation may have ended.
BOOL FailedCall(const DeviceObject& device) {
    // Replaces the socket error that the shutdown caused, such as ERROR_BROKEN_PIPE, by the reason
    // the caller expects.
    if (device.cancelled) SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
}

// Runs one control request; the caller holds the call mutex. An error reported by the device fails
// this call alone, while a transport or framing error ends the handle's use.
BOOL Ioctl(DeviceObject& device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    if (device.broken) return Fail(device.cancelled ? ERROR_OPERATION_ABORTED : ERROR_BROKEN_PIPE);
    if (!SendRequest(device, kOpIoctl, code, in, inSize, outSize)) return FailedCall(device);
    std::optional<ReplyHeader> reply = ReceiveReply(device, kOpIoctl, out, outSize);
    if (!reply) return FailedCall(device);
    if (reply->error != 0) return Fail(reply->error);
    if (returned) *returned = reply->outLength;
    return TRUE;
}

// Hands out the first message read ahead, if there is one. Gives nullopt when
// none waits.
std::optional<BOOL> TakeReadAhead(DeviceObject& device, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
    std::lock_guard lock(device.readAheadMutex());
    if (device.readAhead.empty()) return std::nullopt;
    std::vector<std::uint8_t>& next = device.readAhead.front();
    // The message stays at the front, so the caller can try again with a larger buffer. This
    // happens when a later read brings less room than the one that fetched the batch, say 100
    // bytes for a message of 300 fetched with room for 512.
    if (next.size() > bytesToRead) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (!next.empty()) std::memcpy(buffer, next.data(), next.size());
    if (bytesRead) *bytesRead = static_cast<DWORD>(next.size());
    device.readAhead.pop_front();
    return TRUE;
}

// Serves from the queue first and goes to the server when it is empty. Cancellation is tested
// before the queue and broken after it: messages that arrived before the stream broke are still
// handed out, but none after a cancel.
BOOL Read(DeviceObject& device, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
    if (device.cancelled) return Fail(ERROR_OPERATION_ABORTED);
    if (std::optional<BOOL> taken = TakeReadAhead(device, buffer, bytesToRead, bytesRead)) return *taken;
    if (device.broken) return Fail(ERROR_BROKEN_PIPE);
    // A reply never exceeds kMaxOutput, whatever the caller's buffer.
    const std::size_t each = 4 + std::size_t{bytesToRead};
    // Each message may need 4 length bytes plus bytesToRead. For 4092 that is 4096, so 32 messages
    // fit in kMaxOutput; for 1020 it would be 128, cut to kReadBatch. A buffer larger than
    // kMaxOutput gives 0, raised to 1, and the resize below stops at kMaxOutput.
    const std::size_t batch = std::clamp<std::size_t>(kMaxOutput / each, 1, kReadBatch);
    device.readBuffer.resize(std::min<std::size_t>(kMaxOutput, batch * each));
    if (!SendRequest(device, kOpRead, static_cast<DWORD>(batch), nullptr, 0, bytesToRead)) return FailedCall(device);
    std::optional<ReplyHeader> reply =
        ReceiveReply(device, kOpRead, device.readBuffer.data(), device.readBuffer.size());
    if (!reply) return FailedCall(device);
    if (reply->error != 0) return Fail(reply->error);
    auto messages = DecodeMessages(std::span(device.readBuffer.data(), reply->outLength), reply->count);
    // The server must keep to both limits of the request. Checking every message before queueing
    // any keeps an oversized one out of readAhead.
    bool fits = messages && messages->size() <= batch;
    for (std::size_t i = 0; fits && i < messages->size(); ++i) fits = (*messages)[i].size() <= bytesToRead;
    if (!fits) {
        device.broken = true;
        return Fail(ERROR_INVALID_DATA);
    }
    // ReadFile has already set the byte count to 0.
    if (messages->empty()) return TRUE;  // a read of nothing
    {
        std::lock_guard lock(device.readAheadMutex());
        for (auto& message : *messages) device.readAhead.push_back(std::move(message));
    }
    return *TakeReadAhead(device, buffer, bytesToRead, bytesRead);
}

// Connects and waits for the welcome. Overlapped handles and dispositions other than OPEN_EXISTING
// are refused before a connection is made.
HANDLE OpenDevice(const std::string& socketPath, DWORD access, DWORD disposition, DWORD flags) {
    if (socketPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (flags & FILE_FLAG_OVERLAPPED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    int fd = ConnectToSocket(socketPath);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // The object owns fd from here on, so each early return below closes the socket.
    auto device = std::make_shared<DeviceObject>(fd, access);

    // If no welcome comes in time, recv fails with EAGAIN, which is reported as ERROR_IO_DEVICE.
    timeval timeout{kWelcomeTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ReplyHeader welcome{};
    ssize_t got;
    do {
        got = ::recv(fd, &welcome, sizeof welcome, 0);
    } while (got < 0 && errno == EINTR);
    // Zero means no limit. With the timeout left in place, a read that waits for the device would
    // fail after five seconds.
    timeval forever{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);

    // A server that closes without a welcome counts as a refusal, hence ERROR_ACCESS_DENIED for 0
    // bytes.
    if (got != static_cast<ssize_t>(sizeof welcome) || welcome.magic != kMagic || welcome.op != kOpWelcome) {
        SetLastError(got < 0 ? Win32ErrorFromErrno(errno) : got == 0 ? ERROR_ACCESS_DENIED : ERROR_INVALID_DATA);
        return INVALID_HANDLE_VALUE;
    }
    if (welcome.version != kVersion) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    if (welcome.error != 0) {
        SetLastError(welcome.error);
        return INVALID_HANDLE_VALUE;
    }
    return RegisterHandle(std::move(device));
}

}  // namespace

// Gives the socket path for a name of the form \\.\Name, or an empty string for anything else, the
// bare prefix included.
std::string SocketPathForDevice(const std::u16string& devicePath) {
    static const std::u16string prefix = u"\\\\.\\";
    if (devicePath.size() <= prefix.size() || devicePath.compare(0, prefix.size(), prefix) != 0) return {};
    bool ascii = false;
    std::string name = NarrowAscii(devicePath.substr(prefix.size()), &ascii);
    // The name becomes part of a file path, so it must be a single component: no separators and
    // neither dot entry.
    if (!ascii || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return {};
    return DeviceSocketPath(name);
}

}  // namespace zelvsc::devio

using zelvsc::devio::DeviceObject;

// Opens devices and nothing else: another kind of path ends in ERROR_PATH_NOT_FOUND. Share mode,
// security attributes and template are ignored.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/, LPVOID /*securityAttributes*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return zelvsc::devio::OpenDevice(zelvsc::devio::SocketPathForDevice(fileName), desiredAccess, creationDisposition,
                                     flagsAndAttributes);
}

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, LPVOID securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Device names are ASCII; other bytes make the name invalid for a device.
    std::u16string wide;
    // A byte such as 0xE9 becomes 0x00E9, which NarrowAscii rejects, so the open fails with
    // ERROR_PATH_NOT_FOUND.
    for (const char* p = fileName; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
    return CreateFileW(wide.c_str(), desiredAccess, shareMode, securityAttributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPCVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, OVERLAPPED* overlapped) {
    using namespace zelvsc::devio;
    if (bytesReturned) *bytesReturned = 0;
    auto object = zelvsc::LookupHandleAs<DeviceObject>(device);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped) return Fail(ERROR_NOT_SUPPORTED);
    if ((!inBuffer && inBufferSize) || (!outBuffer && outBufferSize) || inBufferSize > kMaxInput)
        return Fail(ERROR_INVALID_PARAMETER);
    // Bits 14 and 15 of a control code name the access it needs. For 0x0022C004 the result is 3,
    // so the handle must have both read and write; 0 lets any handle through.
    DWORD required = (ioControlCode >> 14) & 3;
    if (((required & FILE_READ_ACCESS) && !HasRead(object->access())) ||
        ((required & FILE_WRITE_ACCESS) && !HasWrite(object->access())))
        return Fail(ERROR_ACCESS_DENIED);
    // Held until the reply is in, so that replies cannot be mixed up between threads. A ReadFile
    // waiting on the same handle delays this call.
    std::lock_guard lock(object->mutex());
    return Ioctl(*object, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned);
}

// Hands out one device message per call. It may block until the device has data; CancelIoEx from
// another thread ends the wait.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, OVERLAPPED* overlapped) {
    using namespace zelvsc::devio;
    if (bytesRead) *bytesRead = 0;
    auto object = zelvsc::LookupHandleAs<DeviceObject>(file);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped) return Fail(ERROR_NOT_SUPPORTED);
    if (!buffer && bytesToRead) return Fail(ERROR_INVALID_PARAMETER);
    if (!HasRead(object->access())) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(object->mutex());
    return Read(*object, buffer, bytesToRead, bytesRead);
}

// Cancels for good: later reads and control calls on the handle fail with ERROR_OPERATION_ABORTED,
// and the device must be opened again. It succeeds even when no call was waiting.
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) {
    using namespace zelvsc::devio;
    auto object = zelvsc::LookupHandleAs<DeviceObject>(file);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped) return Fail(ERROR_NOT_SUPPORTED);
    // Not under the call mutex: the call to end holds it.
    object->Cancel();
    return TRUE;
}
