// Undo and redo of storage steps on real files, and remote steps through the
// remote undo registry with a stand-in provider (no server runs here).

#include "storagetesting.h"

#include "platform/trash.h"
#include "storage/processservice.h"
#include "storage/remoteundo.h"

#include <QPromise>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::storage;
using namespace tarnwick::test;

namespace {

// Answers like a live connection: the redo steps (from and to exchanged,
// last given step first), or the failure it was told to give.
class StandInProvider : public RemoteProvider {
public:
    // A batch is recorded whether it is then answered or failed, so the size counts how often the
    // service reached the provider.
    std::vector<std::vector<RemoteUndoStep>> calls;
    // While set, a call's future carries a CommandFailure with this text in place of redo steps. A
    // call does not clear it.
    std::optional<QString> failure;
    // Holds the state seen by the latest call, as each call overwrites it.
    bool sawCancelled = false;

    // The future is already finished when it is returned, so nothing here depends on timing or on
    // another thread.
    QFuture<std::vector<RemoteUndoStep>> undoRemote(
        std::vector<RemoteUndoStep> steps, platform::CancelToken cancel) override
    {
        calls.push_back(steps);
        sawCancelled = cancel.isCancelled();
        // A QPromise destroyed before finish() cancels its future, so both outcomes below run on
        // to the common finish().
        QPromise<std::vector<RemoteUndoStep>> promise;
        promise.start();
        if (failure) {
            promise.setException(std::make_exception_ptr(CommandFailure(*failure)));
        } else {
            // For {/r/a to /a, /r/b to /b} this gives {/b to /r/b, /a to /r/a}: what was moved
            // last is moved again first.
            std::vector<RemoteUndoStep> redo;
            for (auto step = steps.rbegin(); step != steps.rend(); ++step)
                redo.push_back({step->to, step->from});
            promise.addResult(redo);
        }
        promise.finish();
        return promise.future();
    }
};

// Listings of the temp folder in these tests include "home", which TempFolder makes for the
// redirected variables.
class UndoTest : public TempFolderTest {
protected:
    StorageService service;
    QString path(const QString& relative) const { return temp.file(relative); }

    // A file created through the service, with the step that trashes it.
    UndoStep created(const QString& name)
    {
        auto report = await(service.create(url(temp.path()), name, false));
        // EXPECT does not stop the test. If the list is empty, at(0) throws, which fails the test
        // before a missing step can be used.
        EXPECT_EQ(report.undo.size(), 1u);
        return report.undo.at(0);
    }
    // The parameter to is the destination folder, not the new path. The step returned describes
    // the move back: its from is where the item lies now, its to is where it came from.
    UndoStep movedTo(const QString& from, const QString& to)
    {
        auto report = await(service.perform(FileOperation::move, {url(from)}, url(to), ConflictPolicy::keepBoth));
        EXPECT_EQ(report.undo.size(), 1u);
        return report.undo.at(0);
    }
};

// The name is the item's last path component. Tests compare the whole text, so a change of wording
// in the service must be made here too.
const QString changed(const QString& name)
{
    return u"‘"_qs + name + u"’ was replaced since this operation. Undo left the replacement untouched."_qs;
}

} // namespace

