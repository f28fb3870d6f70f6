// The Trash browser over the real freedesktop Trash: the home Trash under a
// temporary XDG_DATA_HOME and a tmpfs volume with its own Trash, filled by
// this program and by trash-put, checked against trash-list, restored and
// deleted through the window's queue with the real storage service.

#include "model/windowtesting.h"

#include "model/trash/trashbrowser.h"
#include "platform/trash.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;

namespace {

// Each test fills a Trash, puts a browser on the fixture's window and waits for its loading to end
// before looking at the items. The helpers that use ASSERT return only from themselves when one
// fails; the test that called them goes on.
class TrashBrowserTest : public WindowModelTest {
protected:
    void SetUp() override { openWindow(fileUrl(home())); }

    // Trashes through the window's queue, as the user would: the program
    // keeps a record of where the items came from.
    void trashWithRecord(const QStringList& paths)
    {
        std::vector<QUrl> urls;
        for (const QString& path : paths)
            urls.push_back(fileUrl(path));
        window->perform(storage::FileOperation::trash, urls, std::nullopt);
        finish();
    }
    static void trashPut(const QString& path)
    {
        // The two dashes end the options, so a path that starts with a dash is still taken as a
        // path. The program has no part in this move, so its registry gets no record and the
        // origin has to come from the Trash's own info file.
        const auto put = runCommand(u"/usr/bin/trash-put"_qs, {u"--"_qs, path});
        ASSERT_EQ(put.exitCode, 0) << put.standardError.toStdString();
    }
    static void load(TrashBrowser& browser)
    {
        browser.load();
        ASSERT_TRUE(waitUntil([&] { return !browser.loading(); }));
    }
    // Starts no load itself: it relies on the browser reloading once an operation is done. Call it
    // after finish(), or it may return at once with the old items.
    static void waitForReload(TrashBrowser& browser)
    {
        ASSERT_TRUE(waitUntil([&] { return !browser.loading(); }));
    }
    // Items without a known origin are left out, so the result can be shorter than items(). It is
    // sorted to be compared with trashList().
    static QStringList originals(const TrashBrowser& browser)
    {
        QStringList paths;
        for (const auto& item : browser.items()) {
            if (const auto origin = browser.origin(item.url()))
                paths.append(origin->original.toLocalFile());
        }
        paths.sort();
        return paths;
    }
    // The original paths trash-list shows below `folder`.
    QStringList trashList(const QString& folder) const
    {
        const auto output = runCommand(u"/usr/bin/trash-list"_qs, {});
        EXPECT_EQ(output.exitCode, 0) << output.standardError.toStdString();
        QStringList paths;
        for (const QByteArray& line : output.standardOutput.split('\n')) {
            // A line is a date, a time and a path, and the path starts after the second blank. In
            // "2026-03-01 12:00:00 /t/on volume.txt" the blanks are at 10 and 19, so the path is
            // taken from 20 and keeps its own blank.
            const QString path = QString::fromUtf8(line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1));
            // The count drops the empty piece after the last line feed. The added slash keeps out
            // a neighbour such as /t/ab when the folder is /t/a.
            if (line.count(' ') >= 2 && path.startsWith(folder + u'/'))
                paths.append(path);
        }
        paths.sort();
        return paths;
    }
    // A name that isn't listed is passed over without an error, so a misspelt one gives a smaller
    // selection.
    QSet<QUrl> urlsNamed(const TrashBrowser& browser, const QStringList& names) const
    {
        QSet<QUrl> urls;
        for (const auto& item : browser.items())
            if (names.contains(item.name()))
                urls.insert(item.url());
        return urls;
    }
};

} // namespace

