// Create, rename, flatten, permanent delete and the prepared replace of the
// storage service, on real files.

#include "storagetesting.h"

#include "platform/filestatus.h"
#include "platform/trash.h"

using namespace tarnwick;
using namespace tarnwick::storage;
using namespace tarnwick::test;

namespace {

// Listings of the temp folder in these tests contain an entry named home that no test here makes
// itself, so an expected list of names must carry it too.
class EditsTest : public TempFolderTest {
protected:
    StorageService service;
    QString path(const QString& relative) const { return temp.file(relative); }

    // The message of what the call threw, or "" when it succeeded.
    static QString failure(QFuture<OperationReport> future)
    {
        // Awaiting the future rethrows what the call threw. Only platform::Error is caught, so an
        // exception of another type fails the test instead of passing as a message. An operation
        // that lists its failures in report.errors does not throw, and would give "" here.
        try {
            platform::await(std::move(future));
        } catch (const platform::Error& error) {
            return error.localizedDescription();
        }
        return {};
    }
};

// The full sentence, shared by validateName, create and rename below. The test of StorageError's
// messages holds the same text, so a change of wording has to be made in both places.
const QString invalidName = u"Enter a name without a slash or colon. The name cannot be empty, ‘.’, or ‘..’."_qs;

} // namespace

TEST(ValidateNameTest, RefusesWhatAUserCannotName)
{
    // White space alone counts as empty. The system takes a path as a string that ends at the
    // first NUL, so "a", NUL, "b" would reach it as plain "a" and name another file.
    for (const QString& name :
        {u""_qs, u"   "_qs, u" \n\t"_qs, u"."_qs, u".."_qs, u"a/b"_qs, u"a:b"_qs, u"a"_qs + QChar(0) + u"b"_qs}) {
        SCOPED_TRACE(name.toStdString());
        try {
            StorageService::validateName(name);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // test, so the remaining names are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const StorageError& error) {
            EXPECT_EQ(error.kind(), StorageError::Kind::invalidName);
            EXPECT_EQ(error.localizedDescription(), invalidName);
        }
    }
    // The refusal must be no wider than needed: spaces around a letter, three dots, a leading dot,
    // letters outside ASCII and a backslash are all legal in a file name here.
    for (const QString& name : {u" a "_qs, u"..."_qs, u".hidden"_qs, u"Ünïcödé ✓"_qs, u"a\\b"_qs})
        EXPECT_NO_THROW(StorageService::validateName(name)) << name.toStdString();
}

TEST_F(EditsTest, CreatesFoldersAndEmptyFilesThatUndoTrashes)
{
    // The spaces at both ends are part of the name: the checks below look for the folder with
    // them, so a create that trimmed its input would fail here.
    auto report = await(service.create(url(temp.path()), u" New Folder "_qs, true));
    EXPECT_TRUE(QFileInfo(path(u" New Folder "_qs)).isDir());
    EXPECT_EQ(report.completed, std::vector<QUrl>{url(path(u" New Folder "_qs))});
    // Undoing a create means sending the new item to the Trash. The step carries the identity of
    // the item made, which is how undo later tells it from another file under the same name.
    EXPECT_EQ(report.undo,
        std::vector<UndoStep>{
            UndoStep::trash(url(path(u" New Folder "_qs)), FileIdentity::ofPath(path(u" New Folder "_qs)))});

    report = await(service.create(url(temp.path()), u"Untitled.txt"_qs, false));
    EXPECT_EQ(readFile(path(u"Untitled.txt"_qs)), QByteArray());
    // Gives the file some content, so that a refused create that still truncated or reopened it
    // would show.
    writeFile(path(u"Untitled.txt"_qs), "kept");
    // An occupied name is refused whatever is asked for: the existing item is a file, and both a
    // new file and a new folder get the same answer.
    EXPECT_EQ(failure(service.create(url(temp.path()), u"Untitled.txt"_qs, false)),
        u"‘Untitled.txt’ already exists. Choose a different name."_qs);
    EXPECT_EQ(failure(service.create(url(temp.path()), u"Untitled.txt"_qs, true)),
        u"‘Untitled.txt’ already exists. Choose a different name."_qs);
    EXPECT_EQ(readFile(path(u"Untitled.txt"_qs)), "kept");
    EXPECT_EQ(failure(service.create(url(temp.path()), u"a:b"_qs, true)), invalidName);
    EXPECT_FALSE(QFileInfo::exists(path(u"a:b"_qs)));
    // A missing parent gives the system's own message, not the storage service's sentence about
    // the destination.
    EXPECT_EQ(failure(service.create(url(path(u"missing"_qs)), u"x"_qs, true)), u"No such file or directory."_qs);

    // The file was replaced since it was made: undo leaves it alone. (The
    // old file is kept, so that its inode number is not reused at once.)
    ASSERT_TRUE(QFile::rename(path(u"Untitled.txt"_qs), path(u"moved away.txt"_qs)));
    writeFile(path(u"Untitled.txt"_qs), "other");
    // report still holds the step of the Untitled.txt create, since the refused calls in between
    // never assigned to it. Undo does not throw for a step it can't do; it lists the reason in
    // errors.
    const auto undone = await(service.undo(report.undo));
    EXPECT_EQ(undone.errors,
        QStringList{u"‘Untitled.txt’ was replaced since this operation. Undo left the "
                    "replacement untouched."_qs});
    EXPECT_EQ(readFile(path(u"Untitled.txt"_qs)), "other");
}

