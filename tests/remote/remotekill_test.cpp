// Server changes whose process is killed at a chosen instant (a real SIGKILL
// of a child running the change): afterwards every item is whole in exactly
// one place, on the server or here.

#include "remote/remoteprovider.h"
#include "remoteservers.h"

#include "platform/testhooks.h"
#include "storage/storagerecords.h"

#include <QDirIterator>
#include <QProcess>

#include <csignal>
#include <cstdlib>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteItem;
using remote::RemoteProvider;
using remote::RemoteUndoStep;

namespace {

std::string killPoint;
// Counts down to the kill: with 2, the first pass at the point lowers it to 1 and goes on, and the
// second lowers it to 0 and kills.
int passesLeft = 0;

void killAtPoint(const char* point)
{
    // The name is compared first, so passes at other points do not lower the count.
    if (killPoint != point || --passesLeft > 0)
        return;
    // Written before the signal, as nothing runs after SIGKILL. It tells the parent that the child
    // died at the chosen point and not for another reason.
    writeFile(qEnvironmentVariable("TEST_KILL_MARKER"), "killed");
    ::kill(::getpid(), SIGKILL);
}

// Different seeds give different bytes at every position for the seeds used here. The term i / 509
// breaks the period of 256 that i * 31 alone would have: with seed 1, bytes 0 and 256 are both 1,
// but byte 512 is 2. Blocks that were lost or swapped therefore show up in a comparison.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Unsigned: for the large upload i * 31 passes INT_MAX.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((unsigned(i) * 31u + unsigned(seed) + unsigned(i) / 509u) & 0xffu);
    return bytes;
}

class RemoteKillTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        SshServer& ssh = RemoteServers::ssh();
        REQUIRE_SERVER(ssh);
        served = temp.file(u"served"_qs);
        makeFolder(served);
        // Set for this process too, since some tests upload from the parent; the child gets the
        // same folder through childEnvironment.
        qputenv("TMPDIR", QFile::encodeName(temp.file(u"tmp"_qs)));
        makeFolder(temp.file(u"tmp"_qs));
    }
    void TearDown() override { qunsetenv("TMPDIR"); }

    Environment childEnvironment(const QString& operation, const QString& kill) const
    {
        return sshChildEnvironment(RemoteServers::ssh())
            + Environment{{u"TEST_KILL_CHILD"_qs, operation}, {u"TEST_KILL_AT"_qs, kill},
                {u"TEST_KILL_MARKER"_qs, temp.file(u"killed"_qs)}, {u"TEST_FOLDER"_qs, served},
                {u"TEST_SOURCE"_qs, temp.file(u"local/item.bin"_qs)}, {u"TEST_STEPS"_qs, temp.file(u"steps.json"_qs)},
                {u"TMPDIR"_qs, temp.file(u"tmp"_qs)}};
    }

    // Runs the operation in a child killed at the `passes`-th time it
    // reaches `point`.
    void interrupt(const QString& operation, const QString& point, int passes)
    {
        // The cases of a test share one temporary folder, so a marker from the previous case would
        // make a child that survived look killed.
        QFile::remove(temp.file(u"killed"_qs));
        const auto output = runCommand(QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath(),
            {u"--gtest_filter=RemoteKillChild.Run"_qs}, 60000,
            childEnvironment(operation, point + u':' + QString::number(passes)));
        ASSERT_TRUE(QFileInfo::exists(temp.file(u"killed"_qs)))
            << "not killed: " << output.standardOutput.toStdString() << output.standardError.toStdString();
    }

    // How many whole copies of `content` the server folder holds, under any
    // name, in the recovery folder too, and whether a visible name holds
    // anything else.
    int copiesOnServer(const QByteArray& content) const
    {
        // Exactly 1 is the wanted result: 0 means the item was lost or torn, 2 that it was
        // doubled. Hidden entries are included because an item may sit under a hidden name when
        // the kill comes.
        int copies = 0;
        QDirIterator files(served, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            copies += readFile(files.next()) == content;
        return copies;
    }

    // The server runs on this machine, so the same path serves the provider over SFTP and the
    // tests that read the disk directly.
    QString served;
};

} // namespace

TEST(RemoteKillChild, Run)
{
    const char* operation = std::getenv("TEST_KILL_CHILD");
    if (!operation)
        GTEST_SKIP() << "runs only as the child of a kill test";
    ensureCoreApplication();
    const std::string kill = std::getenv("TEST_KILL_AT");
    // Splits at the last colon: "remote.move:2" gives the point remote.move and 2 passes.
    killPoint = kill.substr(0, kill.rfind(':'));
    passesLeft = std::stoi(kill.substr(kill.rfind(':') + 1));
    const RemoteProvider provider = sshProviderFromEnvironment();
    const QString folder = qEnvironmentVariable("TEST_FOLDER");
    // Installed once the point and the count are set, and only in the child, so the parent's own
    // uploads run through undisturbed.
    platform::TestHooks::install(&killAtPoint);
    const std::string which = operation;
    if (which == "trash") {
        RemoteItem item;
        item.name = u"item.bin"_qs;
        provider.trash(item, folder);
    } else if (which == "undo") {
        // The steps come from the upload the parent made, passed on as a file because the two
        // processes share no memory.
        provider.undoRemote(
            platform::decodeBytes<std::vector<RemoteUndoStep>>(readFile(qEnvironmentVariable("TEST_STEPS"))));
    } else {
        provider.uploadWithConflicts(
            qEnvironmentVariable("TEST_SOURCE"), folder, storage::ConflictPolicy::replace, true);
    }
    // Reached only if the kill did not happen; the text then appears in the parent's "not killed"
    // message.
    std::printf("survived\n");
}