TEST_F(TrashBrowserTest, ListsTheHomeAndVolumeTrashesAsTrashListDoes)
{
    TmpfsMount volume(temp.file(u"volume"_qs));
    // Mounting needs rights that not every machine grants, so a refusal skips the test instead of
    // failing it.
    if (!volume.mounted())
        GTEST_SKIP() << volume.refusal().toStdString();
    // The volume has to be known to the window before the browser loads, as its Trash lies on the
    // volume and not under the home folder.
    volumes = {fileUrl(u"/"_qs), fileUrl(volume.path())};
    window->refreshVolumes();
    writeFile(file(u"ours.txt"_qs), "1");
    writeFile(file(u"theirs.txt"_qs), "22");
    makeFolder(file(u"folder/inner"_qs));
    writeFile(volume.path() + u"/on volume.txt"_qs, "333");
    trashWithRecord({file(u"ours.txt"_qs), file(u"folder"_qs)});
    trashPut(file(u"theirs.txt"_qs));
    trashPut(volume.path() + u"/on volume.txt"_qs);
    // A file in a Trash without its info, as a crashed program leaves it.
    writeFile(platform::Trash::homeTrash() + u"/files/orphan"_qs, "x");

    TrashBrowser browser(*window);
    load(browser);
    EXPECT_EQ(originals(browser), trashList(temp.path()));
    // ours.txt, folder, theirs.txt and the volume's file. The folder counts once, whatever it
    // holds, and the orphan makes five items but has no origin.
    EXPECT_EQ(originals(browser).size(), 4);
    ASSERT_EQ(browser.items().size(), 5u);
    EXPECT_EQ(browser.message(), QString::fromUtf8(TrashBrowser::rememberedNote));
    for (const auto& item : browser.items()) {
        // Compared both ways: the orphan must lack a deletion date, and every other item must have
        // one. The next line does the same for the origin.
        EXPECT_EQ(item.name() == u"orphan", !item.deleted().has_value()) << item.name().toStdString();
        EXPECT_EQ(item.name() == u"orphan", !browser.origin(item.url())) << item.name().toStdString();
    }

    // Grouped by original folder, the volume's item has a group of its own.
    TrashBrowser::Presentation grouped;
    grouped.group = shared::GroupField::originalFolder;
    browser.setPresentation(grouped);
    QStringList titles;
    for (const auto& group : browser.groups())
        titles.append(group.localizedTitle(shared::GroupField::originalFolder));
    EXPECT_TRUE(titles.contains(volume.path())) << titles.join(u", "_qs).toStdString();
    EXPECT_TRUE(titles.contains(home())) << titles.join(u", "_qs).toStdString();
    // Still five with several groups, so the group titles are not counted as rows.
    EXPECT_EQ(browser.rows().size(), 5u);
}

TEST_F(TrashBrowserTest, RestoresWhatHasAnOriginAndUndoPutsItBack)
{
    writeFile(file(u"a.txt"_qs), "a");
    makeFolder(file(u"sub"_qs));
    writeFile(file(u"sub/b.txt"_qs), "b");
    trashWithRecord({file(u"a.txt"_qs)});
    // One item is known from the program's record and the other only from its info file; a restore
    // has to work with both.
    trashPut(file(u"sub/b.txt"_qs));
    writeFile(platform::Trash::homeTrash() + u"/files/orphan"_qs, "x");

    TrashBrowser browser(*window);
    load(browser);
    browser.setSelected(urlsNamed(browser, {u"a.txt"_qs, u"orphan"_qs}));
    // A single item without an origin is enough to rule out restoring the whole selection.
    EXPECT_FALSE(browser.canRestoreSelected());
    browser.setSelected(urlsNamed(browser, {u"a.txt"_qs, u"b.txt"_qs}));
    EXPECT_TRUE(browser.canRestoreSelected());

    // With true the call takes all the items, not the selection: the orphan isn't selected here,
    // yet the note about a missing origin appears. The next test restores without selecting
    // anything.
    browser.restoreOriginal(true);
    EXPECT_EQ(browser.message(), QString::fromUtf8(TrashBrowser::missingOriginNote));
    finish();
    waitForReload(browser);
    EXPECT_EQ(readFile(file(u"a.txt"_qs)), "a");
    EXPECT_EQ(readFile(file(u"sub/b.txt"_qs)), "b");
    EXPECT_TRUE(trashList(temp.path()).isEmpty());
    ASSERT_EQ(browser.items().size(), 1u);
    EXPECT_EQ(browser.items().front().name(), u"orphan");
    // The record goes once its item is back, or it would point to a place in the Trash that is now
    // empty.
    EXPECT_TRUE(registry->records().empty());
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed");

    window->undo();
    finish();
    waitForReload(browser);
    EXPECT_FALSE(QFile::exists(file(u"a.txt"_qs)));
    EXPECT_FALSE(QFile::exists(file(u"sub/b.txt"_qs)));
    // The undo also covers b.txt, which trash-put had trashed. trash-list must show both again
    // with their old paths, so moving the files alone wouldn't be enough.
    EXPECT_EQ(trashList(temp.path()), (QStringList{file(u"a.txt"_qs), file(u"sub/b.txt"_qs)}));
    EXPECT_EQ(browser.items().size(), 3u);
}