TEST_F(EditsTest, RenamesInPlace)
{
    writeFile(path(u"notes.txt"_qs), "n");
    writeFile(path(u"other.txt"_qs), "o");

    // A rename to the name the item already has succeeds and reports nothing: no completed item
    // and no undo step, although the name is of course taken.
    EXPECT_EQ(await(service.rename(url(path(u"notes.txt"_qs)), u"notes.txt"_qs)), OperationReport());
    EXPECT_EQ(failure(service.rename(url(path(u"notes.txt"_qs)), u"other.txt"_qs)),
        u"‘other.txt’ already exists. Choose a different name."_qs);
    EXPECT_EQ(failure(service.rename(url(path(u"notes.txt"_qs)), u"a:b.txt"_qs)), invalidName);
    EXPECT_EQ(failure(service.rename(url(path(u"missing.txt"_qs)), u"x.txt"_qs)), u"No such file or directory."_qs);
    EXPECT_EQ(entryNames(temp.path()), (QStringList{u"home"_qs, u"notes.txt"_qs, u"other.txt"_qs}));

    // The two names differ only in case. That must count as a real rename, not as the rename to
    // its own name above.
    const auto report = await(service.rename(url(path(u"notes.txt"_qs)), u"Notes.txt"_qs));
    EXPECT_EQ(report.completed, std::vector<QUrl>{url(path(u"Notes.txt"_qs))});
    // The undo step is the rename turned round, from Notes.txt to notes.txt. Its identity is read
    // from the file under the new name, because that is where undo will look for it.
    EXPECT_EQ(report.undo,
        std::vector<UndoStep>{UndoStep::move(
            url(path(u"Notes.txt"_qs)), url(path(u"notes.txt"_qs)), FileIdentity::ofPath(path(u"Notes.txt"_qs)))});
    EXPECT_TRUE(await(service.undo(report.undo)).errors.isEmpty());
    EXPECT_EQ(readFile(path(u"notes.txt"_qs)), "n");
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());
}

TEST_F(EditsTest, UndoGivesBackARecordedNameAUserCouldNotType)
{
    // Made by another program, renamed here, then undone: the colon returns.
    writeFile(path(u"12:30 meeting.txt"_qs), "m");
    // The old name holds a colon, which validateName refuses. The rule is for names a user types;
    // undo takes the recorded path as it is, or this file could never get its name back.
    const auto report = await(service.rename(url(path(u"12:30 meeting.txt"_qs)), u"meeting.txt"_qs));
    ASSERT_EQ(report.undo.size(), 1u);
    const auto undone = await(service.undo(report.undo));
    EXPECT_TRUE(undone.errors.isEmpty()) << undone.errors.join(u'\n').toStdString();
    EXPECT_EQ(readFile(path(u"12:30 meeting.txt"_qs)), "m");
    // What the system itself refuses stays refused.
    const auto refused = await(service.undo({UndoStep::move(
        url(path(u"12:30 meeting.txt"_qs)), QUrl(url(temp.path()).toString() + u"/.."_qs), std::nullopt)}));
    // A target ending in /.. names an existing parent folder and not a new entry, so the step
    // can't be carried out. It costs one error line and the file stays where it was.
    EXPECT_EQ(refused.errors.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(path(u"12:30 meeting.txt"_qs)));
}

