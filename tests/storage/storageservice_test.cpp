// Copy, move and Trash through the storage service, on real files: conflict
// policies, keep-both names, refusals, and that nothing is lost when an item
// fails half-way.

#include "storagetesting.h"

#include "platform/intentjournal.h"
#include "platform/testhooks.h"
#include "platform/trash.h"
#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"

#include <QThread>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <tuple>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::storage;
using namespace tarnwick::test;

namespace {

// Gives each test an empty src and dst folder side by side in the temp folder, with short ways to
// name paths in them and to run an operation to its end.
class PerformTest : public TempFolderTest {
protected:
    StorageService service;

    QString src(const QString& name) const { return temp.file(QStringLiteral("src/") + name); }
    QString dst(const QString& name = {}) const
    {
        return name.isEmpty() ? temp.file(QStringLiteral("dst")) : temp.file(QStringLiteral("dst/") + name);
    }
    // Waits for the result, so a progress callback or a cancel from another thread takes effect
    // while this call is still running. An exception from the service goes on to the test.
    OperationReport perform(FileOperation operation, const QStringList& sources, const QString& destination,
        ConflictPolicy conflict = ConflictPolicy::keepBoth, StorageProgress progress = {},
        platform::CancelToken cancel = {})
    {
        return await(service.perform(operation, urls(sources), url(destination), conflict, progress, cancel));
    }
    // Also called by hand in the keep-both test, which wipes the temp folder between its cases and
    // needs both folders again.
    void SetUp() override
    {
        makeFolder(temp.file(QStringLiteral("src")));
        makeFolder(dst());
    }
};

QString trashedInfoFor(const QString& trashedPath)
{
    return platform::Trash::infoPathOf(trashedPath).value_or(QString());
}

} // namespace

TEST_F(PerformTest, KeepBothPicksTheFirstFreeNumberedName)
{
    struct Case {
        QString name;
        bool folder;
        QStringList taken; // besides the name itself
        QString expected;
    };
    // For a file the number goes before the last extension only, so archive.tar.gz becomes
    // archive.tar (2).gz. A folder has no extension, and neither has a name whose only dot is the
    // first character. Counting starts at 2, and a.txt gets 3 because 2 is taken.
    const Case cases[] = {
        {u"Report.pdf"_qs, false, {}, u"Report (2).pdf"_qs},
        {u"Photos.2024"_qs, true, {}, u"Photos.2024 (2)"_qs},
        {u"archive.tar.gz"_qs, false, {}, u"archive.tar (2).gz"_qs},
        {u"README"_qs, false, {}, u"README (2)"_qs},
        {u".bashrc"_qs, false, {}, u".bashrc (2)"_qs},
        {u"a.txt"_qs, false, {u"a (2).txt"_qs}, u"a (3).txt"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Removes what the last case left behind, so that the free names depend on this case
        // alone.
        QDir(temp.path()).removeRecursively();
        SetUp();
        if (c.folder) {
            makeFolder(src(c.name));
            writeFile(src(c.name + u"/inside.txt"_qs), "in");
            // The folder in the way is empty while the source holds inside.txt. The copy must
            // arrive as a folder of its own and not be merged into this one.
            makeFolder(dst(c.name));
        } else {
            writeFile(src(c.name), "new");
            writeFile(dst(c.name), "old");
        }
        // A dangling link counts as taken.
        for (const auto& taken : c.taken)
            ASSERT_TRUE(QFile::link(temp.file(u"nowhere"_qs), dst(taken)));

        const auto report = perform(FileOperation::copy, {src(c.name)}, dst());
        EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
        ASSERT_EQ(report.completed, std::vector<QUrl>{url(dst(c.expected))});
        // Counts items that got another name than their source, not the number of names that were
        // tried.
        EXPECT_EQ(report.renamedCount, 1);
        EXPECT_EQ(snapshot(dst(c.expected)), snapshot(src(c.name)));
        // Undoing a copy sends the new item to the Trash, and its identity keeps undo from
        // trashing something else that has taken the name since.
        EXPECT_EQ(report.undo,
            (std::vector<UndoStep>{UndoStep::trash(url(dst(c.expected)), FileIdentity::ofPath(dst(c.expected)))}));
    }
}

TEST_F(PerformTest, ConflictPoliciesOnAnOccupiedName)
{
    writeFile(src(u"a.txt"_qs), "new");
    writeFile(dst(u"a.txt"_qs), "old");

    // A skipped item leaves no trace in the report: it is neither an error nor completed, and
    // there is nothing to undo.
    auto report = perform(FileOperation::copy, {src(u"a.txt"_qs)}, dst(), ConflictPolicy::skip);
    EXPECT_EQ(report, OperationReport());
    EXPECT_EQ(readFile(dst(u"a.txt"_qs)), "old");

    // Read before the replace, because afterwards the same path leads to the new file. It is
    // compared below with the identity in the step that brings the old version back.
    const auto oldIdentity = FileIdentity::ofPath(dst(u"a.txt"_qs));
    report = perform(FileOperation::move, {src(u"a.txt"_qs)}, dst(), ConflictPolicy::replace);
    ASSERT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    EXPECT_EQ(readFile(dst(u"a.txt"_qs)), "new");
    EXPECT_FALSE(QFileInfo::exists(src(u"a.txt"_qs)));
    EXPECT_EQ(report.renamedCount, 0);
    ASSERT_EQ(report.undo.size(), 2u);
    // The previous version is in the Trash, recorded first so that it comes
    // back last.
    const auto* previous = report.undo[0].as<UndoStep::Move>();
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->to, url(dst(u"a.txt"_qs)));
    EXPECT_EQ(readFile(previous->from.toLocalFile()), "old");
    EXPECT_EQ(previous->identity, oldIdentity);
    EXPECT_EQ(report.undo[1],
        UndoStep::move(url(dst(u"a.txt"_qs)), url(src(u"a.txt"_qs)), FileIdentity::ofPath(dst(u"a.txt"_qs))));

    // Undo works from the last step to the first. Step 1 moves the new file back to src, which
    // frees dst/a.txt, and step 0 then fetches the old file from the Trash. The other way round
    // the old file would find its name taken.
    const auto undone = await(service.undo(report.undo));
    EXPECT_TRUE(undone.errors.isEmpty()) << undone.errors.join(u'\n').toStdString();
    EXPECT_EQ(readFile(src(u"a.txt"_qs)), "new");
    EXPECT_EQ(readFile(dst(u"a.txt"_qs)), "old");
    // With the old version back in its place, the Trash must not keep an info file for it.
    EXPECT_FALSE(QFileInfo::exists(trashedInfoFor(previous->from.toLocalFile())));
}