TEST_F(TrashBrowserTest, ARestoreNeverReplacesAndChecksTheItemIsStillTheOneListed)
{
    writeFile(file(u"taken.txt"_qs), "old");
    writeFile(file(u"swapped.txt"_qs), "listed");
    trashWithRecord({file(u"taken.txt"_qs), file(u"swapped.txt"_qs)});
    // Takes the original path after the trashing, so the restore of this item meets a file it must
    // not overwrite.
    writeFile(file(u"taken.txt"_qs), "new");

    TrashBrowser browser(*window);
    load(browser);
    // Another item takes the listed one's place in the Trash.
    const QString swapped = platform::Trash::homeTrash() + u"/files/swapped.txt"_qs;
    // Has to come after load(): the browser then still holds the item it listed, while another
    // file has the same name in the Trash.
    ASSERT_TRUE(QFile::remove(swapped));
    writeFile(swapped, "replacement");

    browser.restoreOriginal(true);
    finish();
    waitForReload(browser);
    EXPECT_EQ(readFile(file(u"taken.txt"_qs)), "new");
    EXPECT_FALSE(QFile::exists(file(u"swapped.txt"_qs)));
    EXPECT_EQ(readFile(swapped), "replacement");
    EXPECT_EQ(browser.items().size(), 2u);
    const auto& record = window->queue().operationRecords().back();
    // Failed, since neither item could be put back. Each one still gives its own reason in the
    // detail.
    EXPECT_EQ(record.state, u"Failed") << "nothing was put back";
    EXPECT_TRUE(record.detail.contains(u"‘taken.txt’ already exists. Choose a different name."_qs))
        << record.detail.toStdString();
    EXPECT_TRUE(record.detail.contains(u"‘swapped.txt’ was replaced since this operation."_qs))
        << record.detail.toStdString();
    EXPECT_EQ(trashList(temp.path()), (QStringList{file(u"swapped.txt"_qs), file(u"taken.txt"_qs)}));
}

TEST_F(TrashBrowserTest, RestoresIntoAChosenFolderKeepingBothNames)
{
    writeFile(file(u"Report.pdf"_qs), "trashed");
    trashWithRecord({file(u"Report.pdf"_qs)});
    makeFolder(file(u"target"_qs));
    writeFile(file(u"target/Report.pdf"_qs), "present");

    TrashBrowser browser(*window);
    load(browser);
    browser.setSelected(urlsNamed(browser, {u"Report.pdf"_qs}));
    const auto queued = window->queue().operationRecords().size();
    // No folder stands for a cancelled dialog, and cancelling must not queue an operation. The
    // count taken before shows that.
    dialogs->choices.push_back(std::nullopt);
    browser.restoreTo();
    EXPECT_EQ(window->queue().operationRecords().size(), queued);

    dialogs->choices.push_back(fileUrl(file(u"target"_qs)));
    browser.restoreTo();
    finish();
    waitForReload(browser);
    EXPECT_EQ(readFile(file(u"target/Report.pdf"_qs)), "present");
    // The file already there keeps its name. The restored one gets its number before the
    // extension.
    EXPECT_EQ(readFile(file(u"target/Report (2).pdf"_qs)), "trashed");
    EXPECT_TRUE(browser.items().empty());
    EXPECT_TRUE(registry->records().empty());
    EXPECT_TRUE(trashList(temp.path()).isEmpty());
}

