/*
 * Keeps one parsed copy of each hive file per process and brings it up to date before each use.
 * Reads and writes both go through Refresh, which parses the file only when its stamp has changed.
 * A write edits the cached tree in place and then saves it, so the cache is marked invalid
 * whenever tree and file may differ. Locks are taken in a fixed order: the table mutex briefly,
 * then the hive's mutex, then, for writes, the file lock between processes.
 */
#include "hive_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "hive_text.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"

namespace zelvsc::reg {
namespace {

// A larger file is not read at all and is treated as corrupt.
constexpr off_t kMaxHiveFile = 256 * 1024 * 1024;

// Identifies one version of the file. The default value, with exists false, stands for a missing
// file and equals no stamp taken from a real one.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    bool operator==(const Stamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Stamp StampOf(const struct stat& st) {
    Stamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

// The mutex guards all the other fields. corrupt is remembered with the stamp, so an unchanged bad
// file is reported again without being parsed again.
struct CachedHive {
    std::mutex mutex;
    bool valid = false;
    bool corrupt = false;
    Stamp stamp;
    Key root;
};

std::mutex g_tableMutex;
std::map<std::string, std::unique_ptr<CachedHive>> g_hives;

// Entries are never removed and each lives in its own allocation, so the reference stays good
// after the table lock is released.
CachedHive& HiveFor(const std::string& path) {
    std::lock_guard lock(g_tableMutex);
    auto& slot = g_hives[path];
    if (!slot) slot = std::make_unique<CachedHive>();
    return *slot;
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". Both "/" and "." give themselves, which is
// how MayWriteHive knows it cannot climb further.
std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A failed write step as the registry reports it.
DWORD WriteError(int err) { return Win32ErrorFromErrno(err, ERROR_CANTWRITE); }

// Brings the cache up to date with the file. Caller holds hive.mutex.
DWORD Refresh(const std::string& path, CachedHive& hive) {
    const RegularFile file = OpenRegularFile(path, O_NOFOLLOW);
    if (file.status == RegularFile::OpenFailed) {
        // Only a missing file means an empty hive. Other open failures are reported and leave the
        // cache as it was.
        if (file.error != ENOENT) return file.error == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
        hive.root = Key();
        hive.stamp = Stamp();
        hive.valid = true;
        hive.corrupt = false;
        return ERROR_SUCCESS;
    }
    if (!file) return ERROR_CANTREAD;
    const int fd = file.fd.Get();
    const struct stat& st = file.st;
    Stamp stamp = StampOf(st);
    if (hive.valid && hive.stamp == stamp) return hive.corrupt ? ERROR_CANTREAD : ERROR_SUCCESS;
    std::string text;
    bool ok = st.st_size <= kMaxHiveFile;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == text.size();
    }
    hive.stamp = stamp;
    hive.valid = true;
    hive.corrupt = !(ok && ReadHiveText(text, hive.root));
    // A failed parse may have filled part of the tree, so it is dropped.
    if (hive.corrupt) hive.root = Key();
    return hive.corrupt ? ERROR_CANTREAD : ERROR_SUCCESS;
}

}  // namespace

bool MayWriteHive(const std::string& hivePath) {
    std::string dir = Parent(hivePath);
    struct stat st;
    while (stat(dir.c_str(), &st) != 0) {
        std::string up = Parent(dir);
        if (up == dir) return false;
        dir = up;
    }
    // Saving creates files beside the hive, which needs write and search rights on the folder. The
    // check uses the effective user, as the file operations themselves do.
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    // A rename needs no write right on the old file, so a read-only hive has to be refused here.
    if (stat(hivePath.c_str(), &st) == 0 && faccessat(AT_FDCWD, hivePath.c_str(), W_OK, AT_EACCESS) != 0) return false;
    return true;
}

DWORD ReadHive(const std::string& hivePath, const std::function<DWORD(const Key&)>& reader) {
    CachedHive& hive = HiveFor(hivePath);
    // The callback runs with this non-recursive mutex held, so it must not read or write the same
    // hive again, nor keep references into the tree.
    std::lock_guard lock(hive.mutex);
    DWORD err = Refresh(hivePath, hive);
    if (err != ERROR_SUCCESS) return err;
    return reader(hive.root);
}

DWORD WriteHive(const std::string& hivePath, bool privateHive, const std::function<Change(Key&)>& mutation) {
    if (!MayWriteHive(hivePath)) return ERROR_ACCESS_DENIED;
    std::string dir = Parent(hivePath);
    // The folder must exist before the lock file can be created in it.
    if (int err = MakeFolders(dir, privateHive ? 0700 : 0755); err != 0) return WriteError(err);

    CachedHive& hive = HiveFor(hivePath);
    std::lock_guard lock(hive.mutex);
    mode_t fileMode = privateHive ? 0600 : 0644;
    // The lock sits on a separate file because each save replaces the hive, and a lock on the old
    // file would not stop a process that opens the new one. Closing the descriptor on return
    // releases it.
    const UniqueFd lockFd(open((hivePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, fileMode));
    if (lockFd.Get() < 0) return WriteError(errno);
    while (flock(lockFd.Get(), LOCK_EX) != 0)
        if (errno != EINTR) return ERROR_CANTWRITE;

    // Reading again under the lock applies the mutation to the latest saved content, so another
    // process's change is not lost.
    if (DWORD err = Refresh(hivePath, hive); err != ERROR_SUCCESS) return err;
    Change change = mutation(hive.root);
    if (change.error != ERROR_SUCCESS || !change.changed) {
        // A failed mutation may have left partial edits in the cache.
        if (change.error != ERROR_SUCCESS) hive.valid = false;
        return change.error;
    }

    const ReplaceResult replaced = ReplaceFile(hivePath, WriteHiveText(hive.root), fileMode, ReplaceKind::State);
    if (!replaced) {
        // The tree holds edits that may not be on disk, so the next use must load the file again.
        hive.valid = false;
        return replaced.step == ReplaceResult::Write ? ERROR_CANTWRITE : WriteError(replaced.error);
    }
    struct stat st;
    // Renaming changes the file's ctime; take the stamp the readers will see.
    if (stat(hivePath.c_str(), &st) == 0) hive.stamp = StampOf(st);
    else hive.valid = false;
    return ERROR_SUCCESS;
}

}  // namespace zelvsc::reg