TEST_F(PerformTest, AnItemIsNeverReplacedByItself)
{
    writeFile(src(u"a.txt"_qs), "same");
    makeFolder(temp.file(u"links"_qs));
    // links/top leads back to the temp folder, so links/top/src is the same folder as src under a
    // path that shares no obvious prefix with it. Comparing the paths as text would miss that.
    ASSERT_TRUE(QFile::link(temp.path(), temp.file(u"links/top"_qs)));
    const QString throughLink = temp.file(u"links/top/src"_qs);

    for (auto policy : {ConflictPolicy::keepBoth, ConflictPolicy::replace, ConflictPolicy::skip}) {
        SCOPED_TRACE(rawValue(policy).toStdString());
        // Moving into its own folder, also named through a link, does nothing.
        for (const QString& folder : {temp.file(u"src"_qs), throughLink})
            EXPECT_EQ(perform(FileOperation::move, {src(u"a.txt"_qs)}, folder, policy), OperationReport());
    }
    // Copying onto itself with replace makes a keep-both copy; the original
    // never goes to the Trash.
    for (const QString& folder : {temp.file(u"src"_qs), throughLink}) {
        // With replace taken literally, the file would go to the Trash to make room for its own
        // copy. The single undo step shows that nothing was trashed: it is the one for the new
        // copy.
        const auto report = perform(FileOperation::copy, {src(u"a.txt"_qs)}, folder, ConflictPolicy::replace);
        EXPECT_TRUE(report.errors.isEmpty());
        EXPECT_EQ(report.renamedCount, 1);
        EXPECT_EQ(report.undo.size(), 1u);
    }
    // One copy for each way of naming the folder: the plain path made a (2).txt, and the path
    // through the link then found it taken and made a (3).txt.
    EXPECT_EQ(entryNames(temp.file(u"src"_qs)), (QStringList{u"a (2).txt"_qs, u"a (3).txt"_qs, u"a.txt"_qs}));
    EXPECT_EQ(readFile(src(u"a.txt"_qs)), "same");
    // Here the item meets itself, which counts as an occupied name, so skip makes no copy at all.
    EXPECT_EQ(perform(FileOperation::copy, {src(u"a.txt"_qs)}, temp.file(u"src"_qs), ConflictPolicy::skip),
        OperationReport());
}

TEST_F(PerformTest, SourcesAreHandledOnceInPathOrderWithProgress)
{
    writeFile(src(u"b/inner.txt"_qs), "inner");
    writeFile(src(u"b/c/deep.txt"_qs), "deep");
    writeFile(src(u"a.txt"_qs), "a");
    std::vector<std::tuple<int, int, QString>> calls;
    auto progress = [&](int index, int count, const QString& name) { calls.emplace_back(index, count, name); };

    // Six sources come down to two. a.txt is given three times, once as ./b/../a.txt, and the two
    // files inside b travel with b. Handling them on their own as well would put loose copies of
    // inner.txt and deep.txt into dst.
    const auto report = perform(FileOperation::copy,
        {src(u"b"_qs), src(u"b/inner.txt"_qs), src(u"a.txt"_qs), src(u"b/c/deep.txt"_qs), src(u"a.txt"_qs),
            src(u"./b/../a.txt"_qs)},
        dst(),
        ConflictPolicy::keepBoth, progress);
    EXPECT_TRUE(report.errors.isEmpty());
    // The order is that of the paths, not of the request, which named b first.
    EXPECT_EQ(report.completed, (std::vector<QUrl>{url(dst(u"a.txt"_qs)), url(dst(u"b"_qs))}));
    // The callback gets the index from 0 and the number of items left after duplicates are
    // dropped, before each item. A last call with index equal to count and no name says that the
    // work is over.
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, QString>>{{0, 2, u"a.txt"_qs}, {1, 2, u"b"_qs}, {2, 2, {}}}));
    EXPECT_EQ(entryNames(dst()), (QStringList{u"a.txt"_qs, u"b"_qs}));

    calls.clear();
    EXPECT_EQ(perform(FileOperation::copy, {}, dst(), ConflictPolicy::keepBoth, progress), OperationReport());
    // Even an empty request makes the closing call, so a progress display that was opened for it
    // can always be closed.
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, QString>>{{0, 0, {}}}));
}

TEST_F(PerformTest, ANameThatPrefixesAnotherIsNoFolderAboveIt)
{
    // doc.txt starts with "doc" but is not inside the folder doc.
    writeFile(src(u"doc/inner.txt"_qs), "inner");
    // If "inside a folder" were tested by comparing the start of the path only, doc.txt would be
    // dropped as already covered by doc, without any error.
    writeFile(src(u"doc.txt"_qs), "text");
    auto report = perform(FileOperation::copy, {src(u"doc"_qs), src(u"doc.txt"_qs)}, dst());
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    EXPECT_EQ(report.completed, (std::vector<QUrl>{url(dst(u"doc"_qs)), url(dst(u"doc.txt"_qs))}));
    EXPECT_EQ(readFile(dst(u"doc.txt"_qs)), "text");
    EXPECT_EQ(readFile(dst(u"doc/inner.txt"_qs)), "inner");

    // Trash goes through the same sorting out of sources, so the pair is tried here too. There is
    // no destination to give.
    report = await(service.perform(
        FileOperation::trash, urls({src(u"doc"_qs), src(u"doc.txt"_qs)}), std::nullopt, ConflictPolicy::skip));
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    // For Trash the completed items are named by where they were, not by where they are now.
    EXPECT_EQ(report.completed, (std::vector<QUrl>{url(src(u"doc"_qs)), url(src(u"doc.txt"_qs))}));
    EXPECT_TRUE(entryNames(temp.file(u"src"_qs)).isEmpty());
    EXPECT_EQ(entryNames(platform::Trash::homeTrash() + u"/files"_qs), (QStringList{u"doc"_qs, u"doc.txt"_qs}));
}

TEST_F(PerformTest, RefusesBadDestinationsItemByItem)
{
    writeFile(src(u"a.txt"_qs), "a");
    writeFile(src(u"b.txt"_qs), "b");
    writeFile(src(u"folder/c.txt"_qs), "c");
    const QStringList sources{src(u"a.txt"_qs), src(u"b.txt"_qs), src(u"folder"_qs)};
    const QString notFolder = u"The destination is not an accessible folder."_qs;
    // A bad destination does not throw. Every item gets a line of its own, so the user sees which
    // ones were not handled.
    const QStringList expected{u"a.txt: "_qs + notFolder, u"b.txt: "_qs + notFolder, u"folder: "_qs + notFolder};
    const auto before = snapshot(temp.file(u"src"_qs));

    // A path that does not exist, a file where a folder is needed, and a URL that is not local.
    // All three get the same sentence.
    for (const QUrl& destination :
        {url(temp.file(u"missing"_qs)), url(src(u"a.txt"_qs)), QUrl(u"tarnwick-remote://pane/srv/"_qs)}) {
        for (auto operation : {FileOperation::copy, FileOperation::move}) {
            const auto report = await(service.perform(operation, urls(sources), destination, ConflictPolicy::keepBoth));
            EXPECT_EQ(report.errors, expected);
            EXPECT_TRUE(report.completed.empty());
        }
    }
    // Without a destination a copy is refused in the same way, and the skip policy does not turn
    // that into silence.
    EXPECT_EQ(await(service.perform(FileOperation::copy, urls(sources), std::nullopt, ConflictPolicy::skip)).errors,
        expected);
    // Taken before the loop, so it also shows that no refused move removed a source.
    EXPECT_EQ(snapshot(temp.file(u"src"_qs)), before);
}

