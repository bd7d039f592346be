#pragma once
// File chores every layer needs the same way: the whole of a buffer
// written, a folder made with its parents, a file replaced by rename, a
// regular file opened without waiting, and an errno told as a Win32 error.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "platform/wintypes.h"

namespace zelvsc {

// Writes all of bytes to fd, retrying short writes and EINTR. False (errno
// set) on any other failure.
bool WriteAll(int fd, std::string_view bytes);

// mkdir -p: makes path and every missing parent (parents 0755, path itself
// `mode`). 0 when path is a folder afterwards, ENOTDIR when it or a parent
// exists as something else, else the errno of the mkdir that failed.
int MakeFolders(const std::string& path, mode_t mode = 0755);

// Replaces path by a file holding bytes, with mode `mode`: the bytes go to
// the fresh file `temp` (a leftover there is unlinked first; the file is
// created, never opened through a planted link), which is flushed with
// fsync and renamed over path; then the folder is flushed. Readers see the
// old file or the new one, never a part. On failure `temp` is gone and the
// result says which step failed, with its errno. The mode is exactly
// `mode` (state files), or with ModeRule::LessUmask `mode` less the
// process's umask, as a new file gets it (files made for the user).
struct ReplaceResult {
    enum Step { Done, Create, Write, Rename } step = Done;
    int error = 0;
    explicit operator bool() const { return step == Done; }
};
enum class ModeRule { Exact, LessUmask };
ReplaceResult ReplaceFile(const std::string& path, const std::string& temp, std::string_view bytes, mode_t mode,
                          ModeRule rule = ModeRule::Exact);

// Opens path for reading and keeps it only when it is a regular file. The
// open itself does not wait (a FIFO without a writer or a device would
// hold it), and anything but a regular file is refused before a byte is
// read; the descriptor then blocks as usual. `flags` adds open flags
// (O_NOFOLLOW). OpenFailed carries the open's errno; Refused is a file
// that is not regular (error 0) or whose fstat or fcntl failed (its errno).
struct RegularFile {
    enum Status { Opened, OpenFailed, Refused } status = OpenFailed;
    int error = 0;
    UniqueFd fd;        // open when Opened
    struct stat st {};  // the file's status when Opened
    explicit operator bool() const { return status == Opened; }
};
RegularFile OpenRegularFile(const std::string& path, int flags = 0);

// The Win32 error for the errno of a file call: denied (EACCES, EPERM,
// EROFS), missing (ENOENT) or out of memory, else `otherwise` (the
// caller's word for "could not read" or "could not write"). Layers with
// errors of their own (sockets, devices) map those first.
DWORD Win32ErrorFromErrno(int error, DWORD otherwise = ERROR_GEN_FAILURE);

}  // namespace zelvsc