TEST_F(EditsTest, FlattenMovesFilesUpAndTrashesEmptiedFolders)
{
    const QString top = path(u"top"_qs);
    writeFile(top + u"/a/x.txt"_qs, "x");
    writeFile(top + u"/a/b/y.txt"_qs, "y");
    writeFile(top + u"/a/b/.h"_qs, "h");
    writeFile(top + u"/top.txt"_qs, "t");
    // A nested file whose name is taken at the top stays, with its folder,
    // and the report says so.
    writeFile(top + u"/c/top.txt"_qs, "nested");
    // A link is left where it is, so its folder is not empty.
    makeFolder(top + u"/d"_qs);
    ASSERT_TRUE(QFile::link(u"../top.txt"_qs, top + u"/d/link"_qs));
    // Folders that were empty before did not become empty: they stay.
    makeFolder(top + u"/e"_qs);
    makeFolder(top + u"/a/f"_qs);
    // Taken before the flatten and compared after undo, so it also covers the link and the empty
    // folders that must not have moved.
    const auto before = snapshot(top);

    const auto report = await(service.flatten(url(top)));
    // The part before the colon is the name of the nested file that stayed; the sentence after it
    // names the entry at the top that was in the way. Here both are top.txt.
    EXPECT_EQ(report.errors, QStringList{u"top.txt: ‘top.txt’ already exists. Choose a different name."_qs});
    // x.txt, y.txt and .h came up. Folder a is still there because a/f was empty from the start
    // and keeps it from being emptied, while b lost both its files and is gone.
    EXPECT_EQ(entryNames(top),
        (QStringList{u".h"_qs, u"a"_qs, u"c"_qs, u"d"_qs, u"e"_qs, u"top.txt"_qs, u"x.txt"_qs, u"y.txt"_qs}));
    EXPECT_EQ(entryNames(top + u"/a"_qs), QStringList{u"f"_qs});
    EXPECT_EQ(readFile(top + u"/c/top.txt"_qs), "nested");
    EXPECT_EQ(readFile(top + u"/top.txt"_qs), "t");
    // Counts the moved files x.txt, y.txt and .h. The folder b that went to the Trash is not a
    // completed item, though it does have an undo step.
    EXPECT_EQ(report.completed.size(), 3u);
    EXPECT_EQ(report.undo.size(), 4u); // three moves, then b to the Trash

    const auto undone = await(service.undo(report.undo));
    EXPECT_TRUE(undone.errors.isEmpty()) << undone.errors.join(u'\n').toStdString();
    EXPECT_EQ(snapshot(top), before);
    // Bringing b back must also remove its info file, or the Trash would list an item it no longer
    // holds.
    EXPECT_TRUE(entryNames(platform::Trash::homeTrash() + u"/info"_qs).isEmpty());
}

TEST_F(EditsTest, FlattenRefusesWhatIsNoPlainFolder)
{
    writeFile(path(u"file.txt"_qs), "f");
    makeFolder(path(u"folder"_qs));
    // The link leads to a real folder, yet flatten refuses it: the check is on the item named, not
    // on what it points to.
    ASSERT_TRUE(QFile::link(path(u"folder"_qs), path(u"link"_qs)));
    const QString notFolder = u"The destination is not an accessible folder."_qs;
    EXPECT_EQ(failure(service.flatten(url(path(u"file.txt"_qs)))), notFolder);
    EXPECT_EQ(failure(service.flatten(url(path(u"link"_qs)))), notFolder);
    EXPECT_EQ(failure(service.flatten(url(path(u"missing"_qs)))), u"No such file or directory."_qs);
}