TEST_F(PerformTest, AFolderNeverGoesInsideItself)
{
    writeFile(src(u"f/sub/x.txt"_qs), "x");
    // Links into the folder name it by another path; the check compares
    // resolved paths.
    ASSERT_TRUE(QFile::link(temp.file(u"src"_qs), temp.file(u"alias-of-src"_qs)));
    // Together with the link above this gives two roundabout ways into f: through its parent
    // folder, and by a link to f itself.
    ASSERT_TRUE(QFile::link(src(u"f"_qs), temp.file(u"alias-of-f"_qs)));
    const QString line = u"f: A folder cannot be copied or moved inside itself."_qs;
    const auto before = snapshot(src(u"f"_qs));

    // The folder itself, a folder below it, and the same two places by way of a link. Copying into
    // one of them would make the copy part of its own source, and moving would cut the folder off
    // from the tree.
    for (const QString& destination :
        {src(u"f"_qs), src(u"f/sub"_qs), temp.file(u"alias-of-src/f"_qs), temp.file(u"alias-of-f"_qs) + u"/sub"_qs}) {
        for (auto operation : {FileOperation::copy, FileOperation::move}) {
            const auto report = perform(operation, {src(u"f"_qs)}, destination);
            EXPECT_EQ(report.errors, QStringList{line}) << destination.toStdString();
            EXPECT_TRUE(report.undo.empty());
        }
    }
    // The same folder reached through a link is refused as well.
    const auto report = perform(FileOperation::move, {temp.file(u"alias-of-f"_qs) + u"/sub"_qs}, src(u"f/sub"_qs));
    // The source alias-of-f/sub and the destination src/f/sub are one folder once the link is
    // resolved. The line carries the last part of the source path, sub.
    EXPECT_EQ(report.errors, QStringList{u"sub: A folder cannot be copied or moved inside itself."_qs});
    EXPECT_EQ(snapshot(src(u"f"_qs)), before);
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());
}

TEST_F(PerformTest, CancelledBeforeTheFirstItemDoesNothing)
{
    writeFile(src(u"a.txt"_qs), "a");
    platform::CancelToken cancel;
    cancel.cancel();
    std::vector<std::tuple<int, int, QString>> calls;
    const auto report = perform(
        FileOperation::copy, {src(u"a.txt"_qs)}, dst(), ConflictPolicy::keepBoth,
        [&](int index, int count, const QString& name) { calls.emplace_back(index, count, name); }, cancel);
    // One line without an item name, since no item was begun. An item that is stopped half-way
    // gets a line of its own instead.
    EXPECT_EQ(report.errors, QStringList{u"Stopped before the next item. Completed items were kept."_qs});
    EXPECT_TRUE(report.completed.empty());
    // Only the closing call is made. a.txt is never announced, because the token is looked at
    // before the item is.
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, QString>>{{1, 1, {}}}));
    EXPECT_TRUE(entryNames(dst()).isEmpty());
}

TEST_F(PerformTest, TrashIsReadByTrashListAndUndoPutsItBack)
{
    // The colon and the space have to survive the way into the info file and back, where the
    // original path is written in escaped form.
    const QString item = src(u"notes: draft.txt"_qs);
    writeFile(item, "draft");
    // Taken while the file is still in src. The step's identity is compared with it below: going
    // to the Trash on the same file system is a rename, so it stays the same file.
    const auto identity = FileIdentity::ofPath(item);

    const auto report = await(service.perform(FileOperation::trash, {url(item)}, std::nullopt, ConflictPolicy::skip));
    ASSERT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    EXPECT_EQ(report.completed, std::vector<QUrl>{url(item)});
    ASSERT_EQ(report.undo.size(), 1u);
    // Undoing a Trash is a move from the Trash to the old place, so the step also tells where in
    // the Trash the item lies.
    const auto* back = report.undo[0].as<UndoStep::Move>();
    ASSERT_TRUE(back);
    const QString trashed = back->from.toLocalFile();
    EXPECT_TRUE(trashed.startsWith(platform::Trash::homeTrash() + u"/files/"_qs));
    EXPECT_EQ(back->identity, identity);
    EXPECT_FALSE(QFileInfo::exists(item));

    // trash-list is a program of its own that reads the same Trash folders. Finding the item there
    // shows that the info file can be read by others, not only by our own code.
    auto listed = runCommand(u"/usr/bin/trash-list"_qs, {});
    EXPECT_TRUE(QString::fromUtf8(listed.standardOutput).contains(item)) << listed.standardOutput.toStdString();

    const auto undone = await(service.undo(report.undo));
    EXPECT_TRUE(undone.errors.isEmpty()) << undone.errors.join(u'\n').toStdString();
    EXPECT_EQ(readFile(item), "draft");
    EXPECT_FALSE(QFileInfo::exists(trashedInfoFor(trashed)));
    EXPECT_TRUE(entryNames(platform::Trash::homeTrash() + u"/info"_qs).isEmpty());
    listed = runCommand(u"/usr/bin/trash-list"_qs, {});
    EXPECT_FALSE(QString::fromUtf8(listed.standardOutput).contains(item));
    // Undo returns in inverse the steps that would take it back. Here that is one move into the
    // Trash, which can be handed to undo again as a redo.
    ASSERT_EQ(undone.inverse.size(), 1u);
    EXPECT_TRUE(undone.inverse[0].as<UndoStep::Move>());
    // The redo step sends it to the Trash again, with its info file.
    const auto redone = await(service.undo(undone.inverse));
    EXPECT_TRUE(redone.errors.isEmpty()) << redone.errors.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(item));
    // A plain move into the files folder would bring the file there but leave it unlisted. The
    // listing shows that the redo wrote the info file too.
    listed = runCommand(u"/usr/bin/trash-list"_qs, {});
    EXPECT_TRUE(QString::fromUtf8(listed.standardOutput).contains(item)) << listed.standardOutput.toStdString();
}

