// The file replacement under Save, on the cases the window does not reach:
// links, files that are not regular, names without room for a suffix,
// folders that take no new file, files with several names, crashes mid-Save.

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "DocFileFixture.h"
#include "document/FileReplace.h"

namespace zelvsc::test::docfile {
namespace {

TEST(FileReplace, ALinkIsFollowedAndStaysALink) {
    TempFolder folder;
    WriteBytes(folder.File("real.xml"), "old");
    ASSERT_EQ(::symlink("real.xml", folder.File("link.xml").c_str()), 0);
    EXPECT_TRUE(zelvsc::ReplaceFileContents(folder.File("link.xml"), "new"));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.File("link.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(folder.File("real.xml")), "new");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"link.xml", "real.xml"}));
}

TEST(FileReplace, TargetsThatAreNoRegularFileAreLeftAlone) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo(folder.File("pipe.xml").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.File("dir.xml").c_str(), 0700), 0);
    for (const char* name : {"pipe.xml", "dir.xml", "missing/list.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(zelvsc::ReplaceFileContents(folder.File(name), "new"));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(folder.File("pipe.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dir.xml", "pipe.xml"}));
}

TEST(FileReplace, ANameWithoutRoomForASuffixIsStillReplaced) {
    TempFolder folder;
    const std::string name = std::string(251, 'n') + ".xml";  // 255, the longest name
    WriteBytes(folder.File(name), "old");
    ASSERT_EQ(ReadBytes(folder.File(name)), "old");
    EXPECT_TRUE(zelvsc::ReplaceFileContents(folder.File(name), "new"));
    EXPECT_EQ(ReadBytes(folder.File(name)), "new");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{name}));
}

// Runs step in a child process with the rights of a normal user (nobody,
// when this process is root; this process's own otherwise) and gives its
// outcome. The folder is opened to that user first.
bool AsNormalUser(const TempFolder& folder, const std::function<bool()>& step) {
    if (::geteuid() != 0) return step();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        ADD_FAILURE() << "no user nobody";
        return false;
    }
    struct stat st {};
    EXPECT_EQ(::stat(folder.path().c_str(), &st), 0);
    EXPECT_EQ(::chmod(folder.path().c_str(), (st.st_mode & 07777) | 0755), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(100);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 100) << "could not drop rights";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

TEST(FileReplace, AFileThisProcessMayNotWriteIsLeftAlone) {
    TempFolder folder;
    WriteBytes(folder.File("ro.xml"), "old");
    ASSERT_EQ(::chmod(folder.File("ro.xml").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    EXPECT_FALSE(AsNormalUser(folder, [&] { return zelvsc::ReplaceFileContents(folder.File("ro.xml"), "new"); }));
    EXPECT_EQ(ReadBytes(folder.File("ro.xml")), "old");
}

// Where the folder takes no new file from this user but the file may be
// written, Save writes into the file itself: its name, inode and owner stay,
// and the old, longer contents are cut to the new length.
TEST(FileReplace, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    struct Case {
        const char* name;
        mode_t folderMode;
    } cases[] = {
        {"folder without write permission", 0555},
        {"sticky folder of another user", 01777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string sub = folder.File("sub");
        const std::string file = sub + "/list.xml";
        ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
        WriteBytes(file, "the old contents, longer than the new");
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(sub.c_str(), c.folderMode), 0);
        const ino_t inode = InodeOf(file);
        EXPECT_TRUE(AsNormalUser(folder, [&] { return zelvsc::ReplaceFileContents(file, "new"); }));
        EXPECT_EQ(ReadBytes(file), "new");
        EXPECT_EQ(InodeOf(file), inode);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), std::filesystem::directory_iterator()), 1);
    }
}

// A file with other names keeps them: all of them show the new contents.
TEST(FileReplace, AFileWithSeveralNamesIsWrittenInPlace) {
    TempFolder folder;
    WriteBytes(folder.File("a.xml"), "old contents");
    ASSERT_EQ(::link(folder.File("a.xml").c_str(), folder.File("b.xml").c_str()), 0);
    const ino_t inode = InodeOf(folder.File("a.xml"));
    EXPECT_TRUE(zelvsc::ReplaceFileContents(folder.File("a.xml"), "new"));
    EXPECT_EQ(ReadBytes(folder.File("a.xml")), "new");
    EXPECT_EQ(ReadBytes(folder.File("b.xml")), "new");
    EXPECT_EQ(InodeOf(folder.File("a.xml")), inode);
    EXPECT_EQ(InodeOf(folder.File("b.xml")), inode);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.xml", "b.xml"}));
}

// kill -9 of a process in the middle of its Save (paused by the write seam
// after half the bytes): with anonymous temporary files nothing is left;
// with named ones the leftover goes with the next Save of that target. The
// target keeps its old contents either way.
TEST(FileReplace, AKillMidSaveLeavesNoTemporaryFile) {
    for (bool anonymous : {true, false}) {
        SCOPED_TRACE(anonymous ? "anonymous" : "named");
        TempFolder folder;
        const std::string file = folder.File("list.xml");
        WriteBytes(file, "old");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            zelvsc::SetAnonymousTemporaryFiles(anonymous);
            int calls = 0;
            zelvsc::SetFileWriteFunction([&](int fd, const void* p, std::size_t n) -> ssize_t {
                if (calls++ == 0) return ::write(fd, p, n / 2);
                (void)::write(ready[1], "x", 1);
                for (;;) ::pause();
            });
            (void)zelvsc::ReplaceFileContents(file, std::string(1 << 16, 'n'));
            ::_exit(0);
        }
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        EXPECT_EQ(::poll(&wait, 1, 5000), 1) << "the child never paused mid-write";
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        EXPECT_EQ(ReadBytes(file), "old");
        if (anonymous) {
            EXPECT_EQ(folder.Names(), (std::vector<std::string>{"list.xml"}));
        }

        zelvsc::SetAnonymousTemporaryFiles(anonymous);
        EXPECT_TRUE(zelvsc::ReplaceFileContents(file, "new"));
        zelvsc::SetAnonymousTemporaryFiles(true);
        EXPECT_EQ(ReadBytes(file), "new");
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"list.xml"}));
    }
}

}  // namespace
}  // namespace zelvsc::test::docfile
