// Copy, cut and paste through the window: staged archive members, cut
// receipts and files arriving in a pane, on real files and real archives.

#include "model/windowtesting.h"

#include "archive/archiveservice.h"
#include "model/transfer/clipboardstaging.h"
#include "model/pane/paneviewmodel.h"
#include "model/transfer/transferclipboard.h"
#include "model/transfer/transfercutreceipt.h"
#include "platform/trash.h"
#include "shared/virtuallocation.h"
#include "shared/transferfingerprint.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
using model::TransferCutReceipt;
using model::VirtualFileReference;

namespace {

// Common ground for the transfer tests. The helpers reach the pane and the records through the
// window, so a test calls openWindow() before it uses them.
class TransferTest : public WindowModelTest {
protected:
    QUrl url(const QString& relative) const { return platform::Paths::fileUrl(file(relative)); }

    model::PaneViewModel& pane() { return window->activePane(); }

    // A receipt of local files as a cut of them would make it.
    static std::shared_ptr<TransferCutReceipt> receiptOf(const std::vector<QUrl>& urls)
    {
        // The two lists run in parallel: fingerprint i belongs to reference i. Digests are taken
        // at this moment, so the files must already hold their content, and a later write makes
        // the receipt disagree with the disk.
        std::vector<VirtualFileReference> references;
        std::vector<QByteArray> fingerprints;
        for (const QUrl& url : urls) {
            references.push_back(VirtualFileReference::local(shared::ListedItem::fromUrl(url)));
            fingerprints.push_back(shared::TransferFingerprint::digest(platform::Paths::localPath(url)));
        }
        return std::make_shared<TransferCutReceipt>(std::move(references), std::move(fingerprints));
    }

    // Needs at least one record, since back() on an empty list is undefined.
    const model::OperationRecord& lastRecord() const { return window->queue().operationRecords().back(); }

    // Runs a coroutine of the model to its end on the event loop.
    template <typename T>
    T run(QCoro::Task<T> task)
    {
        // Both live in this frame and the coroutine writes to them by reference, so the wait below
        // must come before the return. An optional cannot hold void, so a task without a value has
        // to be wrapped in one that returns something.
        std::optional<T> result;
        std::exception_ptr failure;
        // The lambda captures nothing on purpose. Its object is gone at the end of this statement
        // while the coroutine may still be suspended; parameters are kept in the coroutine's own
        // frame, captures would not be.
        [](QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& failure) -> QCoro::Task<> {
            try {
                result = co_await std::move(task);
            } catch (...) {
                // An exception is carried out of the coroutine and thrown again in the caller,
                // which lets a test put EXPECT_THROW around run().
                failure = std::current_exception();
            }
        }(std::move(task), result, failure);
        EXPECT_TRUE(waitUntil([&] { return result || failure; }));
        if (failure)
            std::rethrow_exception(failure);
        return *result;
    }

    // An archive of a small tree, opened in the active pane.
    void openArchive()
    {
        writeFile(file(u"src/docs/a.txt"_qs), "alpha");
        writeFile(file(u"src/docs/b.txt"_qs), "beta");
        writeFile(file(u"src/top.txt"_qs), "top");
        // With -a bsdtar picks the format from the .zip suffix, and -C makes the member names
        // relative to src: "docs/a.txt", not a full path.
        ASSERT_EQ(runCommand(u"/usr/bin/bsdtar"_qs,
                      {u"-a"_qs, u"-cf"_qs, file(u"box.zip"_qs), u"-C"_qs, file(u"src"_qs), u"docs"_qs, u"top.txt"_qs})
                      .exitCode,
            0);
        pane().openVirtual(shared::VirtualLocation::archive(url(u"box.zip"_qs), QString()));
        // The session gets its listing by hand, so names and sizes must agree with the files
        // written above: "alpha" is 5 bytes, "beta" 4 and "top" 3.
        pane().archiveSession().setEntries({{u"docs/"_qs, 0, true}, {u"docs/a.txt"_qs, 5, false},
            {u"docs/b.txt"_qs, 4, false}, {u"top.txt"_qs, 3, false}});
        // Four entries, but only "docs" and "top.txt" are at the top level, hence two rows.
        ASSERT_TRUE(waitUntil([&] { return pane().visibleItems()->size() == 2; }));
    }
    void selectVirtual(const QStringList& paths)
    {
        QSet<QUrl> selection;
        for (const QString& path : paths)
            selection.insert(pane().virtualUrl(path));
        pane().setSelection(selection);
        pane().archiveSession().setPrefix(QString());
    }
};

} // namespace

