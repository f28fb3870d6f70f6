// Aliases (symbolic links), items from templates, retargeting a shortcut and
// bulk renames through the storage service, on real files.

#include "storagetesting.h"

#include "platform/trash.h"

#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::storage;
using namespace tarnwick::test;

namespace {

// Each test works in a temporary folder of its own through one service. Paths are given relative
// to that folder, and folder() is its URL, used as the place where aliases go.
class AliasesTest : public TempFolderTest {
protected:
    StorageService service;
    QString path(const QString& relative) const { return temp.file(relative); }
    QUrl folder() const { return url(temp.path()); }

    // Waits for the operation and returns the error's text, or an empty string on success, so a
    // comparison with a message also fails when nothing was refused. Exceptions that are not a
    // platform::Error pass through and fail the test.
    static QString failure(QFuture<OperationReport> future)
    {
        try {
            platform::await(std::move(future));
        } catch (const platform::Error& error) {
            return error.localizedDescription();
        }
        return {};
    }
};

// Returns the text stored in the link without resolving it, so relative and absolute targets can
// be told apart. The result is empty if the path is not a link.
QString linkTarget(const QString& path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    // readlink adds no terminating NUL, so the length it returns has to bound the copy.
    return length < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(length)));
}

} // namespace

TEST_F(AliasesTest, AnAliasIsALinkToTheSourcesAbsolutePath)
{
    writeFile(path(u"docs/Report.pdf"_qs), "pdf");
    auto report = await(service.createAlias(url(path(u"docs/Report.pdf"_qs)), folder(), u"To report"_qs));
    EXPECT_EQ(linkTarget(path(u"To report"_qs)), path(u"docs/Report.pdf"_qs));
    // Reading goes through the link, which shows that it resolves and does not just hold the right
    // text.
    EXPECT_EQ(readFile(path(u"To report"_qs)), "pdf");
    EXPECT_EQ(report.completed, std::vector<QUrl>{url(path(u"To report"_qs))});
    // The undo step carries the identity of the new link as well as its path, so undo can tell
    // whether the same item is still there.
    EXPECT_EQ(report.undo,
        std::vector<UndoStep>{
            UndoStep::trash(url(path(u"To report"_qs)), FileIdentity::ofPath(path(u"To report"_qs)))});

    // A taken name or a missing source leaves everything as it was.
    writeFile(path(u"taken"_qs), "mine");
    EXPECT_EQ(
        failure(service.createAlias(url(path(u"docs/Report.pdf"_qs)), folder(), u"taken"_qs)), u"File exists."_qs);
    EXPECT_EQ(readFile(path(u"taken"_qs)), "mine");
    EXPECT_EQ(failure(service.createAlias(url(path(u"docs/missing"_qs)), folder(), u"x"_qs)),
        u"No such file or directory."_qs);
    // Asks about the link itself: an existence check follows links and would also say no for a
    // broken link left behind.
    EXPECT_FALSE(QFileInfo(path(u"x"_qs)).isSymLink());
    EXPECT_EQ(failure(service.createAlias(url(path(u"docs/Report.pdf"_qs)), folder(), u"a:b"_qs)),
        u"Enter a name without a slash or colon. The name cannot be empty, ‘.’, or ‘..’."_qs);
    // None of the refused calls may leave a temporary entry behind.
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());

    // Undoes the first alias, since the refused calls returned no report. Only the link goes; the
    // file it points to stays.
    EXPECT_TRUE(await(service.undo(report.undo)).errors.isEmpty());
    EXPECT_FALSE(QFileInfo(path(u"To report"_qs)).isSymLink());
    EXPECT_EQ(readFile(path(u"docs/Report.pdf"_qs)), "pdf");
}

TEST_F(AliasesTest, UniqueAliasesCountOn)
{
    writeFile(path(u"Report.pdf"_qs), "pdf");
    writeFile(path(u"Report.pdf alias"_qs), "taken");
    writeFile(path(u"Report.pdf alias 2"_qs), "taken");
    // The suffix goes after the whole name, extension included. With "alias" and "alias 2" taken,
    // counting goes on to 3 and the existing files are not touched.
    const auto report = await(service.createUniqueAlias(url(path(u"Report.pdf"_qs)), folder()));
    EXPECT_EQ(report.completed, std::vector<QUrl>{url(path(u"Report.pdf alias 3"_qs))});
    EXPECT_EQ(linkTarget(path(u"Report.pdf alias 3"_qs)), path(u"Report.pdf"_qs));
    EXPECT_EQ(readFile(path(u"Report.pdf alias"_qs)), "taken");
}

