#pragma once
// Replacing a file's contents so that a failure never damages what was
// there: the bytes go to a new file in the same folder, which is flushed to
// disk and renamed over the target only when every byte was written. The new
// file is anonymous until then where the file system allows it, so a crash
// leaves nothing behind; elsewhere its name is the target's with a marker
// and the process id, and the next replacement of that target removes it
// once that process has gone.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zelvsc {

// Writes bytes as the whole new contents of the file at path (a narrow path
// in the file system's encoding). A target that exists keeps its permission
// bits and, where the process may set them, its owner and group; a new file
// gets 0666 less the umask. A symbolic link is followed, so the file it
// names is replaced and the link stays. Two kinds of target are written in
// place instead (the bytes, then the cut to their length, then a flush): a
// file with more than one name, which a rename would split from its other
// names, and a file this process may write in a folder that takes no new
// file from it (no write permission, or a sticky folder where neither the
// folder nor the file is this user's). false, with the target untouched and
// no temporary file left, when the target exists but is not a regular file
// or cannot be written by this process, when a new file cannot be created,
// or when any write, the flush or the rename fails.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

// Seam for tests: the call that writes into the new file, with write(2)'s
// contract. Null restores write(2).
using FileWriteFunction = std::function<ssize_t(int fd, const void* pData, std::size_t nBytes)>;
void SetFileWriteFunction(FileWriteFunction function);
// Seam for tests: false makes the replacement use a named temporary file as
// on a file system without anonymous ones. True at start.
void SetAnonymousTemporaryFiles(bool allowed);

}  // namespace zelvsc
