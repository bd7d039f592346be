#include "errno_map.h"

#include <cerrno>

#include "platform/files.h"

namespace zelvsc::devio {

// The socket's errors first; the file errors are the platform's, and an
// EROFS cannot come from a socket.
DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN: return ERROR_BROKEN_PIPE;
    case EMSGSIZE: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EAGAIN:
    case ETIMEDOUT: return ERROR_IO_DEVICE;
    default: return zelvsc::Win32ErrorFromErrno(error, ERROR_GEN_FAILURE);
    }
}

}  // namespace zelvsc::devio