// Another program's cut (the desktop's "cut" mark) pastes as a move here,
// and only once.
TEST_F(TransferTest, ACutMarkedByAnotherProgramMovesOnce)
{
    writeFile(file(u"a.txt"_qs), "a");
    makeFolder(file(u"dest"_qs));
    openWindow(url(QString()));
    // The last argument sets the cut mark, and no receipt goes with it.
    pasteboard->writeUrls({url(u"a.txt"_qs)}, true);
    window->paste(false, url(u"dest"_qs));
    finish();
    EXPECT_FALSE(QFileInfo::exists(file(u"a.txt"_qs)));
    EXPECT_EQ(readFile(file(u"dest/a.txt"_qs)), "a");

    // The pasteboard is not written again, so its URL now leads to this new file. Were the cut
    // still in force, the second paste would take it away.
    writeFile(file(u"a.txt"_qs), "new");
    window->paste(false, url(u"dest"_qs));
    finish();
    EXPECT_TRUE(QFileInfo::exists(file(u"a.txt"_qs))) << "the second paste copies";
}

TEST_F(TransferTest, ACutPastedIntoTheFolderThatHoldsItStaysAsItIs)
{
    writeFile(file(u"a.txt"_qs), "a");
    openWindow(url(QString()));
    window->receiveFiles({url(u"a.txt"_qs)}, window->activePaneShared(), url(QString()),
        receiptOf({url(u"a.txt"_qs)}), false);
    finish();
    // One entry means that no second copy such as "a (2).txt" was made beside the original.
    EXPECT_EQ(entriesOf(home()), QStringList{u"a.txt"_qs});
    EXPECT_EQ(readFile(file(u"a.txt"_qs)), "a");
    EXPECT_TRUE(QDir(platform::Trash::homeTrash() + u"/files"_qs).isEmpty());
}

// A destination reached through a link into the cut folder is the folder
// itself: refused before anything is copied or trashed.
TEST_F(TransferTest, ACutFolderNeverLandsInsideItselfThroughALink)
{
    writeFile(file(u"f/sub/x.txt"_qs), "x");
    // The path of "way" lies outside "f", so comparing the paths as text would not show that it
    // leads into "f/sub".
    ASSERT_EQ(::symlink(file(u"f/sub"_qs).toUtf8().constData(), file(u"way"_qs).toUtf8().constData()), 0);
    openWindow(url(QString()));
    window->receiveFiles({url(u"f"_qs)}, window->activePaneShared(), url(u"way"_qs), receiptOf({url(u"f"_qs)}), false);
    finish();
    EXPECT_EQ(lastRecord().state, u"Failed"_qs);
    ASSERT_FALSE(dialogs->alerts.empty());
    EXPECT_EQ(dialogs->alerts.back().message, u"A folder cannot be copied or moved inside itself."_qs);
    // A copy that had started would have left an "f" beside x.txt.
    EXPECT_EQ(entriesOf(file(u"f/sub"_qs)), QStringList{u"x.txt"_qs});
    EXPECT_TRUE(QDir(platform::Trash::homeTrash() + u"/files"_qs).isEmpty());
}

TEST_F(TransferTest, AReceiptRemovesNothingUnlessEverySourceHasItsFingerprint)
{
    writeFile(file(u"a.txt"_qs), "a");
    writeFile(file(u"b.txt"_qs), "b");
    openWindow(url(QString()));
    auto full = receiptOf({url(u"a.txt"_qs), url(u"b.txt"_qs)});
    // Two references but a single fingerprint, so the second source could not be checked.
    TransferCutReceipt short_(full->references(), {full->fingerprints().front()});
    // The refusal covers the whole receipt: a.txt stays too, although its own fingerprint is
    // there.
    const auto report = run(short_.consume(storage));
    EXPECT_EQ(report.errors, QStringList{u"The transfer selection changed. Cut the items again."_qs});
    EXPECT_TRUE(report.completed.empty());
    EXPECT_TRUE(QFileInfo::exists(file(u"a.txt"_qs)));
    EXPECT_TRUE(QFileInfo::exists(file(u"b.txt"_qs)));

    // A source changed after the cut keeps every source, and the receipt is
    // spent.
    writeFile(file(u"b.txt"_qs), "B");
    // "b" and "B" are both one byte long, so the size alone would not give the change away.
    EXPECT_EQ(run(full->consume(storage)).errors.size(), 1);
    EXPECT_TRUE(full->consumed());
    // b.txt still differs from its fingerprint, yet no error comes back: a spent receipt does
    // nothing at all.
    EXPECT_TRUE(run(full->consume(storage)).errors.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file(u"a.txt"_qs)));
    EXPECT_TRUE(QFileInfo::exists(file(u"b.txt"_qs)));
}

