// ReplaceFile, the one way files are replaced: state files (exact mode,
// links replaced) and users' files (mode and owner kept, links followed,
// written in place where a rename cannot do the job); failures that keep
// the old file; names without room for a suffix; crashes mid-replacement.

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "zelvsc_test/TempDir.h"

namespace {

using zelvsc::ReplaceKind;
using zelvsc::ReplaceResult;
using zelvsc::test::TempDir;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ReplaceResult Save(const std::string& path, const std::string& bytes) {
    return zelvsc::ReplaceFile(path, bytes, 0666, ReplaceKind::UserFile);
}

// Under umask 027 a state file gets exactly its mode, and whatever was at
// its name (a link too) is replaced; a user's new file gets the mode less
// the umask, and an existing one keeps its own mode, and a link is followed.
TEST(ReplaceFile, StateFilesGetTheirModeUsersFilesKeepTheirs) {
    TempDir dir;
    const mode_t saved = ::umask(027);
    const std::string state = dir.File("state");
    WriteBytes(state, "old contents, longer than the new");
    WriteBytes(dir.File("victim"), "keep");
    std::filesystem::create_symlink(dir.File("victim"), dir.File("linked-state"));
    const bool stateDone =
        static_cast<bool>(zelvsc::ReplaceFile(state, "new", 0600, ReplaceKind::State)) &&
        static_cast<bool>(zelvsc::ReplaceFile(dir.File("linked-state"), "x", 0644, ReplaceKind::State));
    const bool userNew = static_cast<bool>(Save(dir.File("new.xml"), "a"));
    WriteBytes(dir.File("own.xml"), "old");
    ::chmod(dir.File("own.xml").c_str(), 0604);
    const bool userOld = static_cast<bool>(Save(dir.File("own.xml"), "b"));
    ::umask(saved);
    ASSERT_TRUE(stateDone && userNew && userOld);
    EXPECT_EQ(ReadBytes(state), "new");
    EXPECT_EQ(ModeOf(state), 0600u);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.File("linked-state"))));
    EXPECT_EQ(ModeOf(dir.File("linked-state")), 0644u);
    EXPECT_EQ(ReadBytes(dir.File("victim")), "keep");
    EXPECT_EQ(ModeOf(dir.File("new.xml")), 0640u);
    EXPECT_EQ(ModeOf(dir.File("own.xml")), 0604u);
    EXPECT_EQ(ReadBytes(dir.File("own.xml")), "b");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"linked-state", "new.xml", "own.xml", "state", "victim"}));
}

TEST(ReplaceFile, ALinkToAUsersFileIsFollowedAndStaysALink) {
    TempDir dir;
    WriteBytes(dir.File("real.xml"), "old");
    ASSERT_EQ(::symlink("real.xml", dir.File("link.xml").c_str()), 0);
    EXPECT_TRUE(Save(dir.File("link.xml"), "new"));
    struct stat st {};
    ASSERT_EQ(::lstat(dir.File("link.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(dir.File("real.xml")), "new");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"link.xml", "real.xml"}));
}

// Each failure names its step and errno, leaves what was there and no
// temporary file.
TEST(ReplaceFile, SaysWhichStepFailedAndKeepsWhatWasThere) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("pipe.xml").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.File("dir.xml/inside"));
    ASSERT_EQ(::symlink("nowhere", dir.File("dangling.xml").c_str()), 0);
    struct Case {
        const char* name;
        ReplaceKind kind;
        ReplaceResult::Step step;
        int error;
    } cases[] = {
        {"missing/list.xml", ReplaceKind::UserFile, ReplaceResult::Create, ENOENT},
        {"missing/state", ReplaceKind::State, ReplaceResult::Create, ENOENT},
        {"pipe.xml", ReplaceKind::UserFile, ReplaceResult::Refused, EINVAL},
        {"dir.xml", ReplaceKind::UserFile, ReplaceResult::Refused, EISDIR},
        {"dangling.xml", ReplaceKind::UserFile, ReplaceResult::Refused, ENOENT},
        // A state file's name is the program's own: written, then the rename
        // fails.
        {"dir.xml", ReplaceKind::State, ReplaceResult::Rename, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        const ReplaceResult result = zelvsc::ReplaceFile(dir.File(c.name), "new", 0644, c.kind);
        EXPECT_EQ(result.step, c.step);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(errno, c.error);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(dir.File("pipe.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("dir.xml/inside")));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dangling.xml", "dir.xml", "pipe.xml"}));
}

TEST(ReplaceFile, ANameWithoutRoomForASuffixIsStillReplaced) {
    for (bool anonymous : {true, false}) {
        SCOPED_TRACE(anonymous ? "anonymous" : "named");
        TempDir dir;
        const std::string name = std::string(251, 'n') + ".xml";  // 255, the longest name
        WriteBytes(dir.File(name), "old");
        ASSERT_EQ(ReadBytes(dir.File(name)), "old");
        zelvsc::SetAnonymousTemporaryFiles(anonymous);
        EXPECT_TRUE(Save(dir.File(name), "new"));
        EXPECT_TRUE(zelvsc::ReplaceFile(dir.File(name), "newer", 0644, ReplaceKind::State));
        zelvsc::SetAnonymousTemporaryFiles(true);
        EXPECT_EQ(ReadBytes(dir.File(name)), "newer");
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{name}));
    }
}