TEST_F(UndoTest, AGroupIsReversedLastToFirstAndRedoneFirstToLast)
{
    // An empty group is no error and leaves every field of the report at its default.
    EXPECT_EQ(await(service.undo({})), OperationReport());
    const UndoStep a = created(u"a.txt"_qs);
    const UndoStep b = created(u"b.txt"_qs);

    // Steps are given in the order the operations happened and are reversed from the end, so b.txt
    // goes to the trash before a.txt.
    const auto undone = await(service.undo({a, b}));
    EXPECT_TRUE(undone.errors.isEmpty());
    EXPECT_TRUE(undone.undo.empty());
    // Although the files now lie in the trash, completed names their old places, in the order they
    // were handled.
    EXPECT_EQ(undone.completed, (std::vector<QUrl>{url(path(u"b.txt"_qs)), url(path(u"a.txt"_qs))}));
    // The inverse is listed in the order the undo ran: restore b.txt, then restore a.txt. As
    // undo() works from the end, passing this list back unchanged restores a.txt first.
    ASSERT_EQ(undone.inverse.size(), 2u);
    EXPECT_EQ(undone.inverse[0].as<UndoStep::Move>()->to, url(path(u"b.txt"_qs)));
    EXPECT_EQ(undone.inverse[1].as<UndoStep::Move>()->to, url(path(u"a.txt"_qs)));
    EXPECT_EQ(entryNames(temp.path()), QStringList{u"home"_qs});

    const auto redone = await(service.undo(undone.inverse));
    EXPECT_TRUE(redone.errors.isEmpty()) << redone.errors.join(u'\n').toStdString();
    EXPECT_EQ(redone.completed, (std::vector<QUrl>{url(path(u"a.txt"_qs)), url(path(u"b.txt"_qs))}));
    EXPECT_EQ(entryNames(temp.path()), (QStringList{u"a.txt"_qs, u"b.txt"_qs, u"home"_qs}));
    // Restoring must also remove the trash's info record, or the trash would list files that have
    // left it.
    EXPECT_TRUE(entryNames(platform::Trash::homeTrash() + u"/info"_qs).isEmpty());
    // The redo's own inverse undoes again.
    EXPECT_TRUE(await(service.undo(redone.inverse)).errors.isEmpty());
    EXPECT_EQ(entryNames(temp.path()), QStringList{u"home"_qs});
}

TEST_F(UndoTest, AFailedStepIsKeptAndTheOthersStillRun)
{
    // Steps of a group do not depend on each other: b.txt fails first and a.txt is still handled.
    // A compound behaves differently, see CompoundsStopAtTheirFirstFailure.
    const UndoStep a = created(u"a.txt"_qs);
    const UndoStep b = created(u"b.txt"_qs);
    // b.txt is replaced by another file of the same name.
    ASSERT_TRUE(QFile::rename(path(u"b.txt"_qs), path(u"b-old.txt"_qs)));
    // The original still exists as b-old.txt, so the replacement cannot have its inode number.
    writeFile(path(u"b.txt"_qs), "replacement");

    const auto report = await(service.undo({a, b}));
    EXPECT_EQ(report.errors, QStringList{changed(u"b.txt"_qs)});
    // The failed step comes back unchanged, so that it can be tried again. The step that succeeded
    // is found in inverse only.
    EXPECT_EQ(report.undo, std::vector<UndoStep>{b});
    ASSERT_EQ(report.inverse.size(), 1u);
    EXPECT_EQ(report.inverse[0].as<UndoStep::Move>()->to, url(path(u"a.txt"_qs)));
    EXPECT_EQ(readFile(path(u"b.txt"_qs)), "replacement");
    EXPECT_FALSE(QFileInfo::exists(path(u"a.txt"_qs)));
}

