/*
 * Runs the staging folders against the real file system, all below one shared root in the caches
 * folder. Creation must give private folders and refuse a root that belongs to someone else or is
 * a link. Sweeping is tried in two ways: by age, with a later date handed in, and by owner, with a
 * process that was killed. In both, a file URL on the pasteboard that points inside a folder keeps
 * that folder.
 */
#include "model/transfer/clipboardstaging.h"

#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
namespace Staging = tarnwick::model::ClipboardStaging;

namespace {

class ClipboardStagingTest : public TempFolderTest {
protected:
    // lstat reports on a link itself and not on its target. If it fails, the zeroed struct gives
    // mode 0, which cannot pass for 0700. The mask keeps the setuid, setgid and sticky bits, so
    // 01700 would not pass either.
    static mode_t modeOf(const QString& path)
    {
        struct stat status {};
        ::lstat(path.toUtf8().constData(), &status);
        return status.st_mode & 07777;
    }
    // Tests move the date given to the sweep instead of ageing the files on disk.
    static QDateTime inDays(int days) { return QDateTime::currentDateTimeUtc().addDays(days); }
};

} // namespace

TEST_F(ClipboardStagingTest, MakesEveryLevelPrivateAndANewFolderEachTime)
{
    const QUrl first = Staging::create();
    const QUrl second = Staging::create();
    EXPECT_NE(first, second);
    const QString path = platform::Paths::localPath(first);
    EXPECT_EQ(platform::Paths::parentOf(path), Staging::root());
    const QString name = platform::Paths::lastComponent(path);
    // Parsing a UUID accepts either case, so upper case needs a check of its own.
    EXPECT_EQ(name, name.toUpper());
    EXPECT_FALSE(QUuid::fromString(name).isNull());
    for (const QString& level : {platform::AppFolders::caches(), Staging::root(), path})
        EXPECT_EQ(modeOf(level), 0700u) << level.toStdString();
    EXPECT_TRUE(QDir(path).isEmpty());
}

TEST_F(ClipboardStagingTest, RefusesARootThatIsNotOurs)
{
    // mkdir makes a single level, so the parent of the root has to be there first.
    ASSERT_TRUE(platform::AppFolders::ensurePrivateFolder(platform::AppFolders::caches()));
    // Someone else's folder, or a link planted where the root belongs.
    ASSERT_EQ(::mkdir(Staging::root().toUtf8().constData(), 0777), 0);
    // Giving a folder to another user takes privilege; without it the test stops here.
    ASSERT_EQ(::chown(Staging::root().toUtf8().constData(), 65534, 65534), 0);
    EXPECT_THROW(Staging::create(), platform::Error);
    EXPECT_TRUE(QDir(Staging::root()).isEmpty());
    // rmdir takes only an empty folder and frees the name for the link that follows.
    ASSERT_EQ(::rmdir(Staging::root().toUtf8().constData()), 0);

    makeFolder(temp.file(u"elsewhere"_qs));
    ASSERT_EQ(::symlink(temp.file(u"elsewhere"_qs).toUtf8().constData(), Staging::root().toUtf8().constData()), 0);
    EXPECT_THROW(Staging::create(), platform::SystemError);
    EXPECT_TRUE(QDir(temp.file(u"elsewhere"_qs)).isEmpty());

    // Our own root left open to others is closed first.
    ASSERT_EQ(::unlink(Staging::root().toUtf8().constData()), 0);
    ASSERT_EQ(::mkdir(Staging::root().toUtf8().constData(), 0777), 0);
    // The umask trims the mode given to mkdir, for example to 0755 under 022, so chmod sets the
    // open mode exactly.
    ASSERT_EQ(::chmod(Staging::root().toUtf8().constData(), 0777), 0);
    Staging::create();
    EXPECT_EQ(modeOf(Staging::root()), 0700u);
}