TEST_F(RemoteKillTest, ARecoveryMoveOrAnUndoKilledLeavesEachItemWholeInOnePlace)
{
    const QByteArray content = pattern(2 << 20, 1);
    // The two points enclose the move: at remote.move the item must still have its name, at
    // remote.moved it must have left it. In both cases one whole copy exists.
    const struct {
        const char* point;
        int passes;
        bool moved;
    } cases[] = {{"remote.move", 1, false}, {"remote.moved", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        writeFile(served + u"/item.bin"_qs, content);
        interrupt(u"trash"_qs, QString::fromLatin1(c.point), c.passes);
        EXPECT_EQ(copiesOnServer(content), 1);
        EXPECT_EQ(QFileInfo::exists(served + u"/item.bin"_qs), !c.moved);
        // Clears the recovery folder as well, whose copies would otherwise be counted in the next
        // case.
        QDir(served).removeRecursively();
        makeFolder(served);
    }

    // An upload that replaced an item, undone in two moves: the new item
    // into the recovery folder, then the old one back.
    const QByteArray old = pattern(1 << 20, 2);
    const RemoteProvider provider = RemoteServers::ssh().provider();
    // Pass 1 stops around the first move and pass 2 around the second. After the first move
    // neither item has the visible name, yet each must still be found once.
    const struct {
        const char* point;
        int passes;
    } undoCases[] = {{"remote.move", 1}, {"remote.moved", 1}, {"remote.move", 2}, {"remote.moved", 2}};
    for (const auto& c : undoCases) {
        SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.passes));
        writeFile(served + u"/item.bin"_qs, old);
        writeFile(temp.file(u"local/item.bin"_qs), content);
        const auto report = provider.uploadWithConflicts(
            temp.file(u"local/item.bin"_qs), served, storage::ConflictPolicy::replace, false);
        // Two steps are needed for pass 2 to be reached at all.
        ASSERT_EQ(report.undo.size(), 2u);
        writeFile(temp.file(u"steps.json"_qs), platform::encodeBytes(report.undo));
        interrupt(u"undo"_qs, QString::fromLatin1(c.point), c.passes);
        EXPECT_EQ(copiesOnServer(old), 1);
        EXPECT_EQ(copiesOnServer(content), 1);
        QDir(served).removeRecursively();
        makeFolder(served);
    }
}

TEST_F(RemoteKillTest, AnUploadKilledNeverLeavesAPartOrLosesTheItemItReplaces)
{
    const QByteArray old = pattern(1 << 20, 3);
    // 96 MiB, so that the transfer lasts long enough for the polling below to catch it half done.
    const QByteArray content = pattern(96 << 20, 4);
    const QString source = temp.file(u"local/item.bin"_qs);
    writeFile(source, content);

    // At the instants around the move into place.
    for (const auto& [point, passes, arrived] :
        {std::tuple{"remote.move", 1, false}, std::tuple{"remote.moved", 1, true}}) {
        SCOPED_TRACE(point);
        writeFile(served + u"/item.bin"_qs, old);
        interrupt(u"upload"_qs, QString::fromLatin1(point), passes);
        // Holds at both points: before the move the old item still has its name, and afterwards
        // its one copy lies elsewhere in the served folder.
        EXPECT_EQ(copiesOnServer(old), 1);
        EXPECT_EQ(readFile(served + u"/item.bin"_qs), arrived ? content : old);
        EXPECT_EQ(readFile(source), content);
        QDir(served).removeRecursively();
        makeFolder(served);
    }

    // While the data is on its way.
    writeFile(served + u"/item.bin"_qs, old);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The parent does the killing this time, so the child is given none instead of one of the
    // points above.
    for (const auto& [name, value] : childEnvironment(u"upload"_qs, u"none:1"_qs))
        environment.insert(name, value);
    child.setProcessEnvironment(environment);
    child.start(QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath(), {u"--gtest_filter=RemoteKillChild.Run"_qs});
    ASSERT_TRUE(child.waitForStarted());
    QString staged;
    QDeadlineTimer deadline(60000);
    while (staged.isEmpty() && !deadline.hasExpired() && child.state() == QProcess::Running) {
        // Only a part with some data but less than the full size will do: at 0 bytes nothing has
        // arrived, and at 96 MiB the transfer is over.
        for (const QFileInfo& entry :
            QDir(served).entryInfoList({u".Tarnwick-upload-*"_qs}, QDir::Files | QDir::Hidden))
            if (entry.size() > 0 && entry.size() < content.size())
                staged = entry.filePath();
        // Serves as the pause between two looks, and also lets QProcess notice an ended child,
        // since no event loop runs here to update its state.
        child.waitForFinished(2);
    }
    ASSERT_FALSE(staged.isEmpty()) << "the upload was not caught on its way";
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    EXPECT_EQ(readFile(served + u"/item.bin"_qs), old);
    EXPECT_EQ(readFile(source), content);
    // Nothing of the killed program goes on writing the hidden part (the
    // server only ends the request it had), and it never takes the item's
    // name.
    qint64 left = -1;
    deadline.setRemainingTime(10000);
    // Waits until two looks 300 ms apart see the same size. The start value of -1 matches no size,
    // so there is at least one pause, and a new QFileInfo is made for each look because one object
    // keeps the size it read first.
    while (QFileInfo(staged).size() != left && !deadline.hasExpired()) {
        left = QFileInfo(staged).size();
        QThread::msleep(300);
    }
    EXPECT_LT(QFileInfo(staged).size(), content.size());
    EXPECT_EQ(readFile(served + u"/item.bin"_qs), old);
}