TEST_F(UndoTest, MovesBackCheckIdentityAndNeverReplace)
{
    makeFolder(path(u"there"_qs));
    writeFile(path(u"a.txt"_qs), "a");
    writeFile(path(u"b.txt"_qs), "b");
    // Both moves are made before anything is disturbed, so each step records the identity of the
    // original file.
    const UndoStep moveA = movedTo(path(u"a.txt"_qs), path(u"there"_qs));
    const UndoStep moveB = movedTo(path(u"b.txt"_qs), path(u"there"_qs));

    // Something new took a.txt's old place: both stay where they are.
    writeFile(path(u"a.txt"_qs), "new a");
    auto report = await(service.undo({moveA}));
    EXPECT_EQ(report.errors, QStringList{u"‘a.txt’ already exists. Choose a different name."_qs});
    EXPECT_EQ(readFile(path(u"a.txt"_qs)), "new a");
    EXPECT_EQ(readFile(path(u"there/a.txt"_qs)), "a");

    // The moved item was swapped for another: left untouched.
    ASSERT_TRUE(QFile::rename(path(u"there/b.txt"_qs), path(u"there/b-old.txt"_qs)));
    // The rename keeps the old file and its inode in use, so this file surely differs in identity
    // from the one recorded in moveB.
    writeFile(path(u"there/b.txt"_qs), "other b");
    report = await(service.undo({moveB}));
    EXPECT_EQ(report.errors, QStringList{changed(u"b.txt"_qs)});
    EXPECT_EQ(readFile(path(u"there/b.txt"_qs)), "other b");

    // Without a recorded identity whatever is there moves.
    const auto* move = moveB.as<UndoStep::Move>();
    // The step's from is there/b.txt and its to is b.txt. With nullopt there is nothing to
    // compare, so the file holding "other b" is moved although moveB itself was refused. The
    // pointer refers into moveB, which must outlive it.
    report = await(service.undo({UndoStep::move(move->from, move->to, std::nullopt)}));
    EXPECT_TRUE(report.errors.isEmpty());
    EXPECT_EQ(readFile(path(u"b.txt"_qs)), "other b");
    EXPECT_EQ(report.completed, std::vector<QUrl>{url(path(u"b.txt"_qs))});
    // The inverse has from and to exchanged and carries the identity of the file just moved,
    // although the given step had none. A redo is therefore checked again.
    EXPECT_EQ(report.inverse,
        std::vector<UndoStep>{UndoStep::move(
            url(path(u"b.txt"_qs)), url(path(u"there/b.txt"_qs)), FileIdentity::ofPath(path(u"b.txt"_qs)))});
}

TEST_F(UndoTest, AFileRecreatedUnderTheSameNameIsNotTheMovedOne)
{
    // ext4 hands the freed inode number to the next new file, so the new
    // doc usually has the old one's device and inode; either way undo must
    // leave it alone.
    makeFolder(path(u"a"_qs));
    makeFolder(path(u"b"_qs));
    writeFile(path(u"a/doc"_qs), "original");
    const UndoStep move = movedTo(path(u"a/doc"_qs), path(u"b"_qs));
    // The file is removed, not renamed as in the other tests, so that its inode number is free for
    // the next file. A check of device and inode alone could then take the new file for the moved
    // one.
    ASSERT_TRUE(QFile::remove(path(u"b/doc"_qs)));
    writeFile(path(u"b/doc"_qs), "new");

    const auto report = await(service.undo({move}));
    EXPECT_EQ(report.errors, QStringList{changed(u"doc"_qs)});
    EXPECT_EQ(report.undo, std::vector<UndoStep>{move});
    EXPECT_EQ(readFile(path(u"b/doc"_qs)), "new");
    EXPECT_FALSE(QFileInfo::exists(path(u"a/doc"_qs)));

    // A step recorded with device and inode only still undoes the item.
    const auto* recorded = move.as<UndoStep::Move>();
    // Read from the new file, so device and inode are sure to match in the step built below.
    const auto now = FileIdentity::ofPath(path(u"b/doc"_qs));
    ASSERT_TRUE(now);
    // The remaining members of the identity keep their defaults. Undo must take them as not
    // recorded, not as a mismatch, or steps with the shorter identity could no longer be undone.
    const auto older = UndoStep::move(recorded->from, recorded->to, FileIdentity{now->device, now->inode});
    EXPECT_TRUE(await(service.undo({older})).errors.isEmpty());
    EXPECT_EQ(readFile(path(u"a/doc"_qs)), "new");
}

