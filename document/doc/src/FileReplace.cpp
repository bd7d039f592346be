#include "document/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvsc {

namespace {

// What a temporary file's name carries after the target's name: the marker,
// the writing process's id and a random part. A crash leaves such a name
// only where the file system has no anonymous files; the next Save of the
// same target removes it once its process is gone.
const char kMarker[] = ".zvsave-";
// The name used when the target's own name leaves no room for a suffix.
const char kShortBase[] = ".zelvsc-save";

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

bool WriteAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = WriteSome(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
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
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string FolderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomPart() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string part(6, 'x');
    for (char& c : part) c = kChars[pick(generator)];
    return part;
}

// A temporary name beside target that names this process: target's name
// with the marker, or the short base where that would be too long.
std::string TemporaryName(const std::string& target, bool shortBase) {
    const std::string prefix = shortBase ? FolderOf(target) + "/" + kShortBase : target;
    return prefix + kMarker + std::to_string(::getpid()) + "-" + RandomPart();
}

// Removes what an earlier Save of target left behind when its process died
// (names of the target or the short base with the marker and a process id
// that no longer runs).
void RemoveLeftovers(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::string prefixes[] = {BaseOf(target) + kMarker, std::string(kShortBase) + kMarker};
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        for (const std::string& prefix : prefixes) {
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string rest = name.substr(prefix.size());
            char* end = nullptr;
            errno = 0;
            const long pid = std::strtol(rest.c_str(), &end, 10);
            if (errno || pid <= 0 || end == rest.c_str() || *end != '-' || std::string(end + 1).size() != 6) continue;
            if (pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
                (void)::unlinkat(::dirfd(dir), name.c_str(), 0);
        }
    }
    ::closedir(dir);
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Gives the new file its mode and, where the process may, the old owner;
// writes the bytes and flushes them.
bool FillNewFile(int fd, std::string_view bytes, bool exists, const struct stat& st) {
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd, mode) != 0) return false;
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) (void)::fchown(fd, st.st_uid, st.st_gid);
    return WriteAll(fd, bytes) && ::fsync(fd) == 0;
}

enum class Outcome { Done, Failed, FolderRefused };

Outcome FolderRefusal(int error) {
    return error == EACCES || error == EPERM ? Outcome::FolderRefused : Outcome::Failed;
}

// Renames a filled temporary over target; removes it when that fails.
Outcome RenameInto(const std::string& temporary, const std::string& target) {
    if (::rename(temporary.c_str(), target.c_str()) == 0) {
        SyncFolder(FolderOf(target));
        return Outcome::Done;
    }
    const int error = errno;
    ::unlink(temporary.c_str());
    return FolderRefusal(error);
}

// An anonymous file in the target's folder, given a name only once it is
// complete (and renamed over the target right after): a crash before leaves
// nothing. nullopt when the file system offers no anonymous files.
std::optional<Outcome> ReplaceThroughAnonymousFile(const std::string& target, std::string_view bytes, bool exists,
                                                   const struct stat& st) {
    if (!AnonymousAllowed()) return std::nullopt;
    int fd = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return Outcome::FolderRefused;
        return std::nullopt;
    }
    if (!FillNewFile(fd, bytes, exists, st)) {
        ::close(fd);
        return Outcome::Failed;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    std::optional<Outcome> outcome;
    for (int attempt = 0; attempt < 2 && !outcome; ++attempt) {
        for (int tries = 0; tries < 16; ++tries) {
            const std::string temporary = TemporaryName(target, attempt == 1);
            if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                ::linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0) {
                outcome = RenameInto(temporary, target);
                break;
            }
            if (errno == ENAMETOOLONG) break;
            if (errno != EEXIST) {
                attempt = 2;
                break;
            }
        }
    }
    ::close(fd);
    return outcome;  // no way to name it: the caller writes a named file instead
}

// A named temporary beside the target, renamed over it when complete.
Outcome ReplaceThroughNamedFile(const std::string& target, std::string_view bytes, bool exists, const struct stat& st) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        for (int tries = 0; tries < 16 && fd < 0; ++tries) {
            temporary = TemporaryName(target, attempt == 1);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0 && errno != ENAMETOOLONG) return FolderRefusal(errno);
    }
    if (fd < 0) return Outcome::Failed;
    bool ok = FillNewFile(fd, bytes, exists, st);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        return Outcome::Failed;
    }
    return RenameInto(temporary, target);
}

// Writes into the existing file itself: for a file with other names, which
// a rename would split from them, and where the folder takes no new file
// but the file may be written. The bytes are written before the file is cut
// to their length, and flushed.
bool WriteInPlace(const std::string& target, std::string_view bytes, const struct stat& st) {
    int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat now {};
    bool ok = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    ok = ok && WriteAll(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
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

}  // namespace

void SetFileWriteFunction(FileWriteFunction function) { WriteFunction() = std::move(function); }

void SetAnonymousTemporaryFiles(bool allowed) { AnonymousAllowed() = allowed; }

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
    if (path.empty()) return false;
    std::string target = path;
    struct stat st {};
    bool exists = false;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real) return false;
            target = real;
            std::free(real);
            if (::stat(target.c_str(), &st) != 0) return false;
        }
        exists = true;
    } else if (errno != ENOENT) {
        return false;
    }
    // Renaming over a device, a pipe or a folder would destroy it, and a
    // file this process may not write must stay as it is.
    if (exists && (!S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)) return false;
    if (exists && (st.st_nlink > 1 || !FolderTakesReplacement(target, st))) return WriteInPlace(target, bytes, st);

    RemoveLeftovers(target);
    std::optional<Outcome> outcome = ReplaceThroughAnonymousFile(target, bytes, exists, st);
    if (!outcome) outcome = ReplaceThroughNamedFile(target, bytes, exists, st);
    // A folder that refuses what its permissions seemed to allow (an access
    // control list, a security module): the file itself may still be written.
    if (*outcome == Outcome::FolderRefused && exists) return WriteInPlace(target, bytes, st);
    return *outcome == Outcome::Done;
}

}  // namespace zelvsc
