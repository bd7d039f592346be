// The file replacement under Save, on the cases the window does not reach:
// links, files that are not regular, names without room for a suffix.

#include <sys/stat.h>
#include <unistd.h>

#include "DocFileFixture.h"
#include "document/FileReplace.h"

namespace docfiletest {
namespace {

TEST(FileReplace, ALinkIsFollowedAndStaysALink)
{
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

TEST(FileReplace, TargetsThatAreNoRegularFileAreLeftAlone)
{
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

TEST(FileReplace, ANameWithoutRoomForASuffixIsStillReplaced)
{
    TempFolder folder;
    const std::string name = std::string(251, 'n') + ".xml";  // 255, the longest name
    WriteBytes(folder.File(name), "old");
    ASSERT_EQ(ReadBytes(folder.File(name)), "old");
    EXPECT_TRUE(zelvsc::ReplaceFileContents(folder.File(name), "new"));
    EXPECT_EQ(ReadBytes(folder.File(name)), "new");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{name}));
}

TEST(FileReplace, AFileThisProcessMayNotWriteIsLeftAlone)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write every file";
    TempFolder folder;
    WriteBytes(folder.File("ro.xml"), "old");
    ASSERT_EQ(::chmod(folder.File("ro.xml").c_str(), 0444), 0);
    EXPECT_FALSE(zelvsc::ReplaceFileContents(folder.File("ro.xml"), "new"));
    EXPECT_EQ(ReadBytes(folder.File("ro.xml")), "old");
}

}  // namespace
}  // namespace docfiletest
