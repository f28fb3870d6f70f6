/*
 * Runs DirectoryWatcher on real folders in a temporary directory and checks which changes fire its
 * callback, which do not, and when the watcher is idle. A Probe turns the callback into a Qt
 * signal, so that a QSignalSpy can run the event loop until the signal arrives. The fixture keeps
 * a second watcher on a sentinel folder, and settleAfter uses it as a fence, which turns "nothing
 * fired" into a result that can be checked. Spies are created before the change they measure. The
 * watch limit is tested by starting this executable again in a user namespace, where a disabled
 * test lowers it.
 */
#include "storage/directorywatcher.h"

#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>

#include <functional>
#include <memory>

using namespace tarnwick;
using storage::DirectoryWatcher;
using test::makeFolder;
using test::writeFile;

namespace {

// Turns a watcher callback into a signal that QSignalSpy can wait for.
class Probe : public QObject {
    Q_OBJECT
public:
    // The returned function holds a bare pointer to this probe, so the probe has to stay alive for
    // as long as a watcher can still call it.
    std::function<void()> callback()
    {
        return [this] { emit fired(); };
    }
signals:
    void fired();
};

// Upper bound for one wait, in milliseconds. A wait ends as soon as the signal arrives, so the
// full five seconds pass only when the signal is missing.
constexpr int waitMs = 5000;

class DirectoryWatcherTest : public test::TempFolderTest {
protected:
    // The sentinel folder lies beside `folder`, not inside it, so marks written there are no entry
    // changes of the folder under test. The closing assertion matters because every settleAfter
    // depends on this watch.
    void SetUp() override
    {
        folder = temp.file(QStringLiteral("watched"));
        makeFolder(folder);
        makeFolder(temp.file(QStringLiteral("sentinel")));
        sentinel.watch(QUrl::fromLocalFile(temp.file(QStringLiteral("sentinel"))), sentinelProbe.callback());
        ASSERT_TRUE(sentinel.isWatching());
    }

    // All watches share one event queue, read in order: once an entry made
    // after `action` has been reported for the sentinel folder, every event
    // that `action` caused has been delivered too. So "no signal" is checked
    // without sleeping.
    void settleAfter(const std::function<void()>& action)
    {
        QSignalSpy sentinelSpy(&sentinelProbe, &Probe::fired);
        action();
        // The counter gives a new name per call (mark-1, mark-2 and so on), so the write always
        // creates an entry. Writing into an existing file would not signal, and the wait below
        // would time out.
        writeFile(temp.file(QStringLiteral("sentinel/mark-%1").arg(++marks)), "x");
        // A failed assertion returns from settleAfter alone: the test is marked as failed, but its
        // next statements still run.
        ASSERT_TRUE(sentinelSpy.wait(waitMs));
    }

    QString folder;
    // Declared before `sentinel` and so destroyed after it, which keeps the pointer inside the
    // callback valid for the watcher's whole life.
    Probe sentinelProbe;
    DirectoryWatcher sentinel;
    int marks = 0;
};

TEST_F(DirectoryWatcherTest, EntryChangesInTheFolderSignal)
{
    writeFile(folder + "/existing.txt", "old");
    makeFolder(folder + "/sub");
    // The cases run in this order and build on each other: new.txt from the first becomes
    // renamed.txt in the third and is deleted in the fourth. The fifth replaces existing.txt,
    // which was made before the watch began.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"create a file", [&] { writeFile(folder + "/new.txt", "n"); }},
        {"create a folder", [&] { makeFolder(folder + "/newfolder"); }},
        {"rename an entry", [&] { ASSERT_TRUE(QFile::rename(folder + "/new.txt", folder + "/renamed.txt")); }},
        {"delete an entry", [&] { ASSERT_TRUE(QFile::remove(folder + "/renamed.txt")); }},
        {"save by renaming a new file over the old",
            [&] {
                // The staged file is written outside the watched folder, so the signal can come
                // only from the rename.
                writeFile(temp.file("staged.txt"), "new content");
                // The system call is used because QFile::rename refuses to replace an existing
                // file.
                ASSERT_TRUE(::rename(QFile::encodeName(temp.file("staged.txt")).constData(),
                                QFile::encodeName(folder + "/existing.txt").constData())
                    == 0);
            }},
        {"change the folder's own mode", [&] { ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0750), 0); }},
    };
    Probe probe;
    DirectoryWatcher watcher;
    watcher.watch(QUrl::fromLocalFile(folder), probe.callback());
    ASSERT_TRUE(watcher.isWatching());
    for (const auto& [name, action] : cases) {
        // A new spy per case, together with the drain below, keeps a late signal of one case from
        // passing the next.
        QSignalSpy spy(&probe, &Probe::fired);
        action();
        EXPECT_TRUE(spy.wait(waitMs)) << name;
        settleAfter([] {}); // drain the rest of this burst before the next case
    }
}