TEST_F(AliasesTest, TemplatesAreCopiedWholeUnderTheNewName)
{
    writeFile(path(u"templates/Project/README.md"_qs), "# Title");
    // An empty hidden file in a subfolder, which a copy that skips hidden or empty items would
    // lose.
    writeFile(path(u"templates/Project/src/.keep"_qs), "");
    writeFile(path(u"templates/Letter.txt"_qs), "Dear");
    makeFolder(path(u"work"_qs));

    auto report
        = await(service.createFromTemplate(url(path(u"templates/Project"_qs)), url(path(u"work"_qs)), u"Garden"_qs));
    EXPECT_EQ(snapshot(path(u"work/Garden"_qs)), snapshot(path(u"templates/Project"_qs)));
    EXPECT_EQ(report.undo,
        std::vector<UndoStep>{
            UndoStep::trash(url(path(u"work/Garden"_qs)), FileIdentity::ofPath(path(u"work/Garden"_qs)))});
    // Refused although the template is a file and the taken name belongs to a folder. No free name
    // is chosen here, unlike with createUniqueAlias.
    EXPECT_EQ(
        failure(service.createFromTemplate(url(path(u"templates/Letter.txt"_qs)), url(path(u"work"_qs)), u"Garden"_qs)),
        u"‘Garden’ already exists. Choose a different name."_qs);

    report = await(
        service.createFromTemplate(url(path(u"templates/Letter.txt"_qs)), url(path(u"work"_qs)), u"To Ann.txt"_qs));
    EXPECT_EQ(readFile(path(u"work/To Ann.txt"_qs)), "Dear");
    // Undo after the item was replaced leaves the replacement alone.
    ASSERT_TRUE(QFile::rename(path(u"work/To Ann.txt"_qs), path(u"work/kept.txt"_qs)));
    // The first copy was renamed, not deleted, so it still occupies its inode and this new file
    // must get a different one. That makes the identity in the undo step certain to differ.
    writeFile(path(u"work/To Ann.txt"_qs), "Dear Ann");
    // The mismatch is reported as one error in the result and does not throw.
    EXPECT_EQ(await(service.undo(report.undo)).errors.size(), 1);
    EXPECT_EQ(readFile(path(u"work/To Ann.txt"_qs)), "Dear Ann");
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());
}

TEST_F(AliasesTest, RetargetingALinkKeepsTheOldOneInTheTrash)
{
    writeFile(path(u"old.txt"_qs), "old");
    writeFile(path(u"new.txt"_qs), "new");
    // Stored as a relative target, which shows later that the old link comes back as it was and is
    // not written anew.
    ASSERT_TRUE(QFile::link(u"old.txt"_qs, path(u"shortcut"_qs)));
    // Taken now, because after the change the same path names a different link.
    const auto oldIdentity = FileIdentity::ofPath(path(u"shortcut"_qs));

    const auto report = await(service.retargetShortcut(url(path(u"shortcut"_qs)), url(path(u"new.txt"_qs))));
    EXPECT_EQ(linkTarget(path(u"shortcut"_qs)), path(u"new.txt"_qs));
    EXPECT_EQ(report.completed, std::vector<QUrl>{url(path(u"shortcut"_qs))});
    ASSERT_EQ(report.undo.size(), 2u);
    // Two steps, because old and new link claim the same path: one moves the old link back from
    // where it is kept, the other puts the new one in the trash.
    const auto* back = report.undo[0].as<UndoStep::Move>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identity, oldIdentity);
    EXPECT_EQ(linkTarget(back->from.toLocalFile()), u"old.txt"_qs);
    EXPECT_TRUE(report.undo[1].as<UndoStep::Trash>());

    const auto undone = await(service.undo(report.undo));
    EXPECT_TRUE(undone.errors.isEmpty()) << undone.errors.join(u'\n').toStdString();
    EXPECT_EQ(linkTarget(path(u"shortcut"_qs)), u"old.txt"_qs);
    // An equal identity proves that the original link was moved back; a fresh link with the same
    // target would differ.
    EXPECT_EQ(FileIdentity::ofPath(path(u"shortcut"_qs)), oldIdentity);
    // The old link's record is gone after undo, and one record is left.
    EXPECT_TRUE(entryNames(platform::Trash::homeTrash() + u"/info"_qs).size() == 1); // the new link
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());
}