TEST_F(TrashBrowserTest, DeletesPermanentlyOnlyAfterConfirmationAndRecordsNoUndo)
{
    writeFile(file(u"one"_qs), "1");
    writeFile(file(u"two"_qs), "2");
    trashWithRecord({file(u"one"_qs), file(u"two"_qs)});
    // Taken after the trashing, which may have added a group of its own. Only what the deletion
    // adds would change the number.
    const auto undoGroups = journal->undo().size();

    TrashBrowser browser(*window);
    load(browser);
    // The answer is the button's index: 0 is the default and declines, 1 deletes.
    dialogs->answers = {0};
    browser.emptyTrash();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions.back().question.message, u"Permanently delete 2 items?");
    EXPECT_EQ(dialogs->questions.back().question.defaultButton, 0);
    dialogs->answers = {0};
    browser.permanentlyDelete({browser.items().front().url()});
    EXPECT_EQ(dialogs->questions.back().question.message, u"Permanently delete 1 item?");
    // Gives a deletion started in spite of the answer the time to show, before the items are
    // counted.
    settle();
    EXPECT_EQ(browser.items().size(), 2u);

    dialogs->answers = {1};
    browser.emptyTrash();
    finish();
    waitForReload(browser);
    EXPECT_TRUE(browser.items().empty());
    EXPECT_TRUE(trashList(temp.path()).isEmpty());
    // The info files have to go along with the items. One left behind would describe an item that
    // no longer exists.
    EXPECT_TRUE(entriesOf(platform::Trash::homeTrash() + u"/info"_qs).isEmpty());
    EXPECT_TRUE(registry->records().empty());
    EXPECT_EQ(journal->undo().size(), undoGroups);
}

// Run as "nobody" by the test below: one Trash it may not read, one missing,
// one of its own.
TEST_F(TrashBrowserTest, ChildCountsUnreadableTrashes)
{
    const QByteArray folders = qgetenv("TRASH_BROWSER_CHILD");
    if (folders.isEmpty())
        GTEST_SKIP() << "run by CountsAnUnreadableTrashAndListsTheOthers";
    const QStringList trashes = QString::fromUtf8(folders).split(u'\n');
    // The second argument replaces the search for Trash folders with a fixed list, so the volumes
    // passed in don't matter.
    TrashBrowser browser(*window, [trashes](const std::vector<QUrl>&) { return trashes; });
    load(browser);
    // Three folders are given but only one is counted: a Trash that doesn't exist is no error.
    EXPECT_EQ(browser.message(),
        u"1 Trash location(s) could not be read. macOS may require Full Disk Access for Trash. Items listed here "
        "remain available to manage."_qs);
    ASSERT_EQ(browser.items().size(), 1u);
    EXPECT_EQ(browser.items().front().name(), u"kept");
}

TEST_F(TrashBrowserTest, CountsAnUnreadableTrashAndListsTheOthers)
{
    // The child runs as another user and has to pass through the temporary folder to reach the
    // Trashes in it.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    const QString closed = temp.file(u"closed"_qs);
    const QString open = temp.file(u"open"_qs);
    makeFolder(closed + u"/files"_qs);
    writeFile(closed + u"/files/secret"_qs, "s");
    // The folder stays with the user of this process and is closed to others, so the child finds
    // it but can't list it. Run as the same user, the child would see the secret file.
    ASSERT_EQ(::chmod(QFile::encodeName(closed + u"/files"_qs).constData(), 0700), 0);
    writeFile(open + u"/files/kept"_qs, "k");
    // Hands the whole path down to the file to the child's user. Giving files away needs root, so
    // without it the test fails here.
    for (const QString& path : {open, open + u"/files"_qs, open + u"/files/kept"_qs})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    const QString trashes = QStringList{closed, temp.file(u"missing"_qs), open}.join(u'\n');
    const auto child = runTestsAsNobody(u"TrashBrowserTest.ChildCountsUnreadableTrashes"_qs,
        {{u"TRASH_BROWSER_CHILD"_qs, trashes}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // A skipped child also exits with 0, but then gtest counts no passed test. This line proves
    // that the child's checks ran.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
}