TEST_F(PerformTest, EveryEntryPointRefusesNonLocalUrls)
{
    writeFile(src(u"a.txt"_qs), "a");
    const auto before = snapshot(temp.path());
    // All the bad URLs of this test end in a.txt, so one expected line fits each of them when the
    // item name is put in front.
    const QUrl remote(u"tarnwick-remote://pane/srv/a.txt"_qs);
    // A file URL without a leading slash has no absolute path; what it means would depend on the
    // current folder.
    const QUrl relative(u"file:a.txt"_qs);
    const QUrl local = url(src(u"a.txt"_qs));
    const QUrl folder = url(temp.file(u"src"_qs));
    const QString message = u"Only local files and folders can be changed here."_qs;

    // The third one names a host. It has a full path and the file scheme, but the file would be on
    // another machine.
    for (const QUrl& bad : {remote, relative, QUrl(u"file://server/share/a.txt"_qs)}) {
        SCOPED_TRACE(bad.toString().toStdString());
        // The future is made before the try block is entered, so each of these calls has to return
        // normally and deliver its refusal through the future. An exception thrown by the call
        // itself would escape the lambda and fail the test.
        auto expectRefused = [&](QFuture<OperationReport> future) {
            try {
                platform::await(std::move(future));
                ADD_FAILURE() << "accepted";
            } catch (const platform::Error& error) {
                EXPECT_EQ(error.localizedDescription(), message);
            }
        };
        expectRefused(service.create(bad, u"x"_qs, true));
        expectRefused(service.rename(bad, u"x"_qs));
        expectRefused(service.flatten(bad));
        // The identity, time and size are made up and would not fit a.txt. The message shows that
        // the URLs are checked first, before anything is compared with a file. The next call does
        // the same with the bad URL in the second place.
        expectRefused(service.replacePrepared(bad, local, FileIdentity{1, 1}, QDateTime(), 1));
        expectRefused(service.replacePrepared(local, bad, FileIdentity{1, 1}, QDateTime(), 1));
        expectRefused(service.createAlias(bad, folder, u"x"_qs));
        expectRefused(service.createAlias(local, bad, u"x"_qs));
        expectRefused(service.createUniqueAlias(local, bad));
        expectRefused(service.createFromTemplate(bad, folder, u"x"_qs));
        expectRefused(service.retargetShortcut(bad, local));
        expectRefused(service.retargetShortcut(local, bad));
        expectRefused(service.bulkRename({RenameProposal{bad, u"x"_qs}}));

        // perform does not throw for a bad item but lists it, with its name in front. Replace is
        // used so that any wrong step would do visible harm.
        for (auto operation : {FileOperation::copy, FileOperation::move, FileOperation::trash})
            EXPECT_EQ(await(service.perform(operation, {bad}, folder, ConflictPolicy::replace)).errors,
                QStringList{u"a.txt: "_qs + message});
        EXPECT_EQ(await(service.permanentlyDelete({bad})).errors, QStringList{u"a.txt: "_qs + message});
        // Tries a bad URL as the source of a move, as the item to trash and as the target of a
        // move. The lines of undo have no item name in front.
        const auto undone = await(service.undo({UndoStep::move(bad, local, std::nullopt), UndoStep::trash(bad, {}),
            UndoStep::move(local, bad, std::nullopt)}));
        EXPECT_EQ(undone.errors, (QStringList{message, message, message}));
        // The steps that failed come back in undo, so they are not lost and can be tried again.
        EXPECT_EQ(undone.undo.size(), 3u);
    }
    // Covers the whole temp folder, so one check at the end speaks for all calls and all three
    // URLs.
    EXPECT_EQ(snapshot(temp.path()), before);
}

class ReportLanguageTest : public PerformTest {
protected:
    // Both the loaded tables and the chosen language outlive the test. Calling configure without a
    // folder goes back to the usual tables, and without the setting the messages are no longer
    // looked up in xx.
    void TearDown() override
    {
        shared::NativeLocalization::configure();
        platform::UserDefaults::standard().remove(u"language"_qs);
    }
};

TEST_F(ReportLanguageTest, ReportLinesAreInTheInterfaceLanguage)
{
    // A language whose table words the system's and our own messages.
    const QString bundle = temp.file(u"bundle"_qs);
    writeFile(bundle + u"/NativeTemplates.json"_qs, "[]");
    writeFile(bundle + u"/en.lproj/Localizable.json"_qs, "{}");
    // Only these two sentences are in the table. One is worded by the system and one by the
    // storage service, so the test covers both sources of a line.
    writeFile(bundle + u"/xx.lproj/Localizable.json"_qs,
        R"({"No such file or directory.": "Fehlt.", "Only local files and folders can be changed here.": "Nur lokal."})");
    shared::NativeLocalization::configure(bundle);
    platform::UserDefaults::standard().set(u"language"_qs, u"xx"_qs);
    const QString missing = src(u"missing.txt"_qs);

    auto report = await(service.perform(FileOperation::move, {url(missing), QUrl(u"tarnwick-remote://pane/a.txt"_qs)},
        url(dst()), ConflictPolicy::keepBoth));
    // The name in front is added to the translated sentence and stays as it is. The remote item
    // was given second but comes first, since the lines follow the order of the items.
    EXPECT_EQ(report.errors, (QStringList{u"a.txt: Nur lokal."_qs, u"missing.txt: Fehlt."_qs}));
    EXPECT_EQ(await(service.permanentlyDelete({url(missing)})).errors, QStringList{u"missing.txt: Fehlt."_qs});
    report = await(service.undo({UndoStep::move(url(missing), url(dst(u"missing.txt"_qs)), std::nullopt)}));
    EXPECT_EQ(report.errors, QStringList{u"Fehlt."_qs});
}

// ---- Nothing is lost -------------------------------------------------------------

TEST_F(PerformTest, ADestinationThatVanishesLeavesEveryItemWhole)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writePatternFile(src(QString::fromLatin1(name)), 300000);
    // Describes every source before the move. The single entries are compared later, as a.txt ends
    // up in another folder than the other two.
    const auto sources = snapshot(temp.file(u"src"_qs));
    const QString gone = temp.file(u"gone"_qs);

    const auto report = perform(FileOperation::move, {src(u"a.txt"_qs), src(u"b.txt"_qs), src(u"c.txt"_qs)}, dst(),
        ConflictPolicy::keepBoth, [&](int index, int, const QString&) {
            // The call with index 1 comes when a.txt is done and before b.txt is begun. Moving dst
            // away at that moment means the destination has to be looked at again for each item
            // and not once at the start.
            if (index == 1) {
                ASSERT_TRUE(QDir().rename(dst(), gone));
            }
        });
    const QString notFolder = u"The destination is not an accessible folder."_qs;
    EXPECT_EQ(report.errors, (QStringList{u"b.txt: "_qs + notFolder, u"c.txt: "_qs + notFolder}));
    // The report names the place where the item was put at the time. The file itself has since
    // moved along with its folder, as the next check shows.
    EXPECT_EQ(report.completed, std::vector<QUrl>{url(dst(u"a.txt"_qs))});
    EXPECT_EQ(describeEntry(gone + u"/a.txt"_qs), sources.at(u"a.txt"_qs));
    EXPECT_EQ(describeEntry(src(u"b.txt"_qs)), sources.at(u"b.txt"_qs));
    EXPECT_EQ(describeEntry(src(u"c.txt"_qs)), sources.at(u"c.txt"_qs));
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());
}

// Where a test swaps the destination folder for a link, and to what.
QString swappedFolder;
// These two are globals because the hook is a plain function pointer. The plus sign in front of
// the lambda turns it into one, and such a lambda can't capture anything.
QString swappedTo;

