#include "platform/devio.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "errno_map.h"
#include "platform/devio_server.h"
#include "platform/devio_wire.h"
#include "platform/paths.h"

namespace zelvsc::devio {
namespace {

// How long CreateFile waits for the server's welcome.
constexpr int kWelcomeTimeoutSeconds = 5;

class DeviceObject : public KernelObject {
public:
    DeviceObject(int fd, DWORD access) : m_fd(fd), m_access(access) {}
    ~DeviceObject() override { ::close(m_fd); }

    // Shutting the socket down wakes a thread blocked in a read on it; the
    // descriptor itself is closed with the last reference.
    void Abandon() override { ::shutdown(m_fd, SHUT_RDWR); }

    int fd() const { return m_fd; }
    DWORD access() const { return m_access; }
    std::mutex& mutex() { return m_mutex; }
    bool broken = false;  // the stream lost its framing; refuse further calls

private:
    int m_fd;
    DWORD m_access;
    std::mutex m_mutex;
};

bool HasRead(DWORD access) { return access & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL); }
bool HasWrite(DWORD access) { return access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL); }

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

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

// Sends one request and receives its reply into outBuffer. On success stores
// the output size; on failure sets the last error.
BOOL Exchange(DeviceObject& device, Op op, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
              DWORD* returned) {
    if (device.broken) return Fail(ERROR_BROKEN_PIPE);

    RequestHeader request{kMagic, kVersion, op, code, inSize, outSize};
    iovec sendParts[2] = {{&request, sizeof request}, {const_cast<void*>(in), inSize}};
    msghdr sendMsg{};
    sendMsg.msg_iov = sendParts;
    sendMsg.msg_iovlen = inSize ? 2 : 1;
    ssize_t sent;
    do {
        sent = ::sendmsg(device.fd(), &sendMsg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno != EMSGSIZE) device.broken = true;
        return Fail(Win32ErrorFromErrno(errno));
    }

    ReplyHeader reply{};
    iovec recvParts[2] = {{&reply, sizeof reply}, {out, outSize}};
    msghdr recvMsg{};
    recvMsg.msg_iov = recvParts;
    recvMsg.msg_iovlen = outSize ? 2 : 1;
    ssize_t got;
    do {
        got = ::recvmsg(device.fd(), &recvMsg, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        device.broken = true;
        return Fail(got == 0 ? ERROR_BROKEN_PIPE : Win32ErrorFromErrno(errno));
    }
    if ((recvMsg.msg_flags & MSG_TRUNC) || static_cast<size_t>(got) < sizeof reply || reply.magic != kMagic ||
        reply.version != kVersion || reply.op != op || reply.outLength != got - sizeof reply ||
        (reply.error != 0 && reply.outLength != 0)) {
        device.broken = true;
        return Fail(ERROR_INVALID_DATA);
    }
    if (reply.error != 0) return Fail(reply.error);
    if (returned) *returned = reply.outLength;
    return TRUE;
}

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
    auto device = std::make_shared<DeviceObject>(fd, access);

    timeval timeout{kWelcomeTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ReplyHeader welcome{};
    ssize_t got;
    do {
        got = ::recv(fd, &welcome, sizeof welcome, 0);
    } while (got < 0 && errno == EINTR);
    timeval forever{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);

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

std::string SocketPathForDevice(const std::u16string& devicePath) {
    static const std::u16string prefix = u"\\\\.\\";
    if (devicePath.size() <= prefix.size() || devicePath.compare(0, prefix.size(), prefix) != 0) return {};
    bool ascii = false;
    std::string name = NarrowAscii(devicePath.substr(prefix.size()), &ascii);
    if (!ascii || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return {};
    return DeviceSocketPath(name);
}

}  // namespace zelvsc::devio

using zelvsc::devio::DeviceObject;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/, LPVOID /*securityAttributes*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return zelvsc::devio::OpenDevice(zelvsc::devio::SocketPathForDevice(fileName), desiredAccess,
                                     creationDisposition, flagsAndAttributes);
}

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, LPVOID securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Device names are ASCII; other bytes make the name invalid for a device.
    std::u16string wide;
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
    DWORD required = (ioControlCode >> 14) & 3;
    if (((required & FILE_READ_ACCESS) && !HasRead(object->access())) ||
        ((required & FILE_WRITE_ACCESS) && !HasWrite(object->access())))
        return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(object->mutex());
    return Exchange(*object, kOpIoctl, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                    bytesReturned);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, OVERLAPPED* overlapped) {
    using namespace zelvsc::devio;
    if (bytesRead) *bytesRead = 0;
    auto object = zelvsc::LookupHandleAs<DeviceObject>(file);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped) return Fail(ERROR_NOT_SUPPORTED);
    if (!buffer && bytesToRead) return Fail(ERROR_INVALID_PARAMETER);
    if (!HasRead(object->access())) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(object->mutex());
    return Exchange(*object, kOpRead, 0, nullptr, 0, buffer, bytesToRead, bytesRead);
}
