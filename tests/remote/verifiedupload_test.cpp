#include "remote/remoteprovider.h"
#include "remoteservers.h"
#include "shared/storageerror.h"

#include "platform/testhooks.h"

#include <QDir>
#include <QRegularExpression>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteProvider;
using storage::ConflictPolicy;

namespace {

class VerifiedUploadTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        makeFolder(temp.file(u"tmp"_qs));
        qputenv("TMPDIR", QFile::encodeName(temp.file(u"tmp"_qs)));
    }
    void TearDown() override
    {
        // The local staging folder never outlives a call.
        EXPECT_EQ(entriesOf(temp.file(u"tmp"_qs)).filter(QRegularExpression(u"^Tarnwick-"_qs)), QStringList());
        qunsetenv("TMPDIR");
    }
};

// What a test puts at the final name between the listing and the move.
QString intruder;
void createIntruder(const char* point)
{
    if (QByteArrayView(point) == "remote.upload.sent" && !intruder.isEmpty())
        writeFile(intruder, "someone else's");
}

// The source file a test changes once it has been fingerprinted.
QString changedSource;
void changeSource(const char* point)
{
    if (QByteArrayView(point) == "remote.upload.fingerprinted" && !changedSource.isEmpty())
        writeFile(changedSource, "changed after the check began");
}

} // namespace

// Keep both, skip and replace over SFTP and FTP, with the content check.
TEST_F(VerifiedUploadTest, APolicySettlesATakenName)
{
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    makeFolder(temp.file(u"ftp"_qs));
    PyFtpServer ftp(temp.file(u"ftp"_qs), {});
    REQUIRE_SERVER(ftp);
    makeFolder(temp.file(u"ssh"_qs));
    struct Server {
        const char* name;
        RemoteProvider provider;
        QString disk;
        QString remote;
    };
    writeFile(temp.file(u"local/a.txt"_qs), "new a");
    writeFile(temp.file(u"local/Photos/p.jpg"_qs), "p");
    writeFile(temp.file(u"local/Photos/.hidden"_qs), "h");
    for (const Server& server : {Server{"sftp", ssh.provider(), temp.file(u"ssh"_qs), temp.file(u"ssh"_qs)},
             Server{"ftp", ftp.provider(), temp.file(u"ftp"_qs), u"/"_qs}}) {
        SCOPED_TRACE(server.name);
        const RemoteProvider& provider = server.provider;
        const QString disk = server.disk;
        const auto target = [&](const QString& name) { return RemoteProvider::child(server.remote, name); };
        for (const QString& name : {u"a.txt"_qs, u"a (2).txt"_qs, u"a (3).txt"_qs, u"A.TXT"_qs})
            writeFile(disk + u'/' + name, name.toUtf8());
        makeFolder(disk + u"/Photos"_qs);

        const auto kept
            = provider.uploadWithConflicts(temp.file(u"local/a.txt"_qs), server.remote, ConflictPolicy::keepBoth, true);
        EXPECT_EQ(kept.destination, target(u"a (4).txt"_qs));
        EXPECT_EQ(readFile(disk + u"/a (4).txt"_qs), "new a");
        ASSERT_EQ(kept.undo.size(), 1u);
        EXPECT_EQ(kept.undo[0].from, target(u"a (4).txt"_qs));
        EXPECT_TRUE(kept.undo[0].to.startsWith(target(u".Tarnwick-Recovery"_qs) + u'/'));
        const auto photos = provider.uploadWithConflicts(
            temp.file(u"local/Photos"_qs), server.remote, ConflictPolicy::keepBoth, true);
        EXPECT_EQ(photos.destination, target(u"Photos (2)"_qs));
        EXPECT_EQ(entriesOf(disk + u"/Photos (2)"_qs), (QStringList{u".hidden"_qs, u"p.jpg"_qs}));

        const QStringList before = entriesOf(disk);
        const auto skipped
            = provider.uploadWithConflicts(temp.file(u"local/a.txt"_qs), server.remote, ConflictPolicy::skip, true);
        EXPECT_TRUE(skipped.skipped);
        EXPECT_TRUE(skipped.undo.empty());
        EXPECT_FALSE(skipped.destination);
        EXPECT_EQ(entriesOf(disk), before);

        // Replacing moves the old item into the recovery folder; undo
        // brings it back and takes the new one away.
        const auto replaced
            = provider.uploadWithConflicts(temp.file(u"local/a.txt"_qs), server.remote, ConflictPolicy::replace, false);
        EXPECT_EQ(replaced.destination, target(u"a.txt"_qs));
        EXPECT_EQ(readFile(disk + u"/a.txt"_qs), "new a");
        ASSERT_EQ(replaced.undo.size(), 2u);
        EXPECT_EQ(replaced.undo[0].to, target(u"a.txt"_qs));
        provider.undoRemote(replaced.undo);
        EXPECT_EQ(readFile(disk + u"/a.txt"_qs), "a.txt");
        EXPECT_EQ(readFile(disk + u"/A.TXT"_qs), "A.TXT");
        QStringList hidden;
        for (const QString& name : entriesOf(disk))
            if (name.startsWith(u".Tarnwick-upload-"_qs))
                hidden << name;
        EXPECT_EQ(hidden, QStringList());
    }
}