// Copies are reported in the order they finished: any order passes, but
// every fingerprint needs a copy of its own.
TEST_F(TransferTest, AReceiptChecksCopiesInAnyOrderOneEach)
{
    writeFile(file(u"a.txt"_qs), "a");
    writeFile(file(u"b.txt"_qs), "b");
    writeFile(file(u"copy/a.txt"_qs), "a");
    writeFile(file(u"copy/b.txt"_qs), "b");
    openWindow(url(QString()));
    const auto receipt = receiptOf({url(u"a.txt"_qs), url(u"b.txt"_qs)});
    const auto check = [&](std::vector<QUrl> copies) {
        // The validation reports trouble by throwing, so the wrapper returns true just to give
        // run() a value. Receipt and copies go in as parameters to outlive the lambda.
        return run([](std::shared_ptr<TransferCutReceipt> receipt, std::vector<QUrl> copies) -> QCoro::Task<bool> {
            co_await receipt->validatePayload(std::move(copies));
            co_return true;
        }(receipt, std::move(copies)));
    };
    EXPECT_TRUE(check({url(u"copy/b.txt"_qs), url(u"copy/a.txt"_qs)}));
    // Both files hold "a". The first copy uses up that fingerprint, and the one for "b" finds no
    // match, so two good-looking files are not enough.
    EXPECT_THROW(check({url(u"copy/a.txt"_qs), url(u"a.txt"_qs)}), storage::StorageError);
}

// Copied, checked, synced, then the sources go to the Trash; one undo, in a
// later run of the program, brings everything back as it was.
TEST_F(TransferTest, OneUndoRevertsAPastedCutAcrossARestart)
{
    writeFile(file(u"a.txt"_qs), "a");
    writeFile(file(u"f/x.txt"_qs), "x");
    makeFolder(file(u"dest"_qs));
    // The name is taken, so the pasted file becomes "a (2).txt". Undo has to remove that one and
    // leave this one untouched.
    writeFile(file(u"dest/a.txt"_qs), "already here");
    openWindow(url(QString()));
    window->receiveFiles({url(u"a.txt"_qs), url(u"f"_qs)}, window->activePaneShared(), url(u"dest"_qs),
        receiptOf({url(u"a.txt"_qs), url(u"f"_qs)}), false);
    finish();
    EXPECT_EQ(lastRecord().title, u"Moving files"_qs);
    EXPECT_EQ(lastRecord().state, u"Completed"_qs);
    EXPECT_EQ(entriesOf(file(u"dest"_qs)), (QStringList{u"a (2).txt"_qs, u"a.txt"_qs, u"f"_qs}));
    EXPECT_EQ(readFile(file(u"dest/a (2).txt"_qs)), "a");
    EXPECT_EQ(entriesOf(home()), QStringList{u"dest"_qs});
    // Two items were moved, but they make a single undo step.
    ASSERT_EQ(journal->undo().size(), 1u);

    // Opening the window again plays the restart, so the undo has to work from what the journal
    // kept.
    openWindow(url(QString()));
    window->undo();
    finish();
    EXPECT_EQ(lastRecord().state, u"Completed"_qs);
    EXPECT_EQ(entriesOf(home()), (QStringList{u"a.txt"_qs, u"dest"_qs, u"f"_qs}));
    EXPECT_EQ(entriesOf(file(u"dest"_qs)), QStringList{u"a.txt"_qs});
    EXPECT_EQ(readFile(file(u"dest/a.txt"_qs)), "already here");
    EXPECT_EQ(readFile(file(u"f/x.txt"_qs)), "x");
}