TEST_F(DirectoryWatcherTest, WritesIntoChildrenAndSubfolderChangesDoNotSignal)
{
    // Both entries are made before the watch begins, so that their creation cannot be counted.
    writeFile(folder + "/existing.txt", "old");
    makeFolder(folder + "/sub");
    Probe probe;
    DirectoryWatcher watcher;
    watcher.watch(QUrl::fromLocalFile(folder), probe.callback());
    QSignalSpy spy(&probe, &Probe::fired);
    // The changes share one fence: a count of zero after it proves that none of them fired.
    settleAfter([&] {
        QFile file(folder + "/existing.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("more data");
        file.close();
        // A mode change of an entry stays silent, unlike the mode change of the watched folder
        // itself in the test above.
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/existing.txt").constData(), 0600), 0);
        writeFile(folder + "/sub/inner.txt", "inner");
        ASSERT_TRUE(QFile::remove(folder + "/sub/inner.txt"));
    });
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(DirectoryWatcherTest, DeletingOrMovingTheFolderSignalsAndLeavesItIdleWhenGone)
{
    Probe probe;
    DirectoryWatcher watcher;

    watcher.watch(QUrl::fromLocalFile(folder), probe.callback());
    QSignalSpy moved(&probe, &Probe::fired);
    ASSERT_TRUE(QDir().rename(folder, temp.file("moved")));
    EXPECT_TRUE(moved.wait(waitMs));

    // The same watcher is pointed at the folder's new place without a stop in between.
    watcher.watch(QUrl::fromLocalFile(temp.file("moved")), probe.callback());
    QSignalSpy deleted(&probe, &Probe::fired);
    ASSERT_TRUE(QDir(temp.file("moved")).removeRecursively());
    EXPECT_TRUE(deleted.wait(waitMs));
    // The wait above ends at the first signal, when more events of the deletion may still be
    // queued. The fence lets them arrive before the watcher is expected to be idle.
    settleAfter([] {});
    EXPECT_FALSE(watcher.isWatching());

    // A new folder at the same place is not the watched one.
    QSignalSpy after(&probe, &Probe::fired);
    settleAfter([&] {
        makeFolder(temp.file("moved"));
        writeFile(temp.file("moved/file"), "x");
    });
    EXPECT_EQ(after.count(), 0);
    // Stopping has to be harmless after the folder has gone, and again straight after another
    // stop.
    watcher.stop();
    watcher.stop();
}

TEST_F(DirectoryWatcherTest, MissingFolderLeavesTheWatcherIdle)
{
    Probe probe;
    DirectoryWatcher watcher;
    watcher.stop(); // idle stop does nothing
    // A NUL would shorten the path to a folder that exists.
    watcher.watch(QUrl::fromLocalFile(folder + QChar(0) + "absent"), probe.callback());
    EXPECT_FALSE(watcher.isWatching());
    watcher.watch(QUrl::fromLocalFile(temp.file("absent")), probe.callback());
    EXPECT_FALSE(watcher.isWatching());
    QSignalSpy spy(&probe, &Probe::fired);
    // A failed watch is not kept for later: creating the folder afterwards must not bring it to
    // life.
    settleAfter([&] { makeFolder(temp.file("absent")); });
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(DirectoryWatcherTest, WatchingAgainOrStoppingEndsTheEarlierWatch)
{
    makeFolder(temp.file("second"));
    Probe probe;
    DirectoryWatcher watcher;
    watcher.watch(QUrl::fromLocalFile(folder), probe.callback());
    watcher.watch(QUrl::fromLocalFile(temp.file("second")), probe.callback());

    QSignalSpy first(&probe, &Probe::fired);
    settleAfter([&] { writeFile(folder + "/a", "x"); });
    // Checked before anything changes in the second folder, because both watches report to one
    // probe and its later signals would land in this spy too.
    EXPECT_EQ(first.count(), 0);

    QSignalSpy second(&probe, &Probe::fired);
    writeFile(temp.file("second/b"), "x");
    EXPECT_TRUE(second.wait(waitMs));

    watcher.stop();
    EXPECT_FALSE(watcher.isWatching());
    // Events of second/b that are still queued would be counted here as well, so stop() has to
    // silence them too.
    QSignalSpy stopped(&probe, &Probe::fired);
    settleAfter([&] { writeFile(temp.file("second/c"), "x"); });
    EXPECT_EQ(stopped.count(), 0);
}

// inotify gives one watch descriptor per folder within an instance, so stopping one watcher must
// not remove the descriptor that the other still needs.
TEST_F(DirectoryWatcherTest, WatchersOfOneFolderShareTheKernelWatch)
{
    Probe first, second;
    DirectoryWatcher a, b;
    a.watch(QUrl::fromLocalFile(folder), first.callback());
    b.watch(QUrl::fromLocalFile(folder), second.callback());
    a.stop();
    EXPECT_TRUE(b.isWatching());

    QSignalSpy firstSpy(&first, &Probe::fired);
    QSignalSpy secondSpy(&second, &Probe::fired);
    writeFile(folder + "/x", "x");
    EXPECT_TRUE(secondSpy.wait(waitMs));
    settleAfter([] {});
    EXPECT_EQ(firstSpy.count(), 0);
}

TEST_F(DirectoryWatcherTest, CallbackMayDropItsOwnWatcher)
{
    // From here on settleAfter would time out, since its fence is this very watcher.
    sentinel.stop(); // so that the dropped watcher holds the last watch
    Probe probe;
    auto watcher = std::make_unique<DirectoryWatcher>();
    QSignalSpy spy(&probe, &Probe::fired);
    // The callback destroys the watcher that is calling it and only then emits, so the signal also
    // shows that it ran to its end.
    watcher->watch(QUrl::fromLocalFile(folder), [&] {
        watcher.reset();
        emit probe.fired();
    });
    // Two files are written before the event loop runs, so events are still waiting when the first
    // one drops the watcher.
    writeFile(folder + "/a", "x");
    writeFile(folder + "/b", "x");
    ASSERT_TRUE(spy.wait(waitMs));
    EXPECT_EQ(watcher, nullptr);

    // The next watch starts afresh.
    DirectoryWatcher again;
    Probe againProbe;
    QSignalSpy againSpy(&againProbe, &Probe::fired);
    again.watch(QUrl::fromLocalFile(folder), againProbe.callback());
    writeFile(folder + "/c", "x");
    EXPECT_TRUE(againSpy.wait(waitMs));
    // Checked last, after the loop has run again, so that a late event of a or b would have raised
    // the count above one.
    EXPECT_EQ(spy.count(), 1);
}

// Mapping to root lets the child write the limit of its own namespace. The flag for disabled tests
// is needed because a DISABLED_ name is otherwise passed over.
TEST_F(DirectoryWatcherTest, ExhaustedWatchLimitLeavesNewWatchersIdle)
{
    // The limit is lowered in a user namespace of a child only, so nothing
    // else on the machine feels it.
    const auto child = test::runCommand(QStringLiteral("/usr/bin/unshare"),
        {"--user", "--map-root-user", QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
            "--gtest_filter=*DISABLED_WatchLimit"});
    if (child.standardError.contains("unshare failed"))
        GTEST_SKIP() << "user namespaces are not available here: " << child.standardError.toStdString();
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // The exit code is not enough: a filter that matches no test also ends with 0.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
}

// The child side of the test above; it runs only when that test starts it.
TEST_F(DirectoryWatcherTest, DISABLED_WatchLimit)
{
    QFile limit(QStringLiteral("/proc/sys/user/max_inotify_watches"));
    ASSERT_TRUE(limit.open(QIODevice::WriteOnly));
    ASSERT_GT(limit.write("3"), 0); // the sentinel, `first` and `second`
    // QFile buffers what is written, so the close has to come before the watches for the limit to
    // apply to them.
    limit.close();
    for (const char* name : {"first", "second", "third"})
        makeFolder(temp.file(name));

    Probe probe, thirdProbe;
    DirectoryWatcher first, second, third;
    first.watch(QUrl::fromLocalFile(temp.file("first")), probe.callback());
    second.watch(QUrl::fromLocalFile(temp.file("second")), probe.callback());
    // SetUp already took one watch for the sentinel, and `first` and `second` bring the count to
    // three. This would be the fourth.
    third.watch(QUrl::fromLocalFile(temp.file("third")), thirdProbe.callback());
    ASSERT_TRUE(first.isWatching());
    ASSERT_TRUE(second.isWatching());
    EXPECT_FALSE(third.isWatching());

    QSignalSpy spy(&probe, &Probe::fired);
    QSignalSpy thirdSpy(&thirdProbe, &Probe::fired);
    settleAfter([&] {
        writeFile(temp.file("third/x"), "x");
        writeFile(temp.file("first/x"), "x");
    });
    // At least one, because creating and filling a file may signal more than once.
    EXPECT_GE(spy.count(), 1);
    EXPECT_EQ(thirdSpy.count(), 0);

    // A freed watch makes room again.
    second.stop();
    // The watcher that failed above is used again, so a failed watch must leave it in a usable
    // state.
    third.watch(QUrl::fromLocalFile(temp.file("third")), thirdProbe.callback());
    EXPECT_TRUE(third.isWatching());
}

} // namespace

#include "directorywatcher_test.moc"