TEST_F(UndoTest, BatchRenameStepsAreAllOrNothing)
{
    writeFile(path(u"x:1.txt"_qs), "1");
    writeFile(path(u"x:2.txt"_qs), "2");
    // Names with a colon came from elsewhere; the new names are ordinary.
    const auto renamed = await(
        service.bulkRename({{url(path(u"x:1.txt"_qs)), u"one.txt"_qs}, {url(path(u"x:2.txt"_qs)), u"two.txt"_qs}}));
    ASSERT_EQ(renamed.undo.size(), 1u);
    const UndoStep batch = renamed.undo[0];

    // Just the second item is disturbed. The first could be renamed back by itself, which is what
    // makes the next check meaningful.
    ASSERT_TRUE(QFile::rename(path(u"two.txt"_qs), path(u"two-old.txt"_qs)));
    writeFile(path(u"two.txt"_qs), "other");
    auto report = await(service.undo({batch}));
    EXPECT_EQ(report.errors, QStringList{changed(u"two.txt"_qs)});
    // one.txt keeps its new name although its own half of the step was valid: a failing item holds
    // back the whole batch.
    EXPECT_EQ(entryNames(temp.path()), (QStringList{u"home"_qs, u"one.txt"_qs, u"two-old.txt"_qs, u"two.txt"_qs}));

    ASSERT_TRUE(QFile::remove(path(u"two.txt"_qs)));
    // Renaming keeps device and inode, so the original is recognised again and the same step now
    // succeeds. The replacement had to go first, because QFile::rename does not overwrite an
    // existing file.
    ASSERT_TRUE(QFile::rename(path(u"two-old.txt"_qs), path(u"two.txt"_qs)));
    report = await(service.undo({batch}));
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    EXPECT_EQ(entryNames(temp.path()), (QStringList{u"home"_qs, u"x:1.txt"_qs, u"x:2.txt"_qs}));
    // Items within a batch are reported in their given order, unlike the steps of a group, which
    // are reported last to first.
    EXPECT_EQ(report.completed, (std::vector<QUrl>{url(path(u"x:1.txt"_qs)), url(path(u"x:2.txt"_qs))}));
    ASSERT_EQ(report.inverse.size(), 1u);
    EXPECT_TRUE(report.inverse[0].as<UndoStep::BatchRename>());

    // A batch without items leaves no trace in the report, not even an empty inverse.
    EXPECT_EQ(await(service.undo({UndoStep::batchRename({})})), OperationReport());
}

TEST_F(UndoTest, RemoteStepsGoThroughTheRegistry)
{
    auto provider = std::make_shared<StandInProvider>();
    const QUuid live = QUuid::createUuid();
    const QUuid gone = QUuid::createUuid();
    // The registry is shared by the whole process and outlasts this test, so the provider is taken
    // out again at the end.
    RemoteUndoRegistry::shared().setProvider(live, provider);
    const std::vector<RemoteUndoStep> moves{{u"/r/a"_qs, u"/a"_qs}, {u"/r/b"_qs, u"/b"_qs}};
    const QString reconnect = u"Reconnect to the same server and account, then retry Undo. The remote recovery data "
                              "remains in .Tarnwick-Recovery."_qs;

    // No live connection for the token: nothing is sent, the step stays.
    auto report = await(service.undo({UndoStep::remote(gone, moves)}));
    EXPECT_EQ(report.errors, QStringList{reconnect});
    // The token stays in the returned step, so a retry works once a provider is registered for it.
    EXPECT_EQ(report.undo, std::vector<UndoStep>{UndoStep::remote(gone, moves)});
    EXPECT_TRUE(report.inverse.empty());

    report = await(service.undo({UndoStep::remote(live, moves)}));
    EXPECT_TRUE(report.errors.isEmpty());
    // Remote steps add nothing to completed; success shows in the empty errors and in the inverse.
    EXPECT_TRUE(report.completed.empty());
    EXPECT_EQ(report.inverse,
        std::vector<UndoStep>{
            UndoStep::remote(live, {RemoteUndoStep{u"/b"_qs, u"/r/b"_qs}, RemoteUndoStep{u"/a"_qs, u"/r/a"_qs}})});
    // An empty list under a live token is still sent to the provider and yields an empty remote
    // inverse, unlike an empty batch or compound.
    report = await(service.undo({UndoStep::remote(live, {})}));
    EXPECT_EQ(report.inverse, std::vector<UndoStep>{UndoStep::remote(live, {})});

    // The provider's failure passes unchanged; cancellation reaches it.
    provider->failure = u"Could not move /r/b.\nRollback: Could not move /b."_qs;
    platform::CancelToken cancel;
    // Cancelled before the call, and the service still hands the steps on. The error expected is
    // therefore the provider's own text.
    cancel.cancel();
    report = await(service.undo({UndoStep::remote(live, moves)}, cancel));
    EXPECT_EQ(report.errors, QStringList{*provider->failure});
    EXPECT_EQ(report.undo, std::vector<UndoStep>{UndoStep::remote(live, moves)});
    EXPECT_TRUE(provider->sawCancelled);
    // The three are the full list, the empty list and the cancelled one. The attempt with the
    // token that has no provider is not among them.
    EXPECT_EQ(provider->calls.size(), 3u);
    RemoteUndoRegistry::shared().removeProvider(live);
}