TEST_F(TransferTest, ArchiveMembersAreStagedPrivatelyAndPasteAsCopies)
{
    makeFolder(file(u"dest"_qs));
    openWindow(url(QString()));
    openArchive();
    selectVirtual({u"docs"_qs, u"top.txt"_qs});
    window->copy(false);
    finish();
    EXPECT_EQ(lastRecord().title, u"Preparing copy"_qs);
    ASSERT_EQ(pasteboard->urls.size(), 2u);
    EXPECT_FALSE(pasteboard->cut);
    // The pasteboard must name files in the staging area, since a member inside an archive has no
    // path on disk to paste from.
    for (const QUrl& staged : pasteboard->urls)
        EXPECT_TRUE(model::ClipboardStaging::contains(platform::Paths::localPath(staged)));
    // The selection was a QSet, which has no order, so "docs" in first place shows that the copy
    // sets an order of its own.
    EXPECT_EQ(platform::Paths::lastComponent(platform::Paths::localPath(pasteboard->urls[0])), u"docs"_qs);

    window->activePane().navigate(url(u"dest"_qs));
    window->paste(false, url(u"dest"_qs));
    // The staging is the first record and the paste the second. Waiting for the second makes sure
    // that finish() has the paste to wait for.
    ASSERT_TRUE(waitUntil([&] { return window->queue().operationRecords().size() == 2; }));
    finish();
    EXPECT_EQ(entriesOf(file(u"dest"_qs)), (QStringList{u"docs"_qs, u"top.txt"_qs}));
    EXPECT_EQ(readFile(file(u"dest/docs/b.txt"_qs)), "beta");
    EXPECT_EQ(readFile(file(u"dest/top.txt"_qs)), "top");
}

TEST_F(TransferTest, OnlyTopLevelItemsAreStaged)
{
    writeFile(file(u"a/b/c"_qs), "c");
    writeFile(file(u"a/bc"_qs), "bc");
    std::vector<VirtualFileReference> references;
    // "a/b/c" is dropped although it comes before its parent "a/b". "a/bc" starts with the same
    // letters but is not inside "a/b", so it is kept.
    for (const QString& path : {u"a/b/c"_qs, u"a/b"_qs, u"a/bc"_qs})
        references.push_back(VirtualFileReference::local(shared::ListedItem::fromUrl(url(path))));
    const auto kept = model::TransferClipboard::topLevel(references);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].item.name(), u"b"_qs);
    EXPECT_EQ(kept[1].item.name(), u"bc"_qs);
}

// Cut members leave the archive once their copies are checked, in one
// rebuild; one undo brings the archive back as it was and takes the copies.
TEST_F(TransferTest, ACutOfArchiveMembersRemovesThemFromTheArchiveAsOneStep)
{
    makeFolder(file(u"dest"_qs));
    openWindow(url(QString()));
    openArchive();
    // Kept to compare byte for byte after the undo: an archive packed anew with the same members
    // might not be equal.
    const QByteArray archive = readFile(file(u"box.zip"_qs));
    selectVirtual({u"docs"_qs, u"top.txt"_qs});
    window->copy(true);
    finish();
    EXPECT_EQ(lastRecord().title, u"Preparing move"_qs);
    // The receipt hangs on the pasteboard from the cut until the paste uses it; without it the
    // paste would have no members to remove.
    ASSERT_NE(model::TransferClipboard::currentReceipt(pasteboard), nullptr);

    window->activePane().navigate(url(u"dest"_qs));
    window->paste(false, url(u"dest"_qs));
    ASSERT_TRUE(waitUntil([&] { return window->queue().operationRecords().size() == 2; }));
    finish();
    EXPECT_EQ(lastRecord().title, u"Moving files"_qs);
    EXPECT_EQ(lastRecord().state, u"Completed"_qs) << lastRecord().detail.toStdString();
    EXPECT_EQ(readFile(file(u"dest/top.txt"_qs)), "top");
    EXPECT_EQ(readFile(file(u"dest/docs/a.txt"_qs)), "alpha");
    // With every member cut the archive is empty, but it must still exist and be readable as an
    // archive.
    EXPECT_TRUE(archive::Archives::list(file(u"box.zip"_qs), {}).empty());
    EXPECT_EQ(model::TransferClipboard::currentReceipt(pasteboard), nullptr) << "a receipt is used once";
    // Taking the copies in and removing the members are undone together, so one step must cover
    // both.
    ASSERT_EQ(journal->undo().size(), 1u);

    window->undo();
    finish();
    EXPECT_EQ(lastRecord().state, u"Completed"_qs);
    EXPECT_EQ(readFile(file(u"box.zip"_qs)), archive);
    EXPECT_EQ(entriesOf(file(u"dest"_qs)), QStringList());
}
