#pragma once
// File chores every layer needs the same way: the whole of a buffer
// written, a folder made with its parents, a file replaced whole, a
// regular file opened without waiting, and an errno told as a Win32 error.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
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

// Replaces the file at path by one holding bytes, so that a failure never
// damages what was there: the bytes go to a new file in the same folder,
// which is flushed and renamed over path only when every byte was written;
// then the folder is flushed. The new file has no name until it is complete
// where the file system offers anonymous files (O_TMPFILE, linked into place
// at the end), so a crash or kill -9 meanwhile leaves nothing behind.
// Elsewhere it is named ".<name>.zvsave-<pid>-<random>" (".zelvsc-save..."
// when the name leaves no room), never a fixed name, created exclusively and
// never through a link someone planted; the next replacement of that target
// removes such a name once its process has gone. Temporary names start with a dot,
// so that folders read by name patterns (pcscd's reader.conf.d) skip them.
//
// The kind says what is at path and how it is treated:
enum class ReplaceKind {
    // A file of this program's own state (a hive, a pid file, a driver store
    // entry): the new file has exactly `mode`, whatever the umask; whatever
    // is at path, a link too, is replaced by the rename, never followed nor
    // written in place, so that readers without a lock see the old file or
    // the new one whole.
    State,
    // A file a user names (File > Save, a recorded trace): an existing target
    // keeps its permission bits and, where the process may set them, its
    // owner and group; a new one gets `mode` less the umask. A symbolic link
    // is followed, so the file it names is replaced and the link stays. Two
    // kinds of target are written in place instead (the bytes, then the cut
    // to their length, then a flush; a failure midway may leave it partly
    // written): a file with more than one name, which a rename would split
    // from its other names, and a file this process may write in a folder
    // that takes no new file from it (no write permission, a sticky folder
    // where neither the folder nor the file is this user's, or a refusal the
    // permissions did not show). A target that is no regular file or that
    // this process may not write is left alone.
    UserFile,
};
// On failure the target is as it was (but for a failed write in place) and
// no temporary file is left; the result says which step failed, with its
// errno (also left in errno): Refused (UserFile: the target is a folder,
// EISDIR, another file that is not regular, EINVAL, or one this process may
// not write or whose link cannot be resolved, with that errno), Create (no
// new file could be made in the folder), Write (a write, the mode, the
// flush or the close), Rename (giving the complete file its name).
struct ReplaceResult {
    enum Step { Done, Refused, Create, Write, Rename } step = Done;
    int error = 0;
    explicit operator bool() const { return step == Done; }
};
ReplaceResult ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, ReplaceKind kind);

// Whether a user's file could be written at path now, checked before work
// whose result would otherwise be lost: an existing file this process may
// write, or a new file in a folder that takes one (a missing folder is
// refused). A folder at path is refused (EISDIR). For a Replace target, the
// file ReplaceFile(UserFile) writes, a symbolic link is followed and one
// that leads nowhere refused (ENOENT), and so is anything but a regular
// file ("not a regular file"); a Stream target (written by open and write
// as it stands: standard output's /dev/stdout, a pipe, a device) takes any
// file but a folder, and a link that leads nowhere is created as open does.
enum class WriteTarget { Replace, Stream };
struct WriteCheck {
    bool ok = true;
    // What refused, and why: path itself, or the folder that takes the new file.
    std::string subject;
    std::string reason;
    bool folder = false;  // subject is the folder
    explicit operator bool() const { return ok; }
};
WriteCheck CheckWritable(const std::string& path, WriteTarget target);

// Seams for tests of ReplaceFile: the call that writes into the new file
// (or the file written in place), with write(2)'s contract, null for
// write(2) itself; and whether anonymous temporary files are used (true at
// start; false replaces as on a file system without them).
using FileWriteFunction = std::function<ssize_t(int fd, const void* pData, std::size_t nBytes)>;
void SetFileWriteFunction(FileWriteFunction function);
void SetAnonymousTemporaryFiles(bool allowed);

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