// Runs step in a child process with the rights of a normal user (nobody,
// when this process is root; this process's own otherwise) and gives its
// outcome. The folder is opened to that user first.
bool AsNormalUser(const TempDir& dir, const std::function<bool()>& step) {
    if (::geteuid() != 0) return step();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        ADD_FAILURE() << "no user nobody";
        return false;
    }
    struct stat st {};
    EXPECT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(::chmod(dir.path().c_str(), (st.st_mode & 07777) | 0755), 0);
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

TEST(ReplaceFile, AUsersFileThisProcessMayNotWriteIsLeftAlone) {
    TempDir dir;
    WriteBytes(dir.File("ro.xml"), "old");
    ASSERT_EQ(::chmod(dir.File("ro.xml").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    EXPECT_FALSE(AsNormalUser(dir, [&] {
        const ReplaceResult result = Save(dir.File("ro.xml"), "new");
        return result || result.step != ReplaceResult::Refused || result.error != EACCES;
    }));
    EXPECT_EQ(ReadBytes(dir.File("ro.xml")), "old");
}

// Where the folder takes no new file from this user but the file may be
// written, the user's file is written in place: its name, inode and owner
// stay, and the old, longer contents are cut to the new length.
TEST(ReplaceFile, AWritableUsersFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    struct Case {
        const char* name;
        mode_t folderMode;
    } cases[] = {
        {"folder without write permission", 0555},
        {"sticky folder of another user", 01777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string sub = dir.File("sub");
        const std::string file = sub + "/list.xml";
        ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
        WriteBytes(file, "the old contents, longer than the new");
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(sub.c_str(), c.folderMode), 0);
        const ino_t inode = InodeOf(file);
        EXPECT_TRUE(AsNormalUser(dir, [&] { return static_cast<bool>(Save(file, "new")); }));
        EXPECT_EQ(ReadBytes(file), "new");
        EXPECT_EQ(InodeOf(file), inode);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
        EXPECT_EQ(Names(sub), (std::vector<std::string>{"list.xml"}));
    }
}

// A user's file with other names keeps them: all of them show the new
// contents. A state file's name is replaced on its own.
TEST(ReplaceFile, AUsersFileWithSeveralNamesIsWrittenInPlace) {
    TempDir dir;
    WriteBytes(dir.File("a.xml"), "old contents");
    ASSERT_EQ(::link(dir.File("a.xml").c_str(), dir.File("b.xml").c_str()), 0);
    const ino_t inode = InodeOf(dir.File("a.xml"));
    EXPECT_TRUE(Save(dir.File("a.xml"), "new"));
    EXPECT_EQ(ReadBytes(dir.File("a.xml")), "new");
    EXPECT_EQ(ReadBytes(dir.File("b.xml")), "new");
    EXPECT_EQ(InodeOf(dir.File("a.xml")), inode);
    EXPECT_EQ(InodeOf(dir.File("b.xml")), inode);

    EXPECT_TRUE(zelvsc::ReplaceFile(dir.File("a.xml"), "state", 0644, ReplaceKind::State));
    EXPECT_EQ(ReadBytes(dir.File("a.xml")), "state");
    EXPECT_EQ(ReadBytes(dir.File("b.xml")), "new");
    EXPECT_NE(InodeOf(dir.File("a.xml")), inode);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.xml", "b.xml"}));
}

// kill -9 of a process in the middle of a replacement (paused by the write
// seam after half the bytes): with anonymous temporary files nothing is
// left; with named ones the leftover is hidden, names the dead process and
// goes with the next replacement of that target, while the name of a
// process that still runs (pid 1) stays. The target keeps its old contents
// either way.
TEST(ReplaceFile, AKillMidReplacementLeavesNoTemporaryFile) {
    for (ReplaceKind kind : {ReplaceKind::UserFile, ReplaceKind::State}) {
        for (bool anonymous : {true, false}) {
            SCOPED_TRACE(std::string(kind == ReplaceKind::State ? "state, " : "user's file, ") +
                         (anonymous ? "anonymous" : "named"));
            TempDir dir;
            const std::string file = dir.File("list.xml");
            WriteBytes(file, "old");
            const std::string live = dir.File(".list.xml.zvsave-1-abcdef");
            WriteBytes(live, "in flight");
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
                (void)zelvsc::ReplaceFile(file, std::string(1 << 16, 'n'), 0644, kind);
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
            std::vector<std::string> names = Names(dir.path());
            if (anonymous) {
                EXPECT_EQ(names, (std::vector<std::string>{".list.xml.zvsave-1-abcdef", "list.xml"}));
            } else {
                ASSERT_EQ(names.size(), 3u);
                const std::string& left = names[0] == ".list.xml.zvsave-1-abcdef" ? names[1] : names[0];
                EXPECT_EQ(left.rfind(".list.xml.zvsave-" + std::to_string(child) + "-", 0), 0u) << left;
            }

            zelvsc::SetAnonymousTemporaryFiles(anonymous);
            EXPECT_TRUE(zelvsc::ReplaceFile(dir.File("other.xml"), "other", 0644, kind));
            EXPECT_TRUE(zelvsc::ReplaceFile(file, "new", 0644, kind));
            zelvsc::SetAnonymousTemporaryFiles(true);
            EXPECT_EQ(ReadBytes(file), "new");
            EXPECT_EQ(Names(dir.path()),
                      (std::vector<std::string>{".list.xml.zvsave-1-abcdef", "list.xml", "other.xml"}));
        }
    }
}

}  // namespace
