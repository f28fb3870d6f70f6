#include "storage/transferfingerprint.h"

#include "platform/digest.h"
#include "storage/processservice.h"
#include "support/testsupport.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
using storage::TransferFingerprint::digest;

namespace {

class TransferFingerprintTest : public TempFolderTest {
protected:
    QString at(const QString& relative) const { return temp.file(relative); }
};

QByteArray sha256(const QByteArray& stream)
{
    platform::Digest digest(platform::DigestAlgorithm::sha256);
    digest.update(stream.constData(), std::size_t(stream.size()));
    return digest.finish();
}

} // namespace

TEST_F(TransferFingerprintTest, DigestsTheDocumentedStreamOfATree)
{
    writeFile(at(u"tree/a"_qs), "abc");
    makeFolder(at(u"tree/d"_qs));
    const QByteArray stream = QByteArray("\0NSFileTypeDirectory\0", 21) + QByteArray("/a\0NSFileTypeRegular\0", 21)
        + QByteArray("3:abc\0", 6) + QByteArray("/d\0NSFileTypeDirectory\0\0", 24) + QByteArray("\0", 1);
    EXPECT_EQ(digest(at(u"tree"_qs)), sha256(stream));
}

TEST_F(TransferFingerprintTest, ACopyUnderAnotherNameMatchesAndAnyChangeDoesNot)
{
    writeFile(at(u"one/b.txt"_qs), "bee");
    writeFile(at(u"one/sub/c"_qs), "see");
    ASSERT_EQ(::symlink("sub/c", at(u"one/link"_qs).toUtf8().constData()), 0);
    ASSERT_EQ(runCommand(u"/usr/bin/cp"_qs, {u"-a"_qs, at(u"one"_qs), at(u"two"_qs)}).exitCode, 0);
    const QByteArray original = digest(at(u"one"_qs));
    EXPECT_EQ(original, digest(at(u"two"_qs)));
    EXPECT_EQ(original.size(), 32);

    writeFile(at(u"two/b.txt"_qs), "bef");
    EXPECT_NE(digest(at(u"two"_qs)), original) << "same size, other bytes";
    writeFile(at(u"two/b.txt"_qs), "bee");
    ASSERT_EQ(::unlink(at(u"two/link"_qs).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("sub/d", at(u"two/link"_qs).toUtf8().constData()), 0);
    EXPECT_NE(digest(at(u"two/link"_qs)), digest(at(u"one/link"_qs))) << "a link's target enters, unfollowed";
    EXPECT_NE(digest(at(u"two"_qs)), original);
}

TEST_F(TransferFingerprintTest, RefusesWhatCannotTravel)
{
    ASSERT_EQ(::mkfifo(at(u"pipe"_qs).toUtf8().constData(), 0600), 0);
    try {
        digest(at(u"pipe"_qs));
        FAIL() << "a pipe has no fingerprint";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(), u"Unsupported file type in transfer."_qs);
    }
    EXPECT_THROW(digest(at(u"missing"_qs)), platform::SystemError);
    writeFile(at(u"big"_qs), QByteArray(3 * 1024 * 1024, 'x'));
    platform::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(digest(at(u"big"_qs), cancel), platform::Cancelled);
}