TEST_F(UndoTest, CompoundsStopAtTheirFirstFailure)
{
    const UndoStep a = created(u"a.txt"_qs);
    const UndoStep c = created(u"c.txt"_qs);
    // The token is registered nowhere, so this step fails even though it has nothing to move.
    const UndoStep failing = UndoStep::remote(QUuid::createUuid(), {});

    // [A, B, C] where B fails: C is reversed, A is not tried.
    auto report = await(service.undo({UndoStep::compound({a, failing, c})}));
    EXPECT_EQ(report.errors.size(), 1);
    // c is done and drops out, while a and failing keep their order. Undoing the returned compound
    // takes up the work where it stopped.
    EXPECT_EQ(report.undo, std::vector<UndoStep>{UndoStep::compound({a, failing})});
    ASSERT_EQ(report.inverse.size(), 1u);
    const auto* inverse = report.inverse[0].as<UndoStep::Compound>();
    ASSERT_TRUE(inverse);
    // The inverse covers just the part that was reversed, so a redo brings back c.txt and does not
    // touch a.txt.
    ASSERT_EQ(inverse->steps.size(), 1u);
    EXPECT_EQ(inverse->steps[0].as<UndoStep::Move>()->to, url(path(u"c.txt"_qs)));
    EXPECT_TRUE(QFileInfo::exists(path(u"a.txt"_qs)));
    EXPECT_FALSE(QFileInfo::exists(path(u"c.txt"_qs)));

    // A compound whose last step fails comes back whole, with no inverse.
    report = await(service.undo({UndoStep::compound({a, failing})}));
    EXPECT_EQ(report.undo, std::vector<UndoStep>{UndoStep::compound({a, failing})});
    EXPECT_TRUE(report.inverse.empty());
    EXPECT_EQ(await(service.undo({UndoStep::compound({})})), OperationReport());

    // Nested compounds are reversed depth first, each from its end; their
    // inverse redoes the whole in the first order.
    const UndoStep d = created(u"d.txt"_qs);
    const UndoStep e = created(u"e.txt"_qs);
    // The step a can be used again here because both earlier compounds failed before reaching it.
    // The order is e, d, then a.
    report = await(service.undo({UndoStep::compound({a, UndoStep::compound({d, e})})}));
    EXPECT_TRUE(report.errors.isEmpty());
    EXPECT_EQ(
        report.completed, (std::vector<QUrl>{url(path(u"e.txt"_qs)), url(path(u"d.txt"_qs)), url(path(u"a.txt"_qs))}));
    report = await(service.undo(report.inverse));
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    EXPECT_EQ(
        report.completed, (std::vector<QUrl>{url(path(u"a.txt"_qs)), url(path(u"d.txt"_qs)), url(path(u"e.txt"_qs))}));
    EXPECT_EQ(entryNames(temp.path()), (QStringList{u"a.txt"_qs, u"d.txt"_qs, u"e.txt"_qs, u"home"_qs}));
}

TEST_F(UndoTest, TheSharedServiceServesOneCallAtATime)
{
    // Calls queued together run in arrival order on one thread.
    auto& shared = StorageService::shared();
    EXPECT_EQ(&shared, &StorageService::shared());
    std::vector<QFuture<OperationReport>> futures;
    for (int i = 0; i < 20; ++i)
        futures.push_back(shared.create(url(temp.path()), QString::number(i), false));
    // Queued without waiting for the creation of "0". It can succeed only if that earlier call has
    // run by then, which is how the order is proved.
    const auto renamed = shared.rename(url(path(u"0"_qs)), u"first"_qs);
    for (auto& future : futures)
        EXPECT_EQ(await(future).completed.size(), 1u);
    EXPECT_EQ(await(renamed).completed, std::vector<QUrl>{url(path(u"first"_qs))});
}