// The destination folder swapped for a link while a copy is made: nothing
// goes through the link, and the hidden staging copy leaves the folder it
// was really made in.
TEST_F(PerformTest, ADestinationSwappedForALinkMidCopyKeepsNoStagingAnywhere)
{
    // One large file, a small one and a subfolder, so the tree takes several steps to copy and the
    // swap happens inside that work.
    writePatternFile(src(u"tree/big.bin"_qs), 1 << 20);
    writeFile(src(u"tree/a.txt"_qs), "a");
    writeFile(src(u"tree/sub/b.txt"_qs), "b");
    makeFolder(temp.file(u"elsewhere"_qs));
    swappedFolder = dst();
    swappedTo = temp.file(u"real"_qs);
    platform::TestHooks::install(+[](const char* point) {
        if (swappedFolder.isEmpty() || std::strcmp(point, "copy.item") != 0)
            return;
        // The real folder lives on as "real", and its old path now leads to "elsewhere". A copy
        // that went on by path would write there, and one that cleaned up by path would look for
        // its staging entry in the wrong folder.
        ASSERT_TRUE(QDir().rename(swappedFolder, swappedTo));
        ASSERT_TRUE(QFile::link(u"elsewhere"_qs, swappedFolder));
        // Makes the hook act once only. The check after the copy uses the empty string as proof
        // that the swap took place.
        swappedFolder.clear();
    });
    const auto report = perform(FileOperation::copy, {src(u"tree"_qs)}, dst());
    // Removed before the first ASSERT, which would leave the test at once and keep the hook in
    // place for the tests that follow.
    platform::TestHooks::install(nullptr);
    ASSERT_TRUE(swappedFolder.isEmpty()) << "never swapped";

    EXPECT_EQ(report.errors.size(), 1);
    EXPECT_TRUE(report.completed.empty());
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty()) << stagingEntries(temp.path()).join(u' ').toStdString();
    // Both folders have to be empty: nothing finished or half-finished in the one the copy began
    // in, and nothing that went through the link into the other.
    EXPECT_TRUE(entryNames(temp.file(u"real"_qs)).isEmpty()) << entryNames(temp.file(u"real"_qs)).join(u' ').toStdString();
    EXPECT_TRUE(entryNames(temp.file(u"elsewhere"_qs)).isEmpty());
}

