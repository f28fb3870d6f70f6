// A paste from an archive killed at every instant, one after another: what
// the next start finds is never half-made under a final name, and the next
// start clears every staging left behind.

#include "model/modeltesting.h"

#include "model/transfer/clipboardstaging.h"
#include "model/window/taskfuture.h"
#include "model/transfer/transferclipboard.h"
#include "platform/intentjournal.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/treewalk.h"
#include "shared/transferfingerprint.h"
#include "storage/storageservice.h"

#include <QDir>

#include <csignal>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// The test uses the temporary folder for everything it makes: the source tree, the archive and the
// destination. The child gets only the paths of the last two.
class TransferKillTest : public TempFolderTest {
protected:
    QString at(const QString& relative) const { return temp.file(relative); }
};

// Counts the hooks reached in this process. It is atomic so that two threads reaching hooks at
// once still get different numbers, and only one of them can hit `killAt`.
std::atomic<int> reached{0};
// Zero kills nothing, since the first hook already counts as 1.
int killAt = 0;

// With `killAt` 3, two hooks pass and the third raises SIGKILL. That signal can't be caught, so no
// destructor or exit handler gets to tidy up.
void killOnReach(const char*)
{
    if (++reached == killAt)
        ::raise(SIGKILL);
}

} // namespace

TEST_F(TransferKillTest, APasteFromAnArchiveKilledAtAnyInstantLeavesWholeItemsOrNone)
{
    writeFile(at(u"src/docs/a.txt"_qs), QByteArray(300000, 'a'));
    writeFile(at(u"src/docs/deep/b.txt"_qs), "beta");
    writeFile(at(u"src/top.txt"_qs), "top");
    ASSERT_EQ(runCommand(u"/usr/bin/bsdtar"_qs,
                  {u"-cf"_qs, at(u"box.tar"_qs), u"-C"_qs, at(u"src"_qs), u"docs"_qs, u"top.txt"_qs})
                  .exitCode,
        0);
    const QByteArray archive = readFile(at(u"box.tar"_qs));
    const QString dest = at(u"dest"_qs);
    bool completed = false;
    int instants = 0;
    // Each round lets the child live one hook longer, until one round outlives them all. Were
    // there 12 hooks on the way, rounds 1 to 12 would die and round 13 would complete. The bound
    // only stops an endless run, and reaching it fails the check after the loop.
    for (int instant = 1; instant < 400 && !completed; ++instant) {
        SCOPED_TRACE(instant);
        // Every round needs an empty destination: with the child's keep-both policy, items left
        // from the round before would give the new ones other names.
        makeFolder(dest);
        const CommandOutput child = runCommand(QCoreApplication::applicationFilePath(),
            {u"--gtest_filter=TransferKillChild.PastesUntilKilled"_qs}, 60000,
            {{u"TARNWICK_KILL_AT"_qs, QString::number(instant)}, {u"TARNWICK_KILL_ARCHIVE"_qs, at(u"box.tar"_qs)},
                {u"TARNWICK_KILL_DESTINATION"_qs, dest}});
        completed = child.exitCode == 0;
        // A killed child also ends with a code other than 0, so a failed check inside it is told
        // apart by the word gtest prints.
        ASSERT_TRUE(completed || child.standardOutput.isEmpty() || !child.standardOutput.contains("FAILED"))
            << child.standardOutput.toStdString();
        // What a user sees under a final name is whole.
        for (const QString& name : entriesOf(dest)) {
            // A dotted name may lie here right after a kill. It must be gone only after the sweep
            // below.
            if (name.startsWith(u'.'))
                continue;
            ASSERT_TRUE(name == u"docs" || name == u"top.txt") << name.toStdString();
            EXPECT_EQ(shared::TransferFingerprint::digest(dest + u'/' + name),
                shared::TransferFingerprint::digest(at(u"src/"_qs) + name))
                << name.toStdString();
        }
        // The next start: the journal settles, a new window sweeps.
        platform::IntentJournal::reconcile();
        model::ClipboardStaging::cleanExpired({});
        for (const QString& name : entriesOf(dest))
            EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
        EXPECT_EQ(entriesOf(model::ClipboardStaging::root()), QStringList()) << "nothing staged outlives its process";
        EXPECT_EQ(readFile(at(u"box.tar"_qs)), archive);
        // A killed round may leave both items, one or none. Only the round that ran to its end
        // must have both.
        if (completed) {
            EXPECT_EQ(entriesOf(dest), (QStringList{u"docs"_qs, u"top.txt"_qs}));
        }
        platform::TreeWalk::removeTree(dest);
        instants = instant;
    }
    EXPECT_TRUE(completed);
    // The last round is the one that completed, so a value of 6 means rounds 1 to 5 were cut
    // short.
    EXPECT_GT(instants, 5) << "the child was killed at several instants";
}

// Not a TempFolderTest: the child keeps the parent's folders.
TEST(TransferKillChild, PastesUntilKilled)
{
    const QString archive = qEnvironmentVariable("TARNWICK_KILL_ARCHIVE");
    if (archive.isEmpty())
        GTEST_SKIP() << "runs only as the child of the kill test";
    ensureCoreApplication();
    killAt = qEnvironmentVariableIntValue("TARNWICK_KILL_AT");
    // Installed before both the preparing and the copying, so hooks reached in either step count
    // towards the same number.
    platform::TestHooks::install(killOnReach);
    std::vector<model::VirtualFileReference> references;
    // The references are built by hand, without listing the archive. The folder's path ends in a
    // slash, which is trimmed before the last component is taken as its name.
    for (const auto& [path, directory] : {std::pair(u"docs/"_qs, true), std::pair(u"top.txt"_qs, false)}) {
        archive::ArchiveMember member;
        member.path = path;
        member.directory = directory;
        const QUrl url(u"tarnwick-archive://00000000-0000-0000-0000-000000000001/"_qs + path);
        references.push_back({shared::ListedItem::virtualItem(url, platform::Paths::lastComponent(
            platform::Paths::trimmed(path)), directory, 0, std::nullopt, false),
            model::VirtualFileReference::Archive{platform::Paths::fileUrl(archive), QString(), member}, {}});
    }
    auto pasteboard = std::make_shared<MemoryPasteboard>();
    auto prepared = model::futureOf(model::TransferClipboard::prepare(references, false, pasteboard));
    // The copy below takes its sources from the pasteboard, so the preparing has to be finished
    // first.
    ASSERT_TRUE(waitUntil([&] { return prepared.isFinished(); }, 60000));
    ASSERT_EQ(pasteboard->urls.size(), 2u);
    storage::StorageService storage;
    const auto report = platform::await(storage.perform(storage::FileOperation::copy, pasteboard->urls,
        platform::Paths::fileUrl(qEnvironmentVariable("TARNWICK_KILL_DESTINATION")), storage::ConflictPolicy::keepBoth));
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
}