TEST_F(EditsTest, PermanentDeleteReportsEachFailureAndKeepsTheTrashInStep)
{
    writeFile(path(u"a.txt"_qs), "a");
    writeFile(path(u"c/inside.txt"_qs), "c");
    writeFile(path(u"trashed.txt"_qs), "t");
    const QString trashed = platform::Trash::moveToTrash(path(u"trashed.txt"_qs));
    // value() throws when there is no info path, which ends the test here rather than at a
    // puzzling check further down.
    const QString info = platform::Trash::infoPathOf(trashed).value();
    ASSERT_TRUE(QFileInfo::exists(info));

    const auto report = await(service.permanentlyDelete(
        {url(path(u"a.txt"_qs)), url(path(u"missing.txt"_qs)), url(path(u"c"_qs)), url(trashed)}));
    // The missing file costs only its own error line; the other three items, a folder with content
    // among them, are still deleted.
    EXPECT_EQ(report.completed, (std::vector<QUrl>{url(path(u"a.txt"_qs)), url(path(u"c"_qs)), url(trashed)}));
    EXPECT_EQ(report.errors, QStringList{u"missing.txt: No such file or directory."_qs});
    EXPECT_TRUE(report.undo.empty());
    EXPECT_EQ(entryNames(temp.path()), QStringList{u"home"_qs});
    // Deleting an item inside the Trash takes its info file along, so that no entry is left for
    // something that is gone.
    EXPECT_FALSE(QFileInfo::exists(info));

    writeFile(path(u"x.txt"_qs), "x");
    platform::CancelToken cancel;
    cancel.cancel();
    // Every item gets its own line here, where a cancelled perform gives one line for all that is
    // left. y does not exist, yet its line speaks of the cancel: the token is looked at before the
    // file.
    const auto cancelled = await(service.permanentlyDelete({url(path(u"x.txt"_qs)), url(path(u"y"_qs))}, cancel));
    EXPECT_EQ(cancelled.errors,
        (QStringList{u"x.txt: The operation was cancelled."_qs, u"y: The operation was cancelled."_qs}));
    EXPECT_TRUE(QFileInfo::exists(path(u"x.txt"_qs)));
}

TEST_F(EditsTest, PreparedReplaceInstallsOnlyOverTheEditedOriginal)
{
    const QString original = path(u"song.mp3"_qs);
    const QString prepared = path(u"work/song.mp3"_qs);
    writeFile(original, "original bytes");
    writeFile(prepared, "edited bytes, longer");
    // Gathers the three facts that replacePrepared compares with the original, in the order the
    // structured binding below unpacks them: identity, time of change, size.
    auto record = [](const QString& file) {
        const auto status = platform::fileStatus(file);
        return std::tuple(FileIdentity::ofPath(file), std::optional(status.modified()), qint64(status.size));
    };
    const auto [identity, modified, size] = record(original);
    const QString changed = u"‘song.mp3’ was replaced since this operation. Undo left the replacement untouched."_qs;

    // Each recorded fact that no longer holds refuses the replace.
    EXPECT_EQ(failure(service.replacePrepared(url(prepared), url(original), std::nullopt, modified, size)), changed);
    // Same device but another inode number, with the time and the size still right: the identity
    // alone is enough to refuse.
    EXPECT_EQ(failure(service.replacePrepared(
                  url(prepared), url(original), FileIdentity{identity->device, 1}, modified, size)),
        changed);
    EXPECT_EQ(
        failure(service.replacePrepared(url(prepared), url(original), identity, modified->addSecs(-5), size)), changed);
    // A fact that was not recorded refuses the replace, just as the missing identity above does.
    // It is not read as "don't check".
    EXPECT_EQ(failure(service.replacePrepared(url(prepared), url(original), identity, std::nullopt, size)), changed);
    EXPECT_EQ(failure(service.replacePrepared(url(prepared), url(original), identity, modified, size + 1)), changed);
    writeFile(path(u"work/other.mp3"_qs), "x");
    // All three facts about the original hold here. The prepared file is named other.mp3, and a
    // name that differs from the original's is refused as well.
    EXPECT_EQ(
        failure(service.replacePrepared(url(path(u"work/other.mp3"_qs)), url(original), identity, modified, size)),
        changed);
    EXPECT_EQ(readFile(original), "original bytes");

    const auto report = await(service.replacePrepared(url(prepared), url(original), identity, modified, size));
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    EXPECT_EQ(readFile(original), "edited bytes, longer");
    // The prepared file is copied into place, not moved, so it is still there after the replace.
    EXPECT_EQ(readFile(prepared), "edited bytes, longer");
    EXPECT_TRUE(await(service.undo(report.undo)).errors.isEmpty());
    EXPECT_EQ(readFile(original), "original bytes");
    // The same identity as at the start: undo brings back the very file that was there before, not
    // a new file with the same bytes.
    EXPECT_EQ(FileIdentity::ofPath(original), identity);

    // Another file under the same name since the edit began.
    ASSERT_TRUE(QFile::rename(original, path(u"moved away.mp3"_qs)));
    // Same name, bytes and size as the recorded original. The file moved away still holds its
    // inode number, so the new one must have another identity.
    writeFile(original, "original bytes");
    EXPECT_EQ(failure(service.replacePrepared(url(prepared), url(original), identity, modified, size)), changed);
    EXPECT_EQ(readFile(original), "original bytes");
}