TEST_F(PerformTest, AFullFileSystemLeavesSourcesAndPreviousVersionsWhole)
{
    // A file system of 1 MiB that can really be filled. Where mounting is not allowed the test is
    // skipped, with the reason.
    TmpfsMount small(temp.file(u"small"_qs), "size=1m,mode=0755");
    if (!small.mounted())
        GTEST_SKIP() << small.refusal().toStdString();
    // 3 MiB can't fit at all. The tree has three files of 400,000 bytes: two of them fit into
    // 1,048,576 bytes, and the third, which makes 1,200,000, does not. So it fails with part of
    // the copy already written.
    writePatternFile(src(u"big.bin"_qs), 3 << 20);
    for (const char* name : {"1.bin", "2.bin", "3.bin"})
        writePatternFile(src(u"tree/"_qs + QString::fromLatin1(name)), 400000);
    writeFile(small.path() + u"/big.bin"_qs, "previous version");
    const auto sources = snapshot(temp.file(u"src"_qs));
    // The content of the small volume, with the previous big.bin in it. Each case has to leave
    // exactly this, so the cases can follow one another without cleaning up.
    const auto target = snapshot(small.path());
    const QString full = u"No space left on device."_qs;

    struct Case {
        FileOperation operation;
        QString source;
        ConflictPolicy policy;
    };
    const Case cases[] = {
        {FileOperation::copy, src(u"big.bin"_qs), ConflictPolicy::replace},
        {FileOperation::copy, src(u"big.bin"_qs), ConflictPolicy::keepBoth},
        {FileOperation::move, src(u"big.bin"_qs), ConflictPolicy::replace},
        {FileOperation::copy, src(u"tree"_qs), ConflictPolicy::keepBoth},
        {FileOperation::move, src(u"tree"_qs), ConflictPolicy::keepBoth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((rawValue(c.operation) + u" "_qs + c.source + u" "_qs + rawValue(c.policy)).toStdString());
        const auto report = perform(c.operation, {c.source}, small.path(), c.policy);
        ASSERT_EQ(report.errors.size(), 1);
        EXPECT_EQ(report.errors[0], QFileInfo(c.source).fileName() + u": "_qs + full);
        EXPECT_TRUE(report.completed.empty());
        EXPECT_EQ(snapshot(temp.file(u"src"_qs)), sources);
        EXPECT_EQ(snapshot(small.path()), target);
        // With replace, the previous version must not go to the Trash before the new one is known
        // to fit. Both the home Trash and the one on the volume itself, here that of user 0, have
        // to be empty.
        EXPECT_TRUE(entryNames(platform::Trash::homeTrash() + u"/files"_qs).isEmpty());
        EXPECT_TRUE(entryNames(small.path() + u"/.Trash-0/files"_qs).isEmpty());
    }
}

TEST_F(PerformTest, CancellingInTheMiddleOfALargeFileKeepsNothingHalfDone)
{
    // 64 MiB, so that the copy takes long enough for the watcher to see it grow and cancel before
    // it is complete.
    writePatternFile(src(u"a-large.bin"_qs), qint64(64) << 20);
    writeFile(src(u"b.txt"_qs), "b");
    const auto sources = snapshot(temp.file(u"src"_qs));
    platform::CancelToken cancel;
    // Lets the watcher end when the copy finishes without a staged file having been seen.
    // Otherwise the join below would wait for ever.
    std::atomic<bool> done = false;
    std::thread watcher([&] {
        // Cancel once the staged copy has begun to fill.
        while (!done) {
            // Looks for a staging entry that has some bytes, not just one that exists. The cancel
            // thus arrives while data is being written and not before the item is begun.
            for (const auto& entry : stagingEntries(dst()))
                if (QFileInfo(entry).size() > 0) {
                    cancel.cancel();
                    return;
                }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto report = perform(
        FileOperation::copy, {src(u"a-large.bin"_qs), src(u"b.txt"_qs)}, dst(), ConflictPolicy::keepBoth, {}, cancel);
    done = true;
    watcher.join();
    // a-large.bin was under way and gets its own line; b.txt was never begun and falls under the
    // general one. Nothing is completed, and the checks below find dst empty and the sources
    // unchanged.
    EXPECT_EQ(report.errors,
        (QStringList{u"a-large.bin: The operation was cancelled."_qs,
            u"Stopped before the next item. Completed items were kept."_qs}));
    EXPECT_TRUE(report.completed.empty());
    EXPECT_TRUE(entryNames(dst()).isEmpty());
    EXPECT_EQ(snapshot(temp.file(u"src"_qs)), sources);
}

// Where and when another process takes the chosen keep-both name.
QString rivalPath;
// Null means that no rival is due. Each case below arms it with the name of the point at which the
// rival should appear.
const char* rivalPoint = nullptr;

TEST_F(PerformTest, KeepBothTakesTheNextNameWhenTheChosenOneIsTakenMeanwhile)
{
    TmpfsMount other(temp.file(u"other"_qs));
    struct Case {
        const char* name;
        FileOperation operation;
        bool acrossFileSystems;
        const char* point;
    };
    // The first two cases stay on one file system. The last two cross to another, where the item
    // has to be copied first, so the name can be taken before that copy or after it, shortly
    // before the item gets its final name.
    const Case cases[] = {
        {"copy", FileOperation::copy, false, "move.start"},
        {"move", FileOperation::move, false, "move.start"},
        {"move across, before copying", FileOperation::move, true, "move.start"},
        {"move across, after copying", FileOperation::move, true, "move.copied"},
    };
    // Plays the other process. It clears rivalPoint before it writes, so it takes one name per
    // case and leaves the second try alone.
    platform::TestHooks::install(+[](const char* point) {
        if (rivalPoint && std::strcmp(point, rivalPoint) == 0) {
            rivalPoint = nullptr;
            writeFile(rivalPath, "rival");
        }
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the cases that need a second file system are left out when it could not be mounted;
        // the others still run.
        if (c.acrossFileSystems && !other.mounted())
            continue;
        const QString folder = c.acrossFileSystems ? other.path() : dst();
        writeFile(src(u"a.txt"_qs), "new");
        writeFile(folder + u"/a.txt"_qs, "old");
        // a.txt is taken, so keep-both settles on a (2).txt. That is the name the rival takes, and
        // the item has to go on to a (3).txt without touching either file.
        rivalPath = folder + u"/a (2).txt"_qs;
        rivalPoint = c.point;

        const auto report = perform(c.operation, {src(u"a.txt"_qs)}, folder);
        EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
        EXPECT_EQ(report.completed, std::vector<QUrl>{url(folder + u"/a (3).txt"_qs)});
        // Two names were tried for one item, and it still counts once.
        EXPECT_EQ(report.renamedCount, 1);
        EXPECT_EQ(readFile(folder + u"/a.txt"_qs), "old");
        EXPECT_EQ(readFile(folder + u"/a (2).txt"_qs), "rival");
        EXPECT_EQ(readFile(folder + u"/a (3).txt"_qs), "new");
        EXPECT_EQ(entryNames(folder), (QStringList{u"a (2).txt"_qs, u"a (3).txt"_qs, u"a.txt"_qs}));
        // The cases share their folders, so the names must be free again. After a copy the source
        // is still there and is removed as well; after a move there is nothing left to remove.
        for (const QString& name : entryNames(folder))
            QFile::remove(folder + u'/' + name);
        QFile::remove(src(u"a.txt"_qs));
    }
    platform::TestHooks::install(nullptr);
}

// The chosen keep-both name is taken and freed again before the item gets
// there (another copy took it, then went to the Trash): the item takes it.
TEST_F(PerformTest, KeepBothTakesANameFreedAgainMeanwhile)
{
    // Two acts: at move.start the rival takes the name, and at move.taken, when the item has found
    // it occupied, the rival goes away. exchange empties rivalPath in the same step, so the hook
    // does nothing from then on.
    platform::TestHooks::install(+[](const char* point) {
        if (rivalPath.isEmpty())
            return;
        if (std::strcmp(point, "move.start") == 0)
            writeFile(rivalPath, "rival");
        else if (std::strcmp(point, "move.taken") == 0)
            QFile::remove(std::exchange(rivalPath, QString()));
    });
    writeFile(src(u"a.txt"_qs), "new");
    writeFile(dst(u"a.txt"_qs), "old");
    rivalPath = dst(u"a (2).txt"_qs);

    const auto report = perform(FileOperation::copy, {src(u"a.txt"_qs)}, dst());
    EXPECT_TRUE(rivalPath.isEmpty()) << "never taken";
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    // The item got a (2).txt after all and not a (3).txt: the names are looked at afresh for the
    // second try instead of counting on from the one that failed.
    EXPECT_EQ(report.completed, std::vector<QUrl>{url(dst(u"a (2).txt"_qs))});
    EXPECT_EQ(readFile(dst(u"a (2).txt"_qs)), "new");
    EXPECT_EQ(entryNames(dst()), (QStringList{u"a (2).txt"_qs, u"a.txt"_qs}));
    platform::TestHooks::install(nullptr);
}

TEST_F(PerformTest, MovesAcrossFileSystemsAllOrNothing)
{
    TmpfsMount other(temp.file(u"other"_qs), "size=1m,mode=0755");
    if (!other.mounted())
        GTEST_SKIP() << other.refusal().toStdString();
    writePatternFile(src(u"fits/one.bin"_qs), 100000);
    writeFile(src(u"fits/.hidden"_qs), "h");
    // The link's target is relative, so the same text is right in both places and the snapshots
    // before and after can be compared as they are.
    ASSERT_TRUE(QFile::link(u"one.bin"_qs, src(u"fits/link"_qs)));
    // Three times 400,000 bytes is more than the 1,048,576 of the volume, so this tree runs out of
    // space at the third file.
    for (const char* name : {"1.bin", "2.bin", "3.bin"})
        writePatternFile(src(u"too-big/"_qs + QString::fromLatin1(name)), 400000);
    const auto fits = snapshot(src(u"fits"_qs));
    const auto tooBig = snapshot(src(u"too-big"_qs));

    // Half of the tree fits: the move fails and the source stays whole.
    auto report = perform(FileOperation::move, {src(u"too-big"_qs)}, other.path());
    EXPECT_EQ(report.errors, QStringList{u"too-big: No space left on device."_qs});
    EXPECT_EQ(snapshot(src(u"too-big"_qs)), tooBig);
    // The files that did fit are removed again; a failed move leaves no partial folder at the
    // destination.
    EXPECT_TRUE(entryNames(other.path()).isEmpty());

    // A tree that fits arrives whole, and undo brings it back across.
    report = perform(FileOperation::move, {src(u"fits"_qs)}, other.path());
    ASSERT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    EXPECT_EQ(snapshot(other.path() + u"/fits"_qs), fits);
    EXPECT_FALSE(QFileInfo::exists(src(u"fits"_qs)));
    // The way back crosses the file systems as well, so undo here is another copy followed by a
    // removal, and the link and the hidden file have to survive it twice.
    const auto undone = await(service.undo(report.undo));
    EXPECT_TRUE(undone.errors.isEmpty()) << undone.errors.join(u'\n').toStdString();
    EXPECT_EQ(snapshot(src(u"fits"_qs)), fits);
    EXPECT_TRUE(entryNames(other.path()).isEmpty());
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());
}

// ---- A state folder that can't take the journal's records ---------------------

namespace {

// The state folder on a small file system of its own.
class StateFolderTest : public PerformTest {
protected:
    void SetUp() override
    {
        // Runs first because it makes src and dst in the temp folder, which the tests below use
        // beside the two mounts.
        PerformTest::SetUp();
        // 256 KiB is soon filled by the test and holds only the state. The other volume has 8 MiB,
        // so running out of space there can't be mixed up with it.
        state = std::make_unique<TmpfsMount>(platform::AppFolders::stateHome(), "size=256k,mode=0700");
        other = std::make_unique<TmpfsMount>(temp.file(u"other"_qs), "size=8m,mode=0755");
        if (!state->mounted() || !other->mounted())
            GTEST_SKIP() << state->refusal().toStdString();
        // No private Trash on the other volume: its items go to the home
        // Trash by copy.
        writeFile(other->path() + u"/.Trash-"_qs + QString::number(::getuid()), "not a folder");
    }
    // Both mounts are released with the fixture, and as members of the derived class before temp,
    // which belongs to the base class.
    std::unique_ptr<TmpfsMount> state;
    std::unique_ptr<TmpfsMount> other;
    QString stateFolder() const { return platform::AppFolders::state(); }
};

// Fills the state folder's file system when the change reaches `fillPoint`.
const char* fillPoint = nullptr;

// Appends blocks of 4096 bytes until one no longer goes in. The flush is part of the condition
// because QFile buffers what it is given, and write alone would report success for bytes that
// never reach the disk. Deleting the filler makes room again.
void fillStateFolder()
{
    QFile filler(platform::AppFolders::stateHome() + u"/filler"_qs);
    ASSERT_TRUE(filler.open(QIODevice::Append));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) { }
}

} // namespace

TEST_F(StateFolderTest, AJournalThatFillsUpNeverStrandsAChange)
{
    // Fills the folder at most once for each time fillPoint is set, since it is cleared before the
    // filling starts.
    platform::TestHooks::install(+[](const char* point) {
        if (fillPoint && std::strcmp(point, fillPoint) == 0) {
            fillPoint = nullptr;
            fillStateFolder();
        }
    });
    // A bulk rename needs the state folder only for its one record, written
    // before the first rename: filled up after that, every name still
    // changes and no record stays.
    const int count = 20;
    // The modulo closes the ring: n00.txt becomes n01.txt and so on, and n19.txt becomes n00.txt.
    // Every target name is held by another file of the set, so no single rename could go straight
    // to its new name.
    const auto name = [](int i) { return u"n%1.txt"_qs.arg(i % count, 2, 10, QLatin1Char('0')); };
    std::vector<RenameProposal> proposals;
    for (int i = 0; i < count; ++i) {
        // Each file contains its own first name, so after the rename the content tells which file
        // came to which name.
        writeFile(src(name(i)), name(i).toUtf8());
        proposals.push_back({url(src(name(i))), name(i + 1)});
    }
    // The point lies after the record was written, so the rename has to be finished with no room
    // left to write anything more about it.
    fillPoint = "rename.step";
    const auto renamed = await(service.bulkRename(proposals));
    EXPECT_EQ(renamed.completed.size(), std::size_t(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(readFile(src(name(i + 1))), name(i).toUtf8());
    EXPECT_EQ(entryNames(temp.file(u"src"_qs)).size(), count);
    // Deleting the record needs no free space. One that stayed behind would describe a change as
    // open although it is complete.
    EXPECT_TRUE(QDir(platform::IntentJournal::folder()).entryList({u"*.json"_qs}, QDir::Files).isEmpty());
    // Makes room for the records that the next two changes have to write before they begin.
    QFile::remove(platform::AppFolders::stateHome() + u"/filler"_qs);
    for (int i = 0; i < count; ++i)
        QFile::remove(src(name(i)));

    // A move across file systems and a Trash by copy whose copy is in place
    // when the record can't say so any more are finished.
    writePatternFile(src(u"tree/big.bin"_qs), 1 << 20);
    writeFile(src(u"tree/sub/a.txt"_qs), "a");
    const auto tree = snapshot(src(u"tree"_qs));
    // The copy already stands at its destination when the folder fills up. Stopping now would
    // leave the tree in both places, so the source still has to be removed.
    fillPoint = "move.copied";
    auto report = perform(FileOperation::move, {src(u"tree"_qs)}, other->path());
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    EXPECT_EQ(snapshot(other->path() + u"/tree"_qs), tree);
    EXPECT_FALSE(QFileInfo::exists(src(u"tree"_qs)));
    QFile::remove(platform::AppFolders::stateHome() + u"/filler"_qs);

    fillPoint = "move.copied";
    // The volume has a file where its own Trash folder would be, so the tree goes to the home
    // Trash by copy and passes the same point as the move.
    report = perform(FileOperation::trash, {other->path() + u"/tree"_qs}, {});
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    const QString trashed = platform::Trash::homeTrash() + u"/files/tree"_qs;
    EXPECT_EQ(snapshot(trashed), tree);
    const auto info = platform::Trash::infoOf(trashed);
    ASSERT_TRUE(info.has_value());
    // The info file has to name the place on the other volume, or restoring the item would bring
    // it back to the wrong folder.
    EXPECT_EQ(info->originalPath, other->path() + u"/tree"_qs);
    EXPECT_FALSE(QFileInfo::exists(other->path() + u"/tree"_qs));
    platform::TestHooks::install(nullptr);
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty()) << stagingEntries(temp.path()).join(u' ').toStdString();
}

TEST_F(StateFolderTest, AReadOnlyStateFolderStopsOnlyWhatNeedsARecordAndSaysWhy)
{
    // Remounting changes the volume that is already there to read-only, so the record can't be
    // written from the very first change on.
    ASSERT_EQ(
        ::mount(nullptr, QFile::encodeName(state->path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    writeFile(src(u"a.txt"_qs), "a");
    writeFile(src(u"b.txt"_qs), "b");
    const auto sources = snapshot(temp.file(u"src"_qs));
    // The line gives the folder and the system's reason, so the user learns that the state folder
    // is at fault and not a.txt or the destination.
    const QString refusal = u"a.txt: The state folder "_qs + stateFolder()
        + u" can't record the change, so it was not made: Read-only file system."_qs;

    // A copy needs a record even on the same file system, and so does a move to another one. Both
    // are refused before anything is written to the destination.
    EXPECT_EQ(perform(FileOperation::copy, {src(u"a.txt"_qs)}, dst()).errors, QStringList{refusal});
    EXPECT_EQ(perform(FileOperation::move, {src(u"a.txt"_qs)}, other->path()).errors, QStringList{refusal});
    try {
        // Two files swapping names in a bulk rename. Here the refusal is thrown for the whole
        // request instead of being listed item by item.
        await(service.bulkRename({{url(src(u"a.txt"_qs)), u"b.txt"_qs}, {url(src(u"b.txt"_qs)), u"a.txt"_qs}}));
        ADD_FAILURE() << "renamed without a record";
    } catch (const platform::Error& error) {
        EXPECT_TRUE(error.localizedDescription().contains(stateFolder())) << error.what();
    }
    EXPECT_EQ(snapshot(temp.file(u"src"_qs)), sources);
    EXPECT_TRUE(entryNames(dst()).isEmpty());
    // The one entry is the file that SetUp put there in place of a Trash folder, so the refused
    // move added nothing.
    EXPECT_TRUE(entryNames(other->path()).size() == 1);

    // One rename on the same volume needs no record: the Trash and a move
    // there go ahead.
    const auto trashed = perform(FileOperation::trash, {src(u"a.txt"_qs)}, {});
    EXPECT_TRUE(trashed.errors.isEmpty()) << trashed.errors.join(u'\n').toStdString();
    EXPECT_EQ(readFile(platform::Trash::homeTrash() + u"/files/a.txt"_qs), "a");
    const auto moved = perform(FileOperation::move, {src(u"b.txt"_qs)}, dst());
    EXPECT_TRUE(moved.errors.isEmpty()) << moved.errors.join(u'\n').toStdString();
    EXPECT_EQ(readFile(dst(u"b.txt"_qs)), "b");
}

// ---- Refusals of the system, met by an unprivileged child -------------------------

namespace {

// Set by the parent test for its child only. In an ordinary run it is missing, and the child test
// uses that to skip itself.
QString childRoot()
{
    return qEnvironmentVariable("TARNWICK_STORAGE_CHILD_ROOT");
}

// 65534 is the user and group nobody. The change takes in everything below the path, so whatever
// is to belong to root has to be made or changed afterwards.
void chownTree(const QString& path)
{
    ASSERT_EQ(runCommand(u"/usr/bin/chown"_qs, {u"-R"_qs, u"65534:65534"_qs, path}).exitCode, 0);
}

} // namespace

// Runs as "nobody" inside PerformTest.PermissionDeniedInsideATreeLosesNothing.
TEST(NobodyChild, RefusedItemsStayWhole)
{
    const QString root = childRoot();
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of a permission test";
    // This is a plain TEST without the fixture of the other tests, in a process of its own, so it
    // asks for the application object itself.
    ensureCoreApplication();
    StorageService service;
    const QString denied = u"Permission denied."_qs;
    auto run = [&](FileOperation operation, const QString& source, const QString& destination) {
        return await(service.perform(operation, {url(source)}, url(destination), ConflictPolicy::keepBoth));
    };

    // The tree contains a file of root's that nobody can't read. One such file fails the copy of
    // the whole tree, and the line names the tree that was asked for.
    auto report = run(FileOperation::copy, root + u"/src/tree"_qs, root + u"/dst"_qs);
    EXPECT_EQ(report.errors, QStringList{u"tree: "_qs + denied});
    // Set only when the parent could mount a second file system; otherwise root/other is an
    // ordinary folder and a move there would be a mere rename.
    if (qEnvironmentVariableIsSet("TARNWICK_STORAGE_CHILD_CROSS")) {
        report = run(FileOperation::move, root + u"/src/tree"_qs, root + u"/other"_qs);
        EXPECT_EQ(report.errors, QStringList{u"tree: "_qs + denied});
        // The source could be removed only in part: nothing is copied.
        report = run(FileOperation::move, root + u"/src/sealed"_qs, root + u"/other"_qs);
        // inner belongs to root. Its b.txt can be read, and so copied, but not removed, and a move
        // that noticed this only at the end would leave files in both places.
        EXPECT_EQ(report.errors, QStringList{u"sealed: "_qs + denied});
    }
    // kept.txt belongs to the child, but its folder does not. Taking an entry out of a folder
    // needs the right to change that folder, so both the move and the Trash are refused.
    report = run(FileOperation::move, root + u"/src/locked/kept.txt"_qs, root + u"/dst"_qs);
    EXPECT_EQ(report.errors, QStringList{u"kept.txt: "_qs + denied});
    report = run(FileOperation::trash, root + u"/src/locked/kept.txt"_qs, QString());
    EXPECT_EQ(report.errors, QStringList{u"kept.txt: "_qs + denied});
    EXPECT_TRUE(report.completed.empty());
}

TEST_F(PerformTest, PermissionDeniedInsideATreeLosesNothing)
{
    // Lets another user pass through the temp folder; without it every access of the child would
    // be denied, and for the wrong reason.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    const QString root = temp.file(u"child"_qs);
    writePatternFile(root + u"/src/tree/a.bin"_qs, 200000);
    writeFile(root + u"/src/tree/sub/b.txt"_qs, "b");
    writeFile(root + u"/src/locked/kept.txt"_qs, "kept");
    writeFile(root + u"/src/sealed/a.txt"_qs, "a");
    writeFile(root + u"/src/sealed/inner/b.txt"_qs, "b");
    makeFolder(root + u"/dst"_qs);
    makeFolder(root + u"/home/.local/share"_qs);
    // Mounted before the ownership is changed, so the root of the new file system goes to the
    // child too and it could write there.
    TmpfsMount other(root + u"/other"_qs, "size=8m,mode=0755");
    chownTree(root);
    // Root's own file in the tree, unreadable to the child, and a folder the
    // child may not change.
    writeFile(root + u"/src/tree/sub/secret.txt"_qs, "secret");
    ASSERT_EQ(::chmod(QFile::encodeName(root + u"/src/tree/sub/secret.txt"_qs).constData(), 0600), 0);
    // Without -R only the folder changes hands and kept.txt still belongs to the child. The same
    // holds for sealed/inner in the next line.
    ASSERT_EQ(runCommand(u"/usr/bin/chown"_qs, {u"0:0"_qs, root + u"/src/locked"_qs}).exitCode, 0);
    ASSERT_EQ(runCommand(u"/usr/bin/chown"_qs, {u"0:0"_qs, root + u"/src/sealed/inner"_qs}).exitCode, 0);
    const auto before = snapshot(root + u"/src"_qs);

    // Gives the child a home, data and state folder below root, which it owns. Its Trash and its
    // records then go where it can write, and a denial can only come from the items under test.
    QList<QPair<QString, QString>> environment{{u"TARNWICK_STORAGE_CHILD_ROOT"_qs, root},
        {u"HOME"_qs, root + u"/home"_qs}, {u"XDG_DATA_HOME"_qs, root + u"/home/.local/share"_qs},
        {u"XDG_STATE_HOME"_qs, root + u"/home/.local/state"_qs}};
    if (other.mounted())
        environment.append({u"TARNWICK_STORAGE_CHILD_CROSS"_qs, u"1"_qs});
    const auto child = runTestsAsNobody(u"NobodyChild.RefusedItemsStayWhole"_qs, environment);
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // A skipped test also ends with exit code 0, as does a filter that matches nothing. The count
    // of one passed test shows that the child really ran its checks.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    EXPECT_TRUE(entryNames(root + u"/dst"_qs).isEmpty());
    // Every item is whole in its place.
    EXPECT_TRUE(entryNames(root + u"/other"_qs).isEmpty());
    // Compares the whole source tree, names and content, as root sees it. The unreadable file and
    // the locked folders are included.
    EXPECT_EQ(snapshot(root + u"/src"_qs), before);
    EXPECT_TRUE(stagingEntries(root).isEmpty());
    const QString childTrash = root + u"/home/.local/share/Trash"_qs;
    // A Trash that was refused must not leave an info file for an item that never arrived.
    EXPECT_TRUE(entryNames(childTrash + u"/info"_qs).isEmpty());
}