// The final name is never written but by the last move, and never over an
// item the user did not choose to replace.
TEST_F(VerifiedUploadTest, ANameTakenMeanwhileIsNeverReplaced)
{
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    const RemoteProvider provider = ssh.provider();
    const QString served = temp.file(u"served"_qs);
    makeFolder(served);
    writeFile(temp.file(u"local/report.pdf"_qs), "mine");
    intruder = served + u"/report.pdf"_qs;
    platform::TestHooks::install(&createIntruder);
    EXPECT_EQ(errorMessageOf([&] {
        provider.uploadWithConflicts(temp.file(u"local/report.pdf"_qs), served, ConflictPolicy::keepBoth, true);
    }),
        shared::StorageError::alreadyExists(u"report.pdf"_qs).localizedDescription());
    platform::TestHooks::install(nullptr);
    intruder.clear();
    EXPECT_EQ(readFile(served + u"/report.pdf"_qs), "someone else's");
    EXPECT_EQ(entriesOf(served), (QStringList{u".Tarnwick-Recovery"_qs, u"report.pdf"_qs}));
    EXPECT_EQ(readFile(temp.file(u"local/report.pdf"_qs)), "mine");
}

// A server that alters what it receives: the check catches it, the source
// and the item the upload would replace stay, the name is not touched.
TEST_F(VerifiedUploadTest, AMismatchKeepsEverythingAsItWas)
{
    makeFolder(temp.file(u"ftp"_qs));
    PyFtpServer::Options options;
    options.alterUploads = true;
    PyFtpServer ftp(temp.file(u"ftp"_qs), options);
    REQUIRE_SERVER(ftp);
    writeFile(temp.file(u"ftp/notes.txt"_qs), "old notes");
    writeFile(temp.file(u"local/notes.txt"_qs), "new notes");
    EXPECT_EQ(errorMessageOf([&] {
        ftp.provider().uploadWithConflicts(temp.file(u"local/notes.txt"_qs), u"/"_qs, ConflictPolicy::replace, true);
    }),
        RemoteProvider::uploadMismatchMessage);
    EXPECT_EQ(readFile(temp.file(u"ftp/notes.txt"_qs)), "old notes");
    EXPECT_EQ(readFile(temp.file(u"local/notes.txt"_qs)), "new notes");
    // What went up under the hidden name is gone again.
    EXPECT_EQ(entriesOf(temp.file(u"ftp"_qs)), QStringList{u"notes.txt"_qs});
}

// A folder of several top-level entries goes up over several sessions and
// arrives whole; a source changed after its fingerprint was taken is caught:
// nothing takes the name, the item it would replace and the source stay.
TEST_F(VerifiedUploadTest, AFolderArrivesWholeAndASourceChangedOnTheWayIsCaught)
{
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    const RemoteProvider provider = ssh.provider();
    const QString source = temp.file(u"local/Album"_qs);
    for (int i = 0; i < 9; ++i)
        writeFile(source + u"/part-%1/deep/%2.txt"_qs.arg(i).arg(i), QByteArray(1000 * i + 1, char('a' + i)));
    writeFile(source + u"/.top"_qs, "t");
    makeFolder(source + u"/empty"_qs);
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change ? "changed" : "unchanged");
        const QString served = temp.file(change ? u"served-changed"_qs : u"served"_qs);
        writeFile(served + u"/Album/old.txt"_qs, "old");
        changedSource = change ? source + u"/part-4/deep/4.txt"_qs : QString();
        platform::TestHooks::install(&changeSource);
        const QString failure = errorMessageOf(
            [&] { provider.uploadWithConflicts(source, served, ConflictPolicy::replace, true); });
        platform::TestHooks::install(nullptr);
        if (change) {
            EXPECT_EQ(failure, RemoteProvider::uploadMismatchMessage);
            EXPECT_EQ(entriesOf(served + u"/Album"_qs), QStringList{u"old.txt"_qs});
            EXPECT_EQ(entriesOf(served), QStringList{u"Album"_qs});
            EXPECT_EQ(readFile(source + u"/part-4/deep/4.txt"_qs), "changed after the check began");
        } else {
            EXPECT_EQ(failure, QString());
            QStringList parts = entriesOf(served + u"/Album"_qs);
            EXPECT_EQ(parts.size(), 11) << parts.join(u' ').toStdString();
            EXPECT_EQ(readFile(served + u"/Album/part-8/deep/8.txt"_qs), QByteArray(8001, 'i'));
            EXPECT_EQ(entriesOf(served + u"/Album/empty"_qs), QStringList());
            EXPECT_EQ(readFile(served + u"/Album/.top"_qs), "t");
        }
    }
    changedSource.clear();
}
