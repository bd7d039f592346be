#pragma once
// Replacing a file's contents so that a failure never damages what was
// there: the bytes go to a new file in the same folder, which is flushed to
// disk and renamed over the target only when every byte was written.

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
// names is replaced and the link stays. false, with the target untouched and
// no temporary file left, when the target exists but is not a regular file
// or cannot be written by this process, when the folder takes no new file,
// or when any write, the flush or the rename fails.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

// Seam for tests: the call that writes into the new file, with write(2)'s
// contract. Null restores write(2).
using FileWriteFunction = std::function<ssize_t(int fd, const void* pData, std::size_t nBytes)>;
void SetFileWriteFunction(FileWriteFunction function);

}  // namespace zelvsc
