// ReplaceFile: the one way every layer replaces a file whole.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>

#include "platform/files.h"

namespace zelvsc {

namespace {

// What a temporary file's name carries after a dot and the target's name:
// the marker, the writing process's id and a random part. A crash leaves
// such a name only where the file system has no anonymous files; the next
// replacement in that folder removes it once its process is gone.
const char kMarker[] = ".zvsave-";
// The name used when the target's own name leaves no room for a suffix.
const char kShortBase[] = ".zelvsc-save";
const std::size_t kRandomLength = 6;

FileWriteFunction& WriteFunction() {
    static FileWriteFunction function;
    return function;
}

bool& AnonymousAllowed() {
    static bool allowed = true;
    return allowed;
}

ssize_t WriteSome(int fd, const char* pData, std::size_t nBytes) {
    if (const FileWriteFunction& function = WriteFunction()) return function(fd, pData, nBytes);
    return ::write(fd, pData, nBytes);
}

bool WriteThroughSeam(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = WriteSome(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The process's umask, read without changing it where the kernel reports it;
// otherwise set and restored at once.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string RandomPart() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string part(kRandomLength, 'x');
    for (char& c : part) c = kChars[pick(generator)];
    return part;
}

// A hidden temporary name beside target that names this process: a dot and
// target's name with the marker, or the short base where that would be too
// long.
std::string TemporaryName(const std::string& target, bool shortBase) {
    const std::string base = shortBase ? std::string(kShortBase) : "." + BaseOf(target);
    return InFolder(FolderOf(target), base + kMarker + std::to_string(::getpid()) + "-" + RandomPart());
}

// Removes what an earlier replacement in target's folder left behind when
// its process died: the temporary names above (and the visible form
// "<name>.zvsave-<pid>-<random>" that earlier builds used) with a process id
// that no longer runs. A name of a live process, this one included, may be
// a replacement in flight and stays.
void RemoveLeftovers(const std::string& target) {
    const std::string base = BaseOf(target);
    const std::string prefixes[] = {"." + base + kMarker, base + kMarker, std::string(kShortBase) + kMarker};
    DIR* dir = ::opendir(FolderOf(target).c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        for (const std::string& prefix : prefixes) {
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string rest = name.substr(prefix.size());
            char* end = nullptr;
            errno = 0;
            const long pid = std::strtol(rest.c_str(), &end, 10);
            if (errno || pid <= 0 || end == rest.c_str() || *end != '-' || std::string(end + 1).size() != kRandomLength)
                continue;
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                (void)::unlinkat(::dirfd(dir), name.c_str(), 0);
            break;
        }
    }
    ::closedir(dir);
}

void SyncFolder(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.Get());
}

ReplaceResult Failed(ReplaceResult::Step step, int error) { return {step, error}; }

bool Refusal(int error) { return error == EACCES || error == EPERM; }

// What the new file gets: its mode, and the old owner where one is to be
// kept and the process may set it.
struct NewFile {
    mode_t mode = 0;
    bool keepOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Gives the new file its mode and owner, writes the bytes and flushes them.
ReplaceResult Fill(int fd, std::string_view bytes, const NewFile& file) {
    if (::fchmod(fd, file.mode) != 0) return Failed(ReplaceResult::Write, errno);
    if (file.keepOwner) (void)::fchown(fd, file.uid, file.gid);
    if (!WriteThroughSeam(fd, bytes) || ::fsync(fd) != 0) return Failed(ReplaceResult::Write, errno);
    return {};
}

// Renames a filled temporary over target; removes it when that fails.
ReplaceResult RenameInto(const std::string& temporary, const std::string& target) {
    if (::rename(temporary.c_str(), target.c_str()) == 0) {
        SyncFolder(FolderOf(target));
        return {};
    }
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failed(ReplaceResult::Rename, error);
}

// An anonymous file in the target's folder, given a name only once it is
// complete (and renamed over the target right after): a crash before leaves
// nothing. nullopt when the file system offers no anonymous files or the
// complete file cannot be named so.
std::optional<ReplaceResult> ReplaceThroughAnonymousFile(const std::string& target, std::string_view bytes,
                                                         const NewFile& file) {
    if (!AnonymousAllowed()) return std::nullopt;
    const UniqueFd fd(::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd) {
        if (Refusal(errno)) return Failed(ReplaceResult::Create, errno);
        return std::nullopt;
    }
    if (ReplaceResult filled = Fill(fd.Get(), bytes, file); !filled) return filled;
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd.Get());
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (int tries = 0; tries < 16; ++tries) {
            const std::string temporary = TemporaryName(target, attempt == 1);
            if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                ::linkat(fd.Get(), "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0)
                return RenameInto(temporary, target);
            if (errno == ENAMETOOLONG) break;
            if (errno != EEXIST) return std::nullopt;
        }
    }
    return std::nullopt;
}

// A named temporary beside the target, created exclusively (never through a
// planted link) and renamed over it when complete.
ReplaceResult ReplaceThroughNamedFile(const std::string& target, std::string_view bytes, const NewFile& file) {
    std::string temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < 2 && !fd; ++attempt) {
        for (int tries = 0; tries < 16 && !fd; ++tries) {
            temporary = TemporaryName(target, attempt == 1);
            fd.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd && errno != EEXIST) break;
        }
        if (!fd && errno != ENAMETOOLONG) return Failed(ReplaceResult::Create, errno);
    }
    if (!fd) return Failed(ReplaceResult::Create, errno);
    ReplaceResult filled = Fill(fd.Get(), bytes, file);
    if (::close(fd.Release()) != 0 && filled) filled = Failed(ReplaceResult::Write, errno);
    if (!filled) {
        ::unlink(temporary.c_str());
        return filled;
    }
    return RenameInto(temporary, target);
}

