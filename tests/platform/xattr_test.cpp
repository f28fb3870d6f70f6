/*
 * Checks the extended attribute wrapper on a real file, with getfattr as a second reader, so that
 * a fault shared by its own read and write cannot hide. A probe write decides first whether the
 * temporary folder takes user attributes at all, and the test is skipped if not. One attribute is
 * then written, read, looked up through a symbolic link and removed in turn, each step relying on
 * what the one before left.
 */
#include "platform/xattr.h"

#include "platform/error.h"
#include "support/testsupport.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

using namespace tarnwick::platform;
using namespace tarnwick::test;

namespace {

// Temporary folders may live on a file system without user attributes.
QString attributeCapableFolder(const TempFolder& temp)
{
    const QString probe = temp.file(QStringLiteral("probe"));
    writeFile(probe, "x");
    try {
        Xattr::set(probe, "user.probe", "1");
    } catch (const SystemError&) {
        return {};
    }
    return temp.path();
}

TEST(Xattr, ValuesWeWriteAreWhatGetfattrSeesAndLinksAreNeverFollowed)
{
    TempFolder temp;
    if (attributeCapableFolder(temp).isEmpty())
        GTEST_SKIP() << "the temporary file system has no user extended attributes";
    const QString file = temp.file(QStringLiteral("file.txt"));
    writeFile(file, "data");

    // The length of 11 is given because of the zero byte in the middle: taken as a C string, the
    // value would end after the 5 bytes of "hello".
    Xattr::set(file, "user.note", QByteArray("hello\0world", 11));
    const auto output = runCommand(QStringLiteral("/usr/bin/getfattr"),
                                   {QStringLiteral("--only-values"), QStringLiteral("-n"), QStringLiteral("user.note"), file});
    EXPECT_EQ(output.standardOutput, QByteArray("hello\0world", 11));
    EXPECT_EQ(Xattr::get(file, "user.note"), QByteArray("hello\0world", 11));
    EXPECT_TRUE(Xattr::list(file).contains("user.note"));
    EXPECT_FALSE(Xattr::get(file, "user.absent").has_value());
    // A limit below the stored size cuts the value, here to the first 5 of 11 bytes, and does not
    // fail.
    EXPECT_EQ(Xattr::tryGet(file, "user.note", 5), QByteArray("hello"));

    const QString link = temp.file(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(Xattr::get(link, "user.note").has_value()) << "the link's own attributes, not its target's";
    try {
        Xattr::set(link, "user.note", "x");
        FAIL() << "Linux refuses user attributes on links";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), EPERM);
        EXPECT_EQ(error.path(), link);
    }

    Xattr::remove(file, "user.note");
    EXPECT_FALSE(Xattr::get(file, "user.note").has_value());
    // Removing an absent attribute throws, while reading one gives an empty optional; reading from
    // a missing file throws as well.
    EXPECT_THROW(Xattr::remove(file, "user.note"), SystemError);
    EXPECT_THROW(Xattr::get(temp.file(QStringLiteral("missing")), "user.note"), SystemError);
}

} // namespace
