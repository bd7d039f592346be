#include "document/FileReplace.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvsc {

namespace {

FileWriteFunction& WriteFunction()
{
    static FileWriteFunction function;
    return function;
}

ssize_t WriteSome(int fd, const char* pData, std::size_t nBytes)
{
    if (const FileWriteFunction& function = WriteFunction())
        return function(fd, pData, nBytes);
    return ::write(fd, pData, nBytes);
}

bool WriteAll(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = WriteSome(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The process's umask, read without changing it where the kernel reports it;
// otherwise set and restored at once.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string FolderOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A new, empty file beside target; its name is in *pName.
int CreateTemporaryBeside(const std::string& target, std::string* pName)
{
    *pName = target + ".XXXXXX";
    int fd = ::mkostemp(pName->data(), O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG) {
        // The target's own name leaves no room for a suffix.
        *pName = FolderOf(target) + "/.zelvsc-save.XXXXXX";
        fd = ::mkostemp(pName->data(), O_CLOEXEC);
    }
    return fd;
}

void SyncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

void SetFileWriteFunction(FileWriteFunction function)
{
    WriteFunction() = std::move(function);
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes)
{
    if (path.empty())
        return false;
    std::string target = path;
    struct stat st {};
    bool exists = false;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real)
                return false;
            target = real;
            std::free(real);
            if (::stat(target.c_str(), &st) != 0)
                return false;
        }
        exists = true;
    } else if (errno != ENOENT) {
        return false;
    }
    // Renaming over a device, a pipe or a folder would destroy it, and a
    // file this process may not write must stay as it is.
    if (exists && (!S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return false;

    std::string temporary;
    int fd = CreateTemporaryBeside(target, &temporary);
    if (fd < 0)
        return false;
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    bool ok = ::fchmod(fd, mode) == 0;
    if (ok && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        (void)::fchown(fd, st.st_uid, st.st_gid);
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) {
        SyncFolder(FolderOf(target));
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace zelvsc
