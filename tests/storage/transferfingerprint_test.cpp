/*
 * Builds small trees on disk and compares their digests, to show that a digest depends on what a
 * tree holds and not on what its top folder is called. One reference tree is compared with an
 * equal one and then with copies that each differ in a single way. A tree holding a fifo must be
 * refused with an exception.
 */
#include "storage/processservice.h"
#include "storage/transferfingerprint.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::writeFile;

class TransferFingerprintTest : public tarnwick::test::TempFolderTest {
protected:
    void makeTree(const QString& root)
    {
        writeFile(root + "/a.txt", "alpha");
        // 3 << 20 is 3,145,728 bytes, enough that the content is unlikely to be handled in one
        // small read.
        writeFile(root + "/sub/b.bin", QByteArray(3 << 20, 'b'));
        // The target is relative, so the link's text is the same in every tree.
        ASSERT_EQ(::symlink("a.txt", QFile::encodeName(root + "/link").constData()), 0);
    }
    QByteArray digestOf(const QString& relative) { return storage::TransferFingerprint::digest(temp.file(relative)); }
};

TEST_F(TransferFingerprintTest, EqualTreesUnderAnyNameMatchAndEveryDifferenceShows)
{
    makeTree(temp.file("one"));
    makeTree(temp.file("two"));
    EXPECT_EQ(digestOf("one"), digestOf("two"));
    EXPECT_EQ(digestOf("one").size(), 32);
    EXPECT_EQ(digestOf("one/a.txt"), digestOf("two/a.txt"));
    // In turn: an edit that keeps the length, an added empty file, a link pointing elsewhere, and
    // a rename that keeps the content. Size, content or names alone would miss at least one of
    // them.
    const std::function<void(const QString&)> changes[] = {
        [](const QString& root) { writeFile(root + "/a.txt", "alphA"); },
        [](const QString& root) { writeFile(root + "/sub/c", ""); },
        [](const QString& root) {
            ::unlink(QFile::encodeName(root + "/link").constData());
            ::symlink("sub", QFile::encodeName(root + "/link").constData());
        },
        [](const QString& root) { QFile::rename(root + "/sub/b.bin", root + "/sub/c.bin"); },
    };
    for (const auto& change : changes) {
        const QString copy = temp.file(QStringLiteral("copy"));
        // Clears the previous round's change, so each copy differs from "one" in one way only.
        QDir(copy).removeRecursively();
        makeTree(copy);
        change(copy);
        EXPECT_NE(digestOf("one"), digestOf("copy"));
    }
}

TEST_F(TransferFingerprintTest, SpecialFilesAreRefused)
{
    tarnwick::test::makeFolder(temp.file("pipes"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.file("pipes/fifo")).constData(), 0600), 0);
    // A plain open of a fifo for reading waits for a writer, and there is none here. The type has
    // to be refused before that.
    try {
        digestOf("pipes");
        ADD_FAILURE() << "digested a fifo";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(), "Unsupported file type in transfer.");
    }
}