TEST_F(AliasesTest, RetargetingRefusesBeforeAnythingChanges)
{
    writeFile(path(u"file.txt"_qs), "f");
    makeFolder(path(u"dir"_qs));
    ASSERT_TRUE(QFile::link(u"file.txt"_qs, path(u"shortcut"_qs)));
    // Leads back to the top folder, so dir/top/shortcut is the shortcut itself under another path.
    ASSERT_TRUE(QFile::link(temp.path(), path(u"dir/top"_qs)));
    // Links whose chain leads back to the shortcut would make it a loop.
    ASSERT_EQ(::symlink("shortcut", QFile::encodeName(path(u"back"_qs)).constData()), 0);
    // Takes three hops: back2 leads to dir/top/back, which is back in the top folder, which points
    // to shortcut. Comparing the paths as text would miss this.
    ASSERT_EQ(::symlink("dir/top/back", QFile::encodeName(path(u"back2"_qs)).constData()), 0);
    const auto before = snapshot(temp.path());
    struct Case {
        QString shortcut;
        QString target;
        QString message;
    };
    // The self-target rows go from the plain path through "..", a linked folder and one or two
    // further links. All give the same message, so the check must resolve the target and not only
    // compare names.
    const Case cases[] = {
        {path(u"file.txt"_qs), path(u"dir"_qs), u"Select a macOS alias or symbolic link."_qs},
        {path(u"shortcut"_qs), path(u"shortcut"_qs), u"A shortcut cannot target itself."_qs},
        {path(u"shortcut"_qs), path(u"dir/../shortcut"_qs), u"A shortcut cannot target itself."_qs},
        {path(u"shortcut"_qs), path(u"missing"_qs), u"The new shortcut target does not exist."_qs},
        {path(u"shortcut"_qs), path(u"dir/top/shortcut"_qs), u"A shortcut cannot target itself."_qs},
        {path(u"shortcut"_qs), path(u"back"_qs), u"A shortcut cannot target itself."_qs},
        {path(u"shortcut"_qs), path(u"back2"_qs), u"A shortcut cannot target itself."_qs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(service.retargetShortcut(url(c.shortcut), url(c.target))), c.message)
            << c.shortcut.toStdString();
    EXPECT_EQ(snapshot(temp.path()), before);
    // Not even the trash folder was created, so the refusal came before the old link was put away.
    EXPECT_FALSE(QFileInfo::exists(platform::Trash::homeTrash() + u"/files"_qs));
}

// ---- Bulk rename -------------------------------------------------------------------

TEST_F(AliasesTest, BulkRenameSwapsRotatesAndChangesCase)
{
    writeFile(path(u"a"_qs), "A");
    writeFile(path(u"b"_qs), "B");
    writeFile(path(u"c"_qs), "C");
    writeFile(path(u"x.txt"_qs), "X");

    // Renaming items to the names they already have gives an empty report, with nothing completed
    // and nothing to undo.
    EXPECT_EQ(
        await(service.bulkRename({{url(path(u"a"_qs)), u"a"_qs}, {url(path(u"b"_qs)), u"b"_qs}})), OperationReport());
    // Canonically equivalent names are the same name.
    writeFile(path(u"caf\u00e9"_qs), "e");
    // One name uses a single character for é, the other an e with a combining accent. Their bytes
    // differ and Linux would keep them as two files, but the service treats this as no change.
    EXPECT_EQ(await(service.bulkRename({{url(path(u"caf\u00e9"_qs)), u"cafe\u0301"_qs}})), OperationReport());

    // Each target is taken by the other item, so renaming one after the other directly would fail
    // or overwrite; the names have to be freed first.
    auto report = await(service.bulkRename({{url(path(u"a"_qs)), u"b"_qs}, {url(path(u"b"_qs)), u"a"_qs}}));
    EXPECT_EQ(readFile(path(u"a"_qs)), "B");
    EXPECT_EQ(readFile(path(u"b"_qs)), "A");
    // Holds the new URLs in the order of the proposals: a became b, so b comes first.
    EXPECT_EQ(report.completed, (std::vector<QUrl>{url(path(u"b"_qs)), url(path(u"a"_qs))}));
    // The whole batch is one undo step, because undoing a swap item by item would meet the same
    // taken names.
    ASSERT_EQ(report.undo.size(), 1u);
    const auto* batch = report.undo[0].as<UndoStep::BatchRename>();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->items[0].current, url(path(u"b"_qs)));
    EXPECT_EQ(batch->items[0].original, url(path(u"a"_qs)));
    ASSERT_TRUE(batch->items[0].identity);
    EXPECT_TRUE(batch->items[0].identity->matches(*FileIdentity::ofPath(path(u"b"_qs))));
    EXPECT_TRUE(await(service.undo(report.undo)).errors.isEmpty());
    EXPECT_EQ(readFile(path(u"a"_qs)), "A");

    // a goes to b, b to c and c to a, so reading b, c, a yields "ABC". The fourth item changes
    // only the case of its name in the same batch.
    report = await(service.bulkRename({{url(path(u"a"_qs)), u"b"_qs}, {url(path(u"b"_qs)), u"c"_qs},
        {url(path(u"c"_qs)), u"a"_qs}, {url(path(u"x.txt"_qs)), u"X.txt"_qs}}));
    EXPECT_TRUE(report.errors.isEmpty());
    EXPECT_EQ(readFile(path(u"b"_qs)) + readFile(path(u"c"_qs)) + readFile(path(u"a"_qs)), "ABC");
    EXPECT_EQ(readFile(path(u"X.txt"_qs)), "X");
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());
}