TEST_F(ClipboardStagingTest, SweepsWhatExpiredUnlessThePasteboardPointsInside)
{
    Staging::cleanExpired({}, inDays(30)); // no root yet: nothing to do
    const QString old = platform::Paths::localPath(Staging::create());
    writeFile(old + u"/deep/file.txt"_qs, "x");
    const QString held = platform::Paths::localPath(Staging::create());
    writeFile(held + u"/file.txt"_qs, "x");
    // Same form of name as a staging folder, but a plain file: the sweep goes by the name and
    // takes it too.
    const QString plain = Staging::root() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    writeFile(plain, "a file of a staging name");
    writeFile(Staging::root() + u"/notes"_qs, "not ours to sweep");

    // Only the first URL protects anything. The second names the old folder and nothing inside it,
    // and the third has a path inside it but is no file URL.
    const std::vector<QUrl> pasteboard{platform::Paths::fileUrl(held + u"/file.txt"_qs),
        platform::Paths::fileUrl(old), QUrl(u"https://example.com"_qs + old + u"/deep"_qs)};
    Staging::cleanExpired(pasteboard, inDays(6));
    EXPECT_EQ(entriesOf(Staging::root()).size(), 4) << "six days is not a week";

    Staging::cleanExpired(pasteboard, inDays(8));
    EXPECT_EQ(entriesOf(Staging::root()), (QStringList{platform::Paths::lastComponent(held), u"notes"_qs}))
        << "a URL naming the folder itself or not a file URL keeps nothing";

    // With the pasteboard empty the held folder goes as well, while "notes" stays because its name
    // is not a staging name.
    Staging::cleanExpired({}, inDays(8));
    EXPECT_EQ(entriesOf(Staging::root()), QStringList{u"notes"_qs});
}

TEST_F(ClipboardStagingTest, TheFoldersOfAProcessThatIsGoneGoAtTheNextStart)
{
    const QString finished = [] {
        Staging::Filling filling;
        writeFile(filling.path() + u"/done.txt"_qs, "d");
        filling.finish();
        return filling.path();
    }();
    {
        // Leaves its scope without finish(), and the last listing of this test has no folder of
        // it.
        Staging::Filling failed;
        writeFile(failed.path() + u"/half"_qs, "h");
    }
    EXPECT_FALSE(QFileInfo::exists(finished + u"/../half"_qs));
    // Held by pointer so that it is still being filled during the first sweep and can be ended
    // before the second.
    auto unfinished = std::make_unique<Staging::Filling>();

    // Two folders of another process that stages and is killed; a clipboard
    // that outlived it still names a file in the second.
    const QString killed = platform::Paths::localPath(Staging::create());
    const QString named = platform::Paths::localPath(Staging::create());
    writeFile(named + u"/kept.txt"_qs, "k");
    // The shell locks an owner file in the root, writes that file's name into both folders, then
    // kills itself. The kernel drops the lock with the process, but the files stay.
    const QString script = uR"(exec 9>"$1/.Tarnwick-owner-GONE" && flock 9 &&
printf %s .Tarnwick-owner-GONE > "$2/.Tarnwick-owner" && printf %s .Tarnwick-owner-GONE > "$3/.Tarnwick-owner" &&
kill -9 $$)"_qs;
    // The extra "sh" fills $0, so the root and the two folders arrive as $1, $2 and $3.
    runCommand(u"/bin/sh"_qs, {u"-c"_qs, script, u"sh"_qs, Staging::root(), killed, named});
    ASSERT_TRUE(QFileInfo::exists(killed + u"/.Tarnwick-owner"_qs));

    Staging::cleanExpired({platform::Paths::fileUrl(named + u"/kept.txt"_qs)});
    EXPECT_TRUE(QFileInfo::exists(finished + u"/done.txt"_qs));
    EXPECT_TRUE(QFileInfo::exists(unfinished->path()));
    EXPECT_TRUE(QFileInfo::exists(named + u"/kept.txt"_qs));
    EXPECT_FALSE(QFileInfo::exists(killed));
    // The owner file goes although one of its folders is kept, so the second sweep must remove
    // that folder without it.
    EXPECT_FALSE(QFileInfo::exists(Staging::root() + u"/.Tarnwick-owner-GONE"_qs));
    unfinished.reset();
    Staging::cleanExpired({});
    EXPECT_FALSE(QFileInfo::exists(named));
    QStringList left = entriesOf(Staging::root());
    left.removeIf([](const QString& name) { return name.startsWith(u".Tarnwick-owner-"_qs); });
    EXPECT_EQ(left, QStringList{platform::Paths::lastComponent(finished)});
}