// Writes into the existing file itself: the bytes before the cut to their
// length, then the flush.
ReplaceResult WriteInPlace(const std::string& target, std::string_view bytes, const struct stat& st) {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return Failed(ReplaceResult::Write, errno);
    struct stat now {};
    if (::fstat(fd.Get(), &now) != 0) return Failed(ReplaceResult::Write, errno);
    // Another file took the name since it was looked at.
    if (!S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return Failed(ReplaceResult::Refused, EINVAL);
    if (!WriteThroughSeam(fd.Get(), bytes) || ::ftruncate(fd.Get(), static_cast<off_t>(bytes.size())) != 0 ||
        ::fsync(fd.Get()) != 0)
        return Failed(ReplaceResult::Write, errno);
    if (::close(fd.Release()) != 0) return Failed(ReplaceResult::Write, errno);
    return {};
}

// Whether a new file could be renamed over target: the folder must take new
// names, and a sticky folder lets only the owner of the file or the folder
// replace it.
bool FolderTakesReplacement(const std::string& target, const struct stat& st) {
    const std::string folder = FolderOf(target);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return false;
    const uid_t me = ::geteuid();
    return !(dir.st_mode & S_ISVTX) || me == 0 || dir.st_uid == me || st.st_uid == me;
}

ReplaceResult ReplaceByRename(const std::string& target, std::string_view bytes, const NewFile& file) {
    RemoveLeftovers(target);
    std::optional<ReplaceResult> result = ReplaceThroughAnonymousFile(target, bytes, file);
    if (!result) result = ReplaceThroughNamedFile(target, bytes, file);
    return *result;
}

ReplaceResult ReplaceUserFile(const std::string& path, std::string_view bytes, mode_t mode) {
    std::string target = path;
    struct stat st {};
    bool exists = false;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real) return Failed(ReplaceResult::Refused, errno);
            target = real;
            std::free(real);
            if (::stat(target.c_str(), &st) != 0) return Failed(ReplaceResult::Refused, errno);
        }
        exists = true;
    } else if (errno != ENOENT) {
        return Failed(ReplaceResult::Refused, errno);
    }
    NewFile file;
    if (exists) {
        // Renaming over a device, a pipe or a folder would destroy it, and a
        // file this process may not write must stay as it is.
        if (!S_ISREG(st.st_mode)) return Failed(ReplaceResult::Refused, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Failed(ReplaceResult::Refused, errno);
        if (st.st_nlink > 1 || !FolderTakesReplacement(target, st)) return WriteInPlace(target, bytes, st);
        file.mode = st.st_mode & 07777;
        file.keepOwner = st.st_uid != ::geteuid() || st.st_gid != ::getegid();
        file.uid = st.st_uid;
        file.gid = st.st_gid;
    } else {
        file.mode = mode & 07777 & ~CurrentUmask();
    }
    const ReplaceResult result = ReplaceByRename(target, bytes, file);
    // A folder that refuses what its permissions seemed to allow (an access
    // control list, a security module): the file itself may still be written.
    if (exists && (result.step == ReplaceResult::Create || result.step == ReplaceResult::Rename) &&
        Refusal(result.error))
        return WriteInPlace(target, bytes, st);
    return result;
}

}  // namespace

void SetFileWriteFunction(FileWriteFunction function) { WriteFunction() = std::move(function); }

void SetAnonymousTemporaryFiles(bool allowed) { AnonymousAllowed() = allowed; }

ReplaceResult ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, ReplaceKind kind) {
    ReplaceResult result;
    if (path.empty()) result = Failed(ReplaceResult::Create, ENOENT);
    else if (kind == ReplaceKind::UserFile) result = ReplaceUserFile(path, bytes, mode);
    else result = ReplaceByRename(path, bytes, NewFile{static_cast<mode_t>(mode & 07777)});
    errno = result.error;
    return result;
}

}  // namespace zelvsc
