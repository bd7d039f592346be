/*
 * Checks the file helpers against real pipes, fifos, links and permission bits: writing in full,
 * making folders, turning errno into Win32 codes, opening regular files only, owning a descriptor
 * and judging a target before it is written. Each test sets up what it needs, so the tests may run
 * in any order, but some cases within a test build on earlier ones. Where a result rests on
 * permission bits, root is treated apart, because those bits do not hold it back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/unique_fd.h"
#include "zelvsc_test/TempDir.h"

namespace {

using zelvsc::test::TempDir;

// Follows links, and drops the file type from the mode. A failed stat gives 0, the same as a file
// without any permission bits.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(WriteAll, WritesEveryByteThroughShortWrites) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // More than a pipe holds: the writer meets short writes while the
    // reader drains.
    const std::string bytes(1 << 20, 'x');
    std::string got;
    // The reader needs its own thread: with nobody draining the pipe, a blocking write of this
    // much would wait for ever once the pipe is full.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(zelvsc::WriteAll(ends[1], bytes));
    ::close(ends[1]);
    // The write end has to be closed first, or the reader's last read would wait and the join with
    // it. Only after the join may this thread look at got.
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(got, bytes);

    // Cleared so that EBADF can only come from the call below.
    errno = 0;
    EXPECT_FALSE(zelvsc::WriteAll(-1, "x"));
    EXPECT_EQ(errno, EBADF);
    // With nothing to write, even an invalid descriptor counts as success.
    EXPECT_TRUE(zelvsc::WriteAll(-1, ""));
}

// The result is the errno value itself, with 0 for success, which includes a folder that was there
// already.
TEST(MakeFolders, MakesParentsAndSaysWhatIsInTheWay) {
    TempDir dir;
    { std::ofstream(dir.File("file")) << "x"; }
    // The order matters: the second case finds a/b because the first made it as a parent of a/b/c.
    struct Case {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"new with parents", dir.File("a/b/c"), 0},
        {"existing folder", dir.File("a/b"), 0},
        {"trailing slash", dir.File("d/e/"), 0},
        {"a file in the way", dir.File("file"), ENOTDIR},
        {"a file as a parent", dir.File("file/below"), ENOTDIR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zelvsc::MakeFolders(c.path), c.error) << c.name;
        EXPECT_EQ(std::filesystem::is_directory(c.path), c.error == 0) << c.name;
    }
    EXPECT_EQ(zelvsc::MakeFolders(dir.File("private/inner"), 0700), 0);
    // Masked to the nine permission bits, since a new folder can inherit the set-group-ID bit from
    // its parent.
    EXPECT_EQ(ModeOf(dir.File("private/inner")) & 0777, 0700u);
    // Mode 0500 lets the folder be searched but takes no new entry. Root would get past it, so the
    // check is left out there; the mode is restored afterwards so that the contents can be
    // deleted.
    if (::geteuid() != 0) {
        ::chmod(dir.File("a").c_str(), 0500);
        EXPECT_EQ(zelvsc::MakeFolders(dir.File("a/denied")), EACCES);
        ::chmod(dir.File("a").c_str(), 0755);
    }
}

TEST(Win32ErrorFromErrno, FileErrorsHaveTheirWordsAndTheRestTheCallers) {
    struct Case {
        int error;
        DWORD expected;
    } cases[] = {
        {0, ERROR_SUCCESS},           {EACCES, ERROR_ACCESS_DENIED},  {EPERM, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED}, {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {ENOSPC, ERROR_CANTWRITE},    {ENOTDIR, ERROR_CANTWRITE},
    };
    // The second argument is the code for errors without one of their own: ENOSPC and ENOTDIR
    // expect the value passed here, and EIO, called without it, expects ERROR_GEN_FAILURE.
    for (const Case& c : cases) EXPECT_EQ(zelvsc::Win32ErrorFromErrno(c.error, ERROR_CANTWRITE), c.expected) << c.error;
    EXPECT_EQ(zelvsc::Win32ErrorFromErrno(EIO), ERROR_GEN_FAILURE);
}

TEST(OpenRegularFile, OpensOnlyRegularFilesAndNeverWaits) {
    TempDir dir;
    { std::ofstream(dir.File("plain")) << "12345"; }
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);  // no writer: a blocking open would wait
    std::filesystem::create_symlink(dir.File("plain"), dir.File("link"));
    using zelvsc::RegularFile;
    // The two failures differ in error: OpenFailed carries the errno of the open, while Refused,
    // for something that exists but is not a regular file, carries 0. The same link opens or fails
    // with ELOOP depending on O_NOFOLLOW.
    struct Case {
        std::string path;
        int flags;
        RegularFile::Status status;
        int error;
    } cases[] = {
        {dir.File("plain"), 0, RegularFile::Opened, 0},
        {dir.File("link"), 0, RegularFile::Opened, 0},
        {dir.File("link"), O_NOFOLLOW, RegularFile::OpenFailed, ELOOP},
        {dir.File("missing"), 0, RegularFile::OpenFailed, ENOENT},
        {dir.File("fifo"), 0, RegularFile::Refused, 0},
        {dir.path(), 0, RegularFile::Refused, 0},
        {"/dev/null", 0, RegularFile::Refused, 0},
    };
    for (const Case& c : cases) {
        const RegularFile file = zelvsc::OpenRegularFile(c.path, c.flags);
        EXPECT_EQ(file.status, c.status) << c.path;
        EXPECT_EQ(file.error, c.error) << c.path;
        EXPECT_EQ(static_cast<bool>(file.fd), c.status == RegularFile::Opened) << c.path;
        if (!file) continue;
        // For the link too this is the size of "12345", so st describes the target; a link's own
        // size is the length of the path it holds.
        EXPECT_EQ(file.st.st_size, 5) << c.path;
        // O_NONBLOCK keeps the open of a fifo from waiting, but it must not stay set on the
        // descriptor handed out.
        EXPECT_EQ(::fcntl(file.fd.Get(), F_GETFL) & O_NONBLOCK, 0) << "reading blocks as usual: " << c.path;
        char buf[8];
        EXPECT_EQ(::read(file.fd.Get(), buf, sizeof buf), 5);
    }
}

// Asks about the number, not the file: a closed number that was given out again would count as
// open, so ask before anything else is opened.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceKeepingErrnoAndHandsOver) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        zelvsc::UniqueFd fd(raw);
        // The source must end up empty, or both objects would close the same number.
        zelvsc::UniqueFd moved(std::move(fd));
        EXPECT_FALSE(fd);
        EXPECT_EQ(moved.Get(), raw);
        // A value close has no reason to set, so finding it after Reset shows that errno was kept.
        errno = EADDRINUSE;
        moved.Reset();
        EXPECT_EQ(errno, EADDRINUSE);  // an error path may close before it reports
        EXPECT_FALSE(IsOpen(raw));
    }
    raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    zelvsc::UniqueFd kept(raw);
    // Release gives up ownership, so the Reset that follows has nothing to close and the
    // descriptor is the test's to close.
    EXPECT_EQ(kept.Release(), raw);
    kept.Reset();
    EXPECT_TRUE(IsOpen(raw));
    ::close(raw);
}

}  // namespace

namespace {

// Each kind of target, for the file a user's program replaces (a trace) and
// the one it writes as it stands (a report): what is refused, naming what.
TEST(CheckWritable, RefusesWhatCouldNotBeWrittenAndNamesWhy) {
    TempDir dir;
    const std::string d = dir.path();
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // its mode is changed or it is checked.
    std::ofstream(d + "/plain") << "x";
    std::ofstream(d + "/readonly") << "x";
    ::chmod((d + "/readonly").c_str(), 0444);
    std::filesystem::create_directory(d + "/folder");
    std::filesystem::create_directory(d + "/closed");
    ::chmod((d + "/closed").c_str(), 0555);
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(d + "/plain", d + "/link");
    std::filesystem::create_symlink(d + "/gone", d + "/dangling");
    const bool root = ::geteuid() == 0;  // root may write where the bits say no

    using zelvsc::WriteTarget;
    struct Case {
        std::string path;
        WriteTarget target;
        bool ok;
        std::string subject;  // when refused
        std::string reason;
    };
    // Copied into strings at once, because a later strerror call may overwrite the text an earlier
    // one returned.
    const std::string notRegular = "not a regular file", isDir = std::strerror(EISDIR), missing = std::strerror(ENOENT),
                      notDir = std::strerror(ENOTDIR), denied = std::strerror(EACCES);
    // Replace refuses a fifo, a device or a dangling link, while Stream accepts them. For the two
    // targets closed by their mode bits, ok is root itself: true for root, and otherwise a refusal
    // with the subject and reason given.
    const Case cases[] = {
        {d + "/new", WriteTarget::Replace, true, "", ""},
        {d + "/new", WriteTarget::Stream, true, "", ""},
        {d + "/plain", WriteTarget::Replace, true, "", ""},
        {d + "/link", WriteTarget::Replace, true, "", ""},
        {d + "/folder", WriteTarget::Replace, false, d + "/folder", isDir},
        {d + "/folder", WriteTarget::Stream, false, d + "/folder", isDir},
        {d + "/fifo", WriteTarget::Replace, false, d + "/fifo", notRegular},
        {d + "/fifo", WriteTarget::Stream, true, "", ""},
        {"/dev/null", WriteTarget::Replace, false, "/dev/null", notRegular},
        {"/dev/null", WriteTarget::Stream, true, "", ""},
        {d + "/dangling", WriteTarget::Replace, false, d + "/dangling", missing},
        {d + "/dangling", WriteTarget::Stream, true, "", ""},  // open creates its target
        {d + "/missing/new", WriteTarget::Replace, false, d + "/missing", missing},
        {d + "/missing/new", WriteTarget::Stream, false, d + "/missing", missing},
        {d + "/plain/new", WriteTarget::Stream, false, d + "/plain/new", notDir},
        {d + "/readonly", WriteTarget::Replace, root, d + "/readonly", denied},
        {d + "/closed/new", WriteTarget::Stream, root, d + "/closed", denied},
    };
    for (const Case& c : cases) {
        const zelvsc::WriteCheck check = zelvsc::CheckWritable(c.path, c.target);
        const std::string label = c.path + (c.target == WriteTarget::Replace ? " (replace)" : " (stream)");
        EXPECT_EQ(check.ok, c.ok) << label << ": " << check.subject << ": " << check.reason;
        // Subject and reason are compared only for a refusal that was expected and happened; a
        // wrong ok has been reported above.
        if (c.ok || check.ok) continue;
        EXPECT_EQ(check.subject, c.subject) << label;
        EXPECT_EQ(check.reason, c.reason) << label;
        // True when the folder is to blame: "/missing/new" is refused with "/missing" as its
        // subject, so folder is true, while "/plain/new" names the whole path and gives false.
        EXPECT_EQ(check.folder, c.subject != c.path) << label;
    }
    // A name in the current folder: the folder is ".".
    EXPECT_TRUE(zelvsc::CheckWritable("zelvsc-no-such-file-here", WriteTarget::Replace) || ::access(".", W_OK) != 0);
}

}  // namespace