TEST_F(AliasesTest, BulkRenameRefusesBeforeAnythingMoves)
{
    writeFile(path(u"a.txt"_qs), "a");
    writeFile(path(u"b.txt"_qs), "b");
    writeFile(path(u"c.txt"_qs), "c");
    writeFile(path(u"sub/d.txt"_qs), "d");
    const auto before = snapshot(temp.path());
    // The common end of the message; each row puts the opening quote and the name in front.
    const QString taken = u"’ already exists. Choose a different name."_qs;
    struct Case {
        std::vector<RenameProposal> proposals;
        QString message;
    };
    // The first row clashes within the batch, as both items want x. The second clashes with c.txt,
    // which is on disk and not being renamed itself, unlike in a swap. The other rows pair a valid
    // item with a bad one, so the valid one must stay unrenamed too.
    const Case cases[] = {
        {{{url(path(u"a.txt"_qs)), u"x"_qs}, {url(path(u"b.txt"_qs)), u"x"_qs}}, u"‘x"_qs + taken},
        {{{url(path(u"a.txt"_qs)), u"c.txt"_qs}}, u"‘c.txt"_qs + taken},
        {{{url(path(u"a.txt"_qs)), u"z"_qs}, {url(path(u"sub/d.txt"_qs)), u"y"_qs}},
            u"Bulk rename requires items from one folder."_qs},
        {{{url(path(u"a.txt"_qs)), u"z"_qs}, {url(path(u"b.txt"_qs)), u"a:b"_qs}},
            u"Enter a name without a slash or colon. The name cannot be empty, ‘.’, or ‘..’."_qs},
        {{{url(path(u"a.txt"_qs)), u"z"_qs}, {url(path(u"gone.txt"_qs)), u"y"_qs}}, u"No such file or directory."_qs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(service.bulkRename(c.proposals)), c.message);
    // Compared once after all rows, so a change made by any of them would show here.
    EXPECT_EQ(snapshot(temp.path()), before);

    // This volume tells case apart: B.txt is free beside b.txt.
    const auto report = await(service.bulkRename({{url(path(u"a.txt"_qs)), u"B.txt"_qs}}));
    EXPECT_EQ(readFile(path(u"B.txt"_qs)), "a");
    EXPECT_EQ(readFile(path(u"b.txt"_qs)), "b");
}

TEST_F(AliasesTest, BulkRenamePutsEveryNameBackWhenAMoveFails)
{
    writeFile(path(u"a.txt"_qs), "a");
    writeFile(path(u"b.txt"_qs), "b");
    // A name longer than the system allows fails only when taken, after
    // a.txt has already taken b.txt's name.
    const auto unchanged = snapshot(temp.path());
    // 300 characters exceed the 255 bytes Linux file systems usually allow for a name. The text
    // after the system's message tells the user that the rollback succeeded.
    EXPECT_EQ(failure(service.bulkRename(
                  {{url(path(u"a.txt"_qs)), u"b.txt"_qs}, {url(path(u"b.txt"_qs)), QString(300, u'x')}})),
        u"File name too long. No names were changed."_qs);
    EXPECT_EQ(snapshot(temp.path()), unchanged);
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());

    // A mount point cannot be renamed; it fails after a.txt has moved.
    TmpfsMount mounted(path(u"m"_qs), "size=1m");
    // Mounting may be refused where the test runs. The checks above have run by then; those below,
    // the cancelled rename included, are skipped.
    if (!mounted.mounted())
        GTEST_SKIP() << mounted.refusal().toStdString();
    writeFile(path(u"m/inside"_qs), "i");
    // Taken after mounting, so it includes the mount and the file in it.
    const auto before = snapshot(temp.path());

    // The mount point comes last, so a.txt and b.txt have new names by the time it fails and both
    // must be put back.
    EXPECT_EQ(failure(service.bulkRename({{url(path(u"a.txt"_qs)), u"one"_qs}, {url(path(u"b.txt"_qs)), u"two"_qs},
                  {url(path(u"m"_qs)), u"three"_qs}})),
        u"Device or resource busy. No names were changed."_qs);
    EXPECT_EQ(snapshot(temp.path()), before);

    platform::CancelToken cancel;
    // Cancelled before the start; the message has the same ending as a failed move, and the folder
    // must be unchanged.
    cancel.cancel();
    EXPECT_EQ(failure(service.bulkRename({{url(path(u"a.txt"_qs)), u"one"_qs}}, cancel)),
        u"The operation was cancelled. No names were changed."_qs);
    EXPECT_EQ(snapshot(temp.path()), before);
    EXPECT_TRUE(stagingEntries(temp.path()).isEmpty());
}
