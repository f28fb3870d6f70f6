#include "platform/hiddenfiles.h"

#include "support/testsupport.h"

#include <QFile>

#include <sys/stat.h>

using namespace tarnwick::platform;
using namespace tarnwick::test;

namespace {

class HiddenFilesTest : public TempFolderTest { };

} // namespace

TEST_F(HiddenFilesTest, HiddenRuleReadsTheFoldersList)
{
    makeFolder(temp.file("box"));
    writeFile(temp.file("box/.hidden"), "secret\r\n\nnotes.txt\n\xff\xfe\n");
    for (const char* name : {"secret", "notes.txt", ".dot", "visible", "secret "})
        writeFile(temp.file(QString("box/") + name), "");
    EXPECT_TRUE(HiddenFiles::isHidden(temp.file("box/secret")));
    EXPECT_TRUE(HiddenFiles::isHidden(temp.file("box/notes.txt")));
    EXPECT_TRUE(HiddenFiles::isHidden(temp.file("box/.dot")));
    EXPECT_TRUE(HiddenFiles::isHidden(temp.file("box/secret/")));
    EXPECT_FALSE(HiddenFiles::isHidden(temp.file("box/visible")));
    EXPECT_FALSE(HiddenFiles::isHidden(temp.file("box/secret ")));
    EXPECT_EQ(HiddenFiles::readList(temp.file("box")).size(), 3);
    EXPECT_TRUE(HiddenFiles::readList(temp.file("nowhere")).isEmpty());
    // A NUL would end the path early: the list of "box" is not that of a
    // folder whose name merely continues past it.
    EXPECT_TRUE(HiddenFiles::readList(temp.file("box/.hidden") + QChar(0) + "x").isEmpty());
}

TEST_F(HiddenFilesTest, HiddenListThatIsNoPlainFileIsIgnored)
{
    // A link, a pipe (which would block a reader) and an oversized file.
    makeFolder(temp.file("linked"));
    writeFile(temp.file("list"), "a\n");
    ASSERT_TRUE(QFile::link(temp.file("list"), temp.file("linked/.hidden")));
    EXPECT_TRUE(HiddenFiles::readList(temp.file("linked")).isEmpty());

    makeFolder(temp.file("piped"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.file("piped/.hidden")).constData(), 0600), 0);
    EXPECT_TRUE(HiddenFiles::readList(temp.file("piped")).isEmpty());

    writeFile(temp.file("big/.hidden"), "a\n" + QByteArray(HiddenFiles::maxListBytes, 'x'));
    EXPECT_TRUE(HiddenFiles::readList(temp.file("big")).isEmpty());
}
