#pragma once
// Device I/O in the Win32 manner. The device path \\.\NAME is the Unix
// socket <DeviceDir>/NAME (SOCK_SEQPACKET); one message carries one request,
// one reply or one whole read. The frame is in platform/devio_wire.h.
//
// Every call gives TRUE on success and FALSE with the reason in
// GetLastError(). Handles are closed with CloseHandle (platform/handles.h).
// Several handles may be open on one device at once; the share mode is
// accepted but not enforced. Calls on one handle are served one at a time;
// closing a handle wakes a thread blocked on it.

#include <string>

#include "platform/handles.h"
#include "platform/wintypes.h"

// Access rights.
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_READ = 0x80000000;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x0001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x0002;

// Creation dispositions and attributes.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// I/O control codes: device type, function, method and required access.
inline constexpr DWORD FILE_DEVICE_UNKNOWN = 0x00000022;
inline constexpr DWORD METHOD_BUFFERED = 0;
inline constexpr DWORD FILE_ANY_ACCESS = 0;
inline constexpr DWORD FILE_READ_ACCESS = 1;
inline constexpr DWORD FILE_WRITE_ACCESS = 2;

constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

struct OVERLAPPED;  // overlapped I/O is not offered: pass null

// Opens \\.\NAME with OPEN_EXISTING (any other disposition gives
// ERROR_INVALID_PARAMETER; FILE_FLAG_OVERLAPPED gives ERROR_NOT_SUPPORTED).
// Other paths give ERROR_PATH_NOT_FOUND. A device that nobody serves gives
// ERROR_FILE_NOT_FOUND; a server that refuses this process gives
// ERROR_ACCESS_DENIED. Returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPVOID securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, LPVOID securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

inline HANDLE CreateFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPVOID securityAttributes,
                         DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    return CreateFileW(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition, flagsAndAttributes,
                       templateFile);
}
inline HANDLE CreateFile(const char* fileName, DWORD desiredAccess, DWORD shareMode, LPVOID securityAttributes,
                         DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    return CreateFileA(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition, flagsAndAttributes,
                       templateFile);
}

// Sends one I/O control request and waits for its reply. The reply's output
// (at most outBufferSize bytes) is copied to outBuffer and its size stored in
// *bytesReturned (when not null; 0 on failure). A code whose access bits ask
// for read or write rights the handle lacks gives ERROR_ACCESS_DENIED; input
// larger than devio::kMaxInput gives ERROR_INVALID_PARAMETER. When the server
// fails the request, its Win32 error is the last error. A server that has
// gone gives ERROR_BROKEN_PIPE.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPCVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, OVERLAPPED* overlapped);

// Reads one message of at most bytesToRead bytes; blocks until the server
// has one. Needs read access.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, OVERLAPPED* overlapped);

// Ends the calls on a device handle from any thread: a DeviceIoControl or
// ReadFile blocked on it returns at once, and every later call on it fails,
// with ERROR_OPERATION_ABORTED. The handle stays open until CloseHandle.
// Only null is accepted for overlapped (ERROR_NOT_SUPPORTED otherwise).
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);

namespace zelvsc::devio {

// The socket path behind a device path \\.\NAME, or empty when the name is no
// device path of ours.
std::string SocketPathForDevice(const std::u16string& devicePath);

}  // namespace zelvsc::devio
