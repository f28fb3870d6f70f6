/*
 * Checks ExtendedAttributes on real files, with getfattr and setfattr as independent witnesses:
 * the tools see names with the `user.` prefix that the class leaves out. Failures come in two
 * kinds. A refused name throws CommandFailure with a fixed message, and a refused system call
 * throws SystemError with errno and path. Tests that expect a failure also look at what is left on
 * the file. Since root may write everywhere, missing write access is tested in a child process
 * that runs as nobody and learns the file from an environment variable.
 */
#include "storage/extendedattributes.h"

#include "platform/error.h"
#include "storage/processservice.h"
#include "support/testsupport.h"

#include <QFile>
#include <QUrl>

#include <sys/xattr.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

using namespace tarnwick;
using storage::ExtendedAttribute;
using storage::ExtendedAttributes;

namespace {

// Gives each test a new file without attributes of its own, and a way to read them that does not
// go through the class under test.
class ExtendedAttributesTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        path = temp.file(QStringLiteral("item.txt"));
        test::writeFile(path, "content");
        url = QUrl::fromLocalFile(path);
    }

    // The value as getfattr reads it, or nullopt when it finds none.
    std::optional<QByteArray> getfattr(const QByteArray& linuxName) const
    {
        // With -h a link is not followed, and --only-values prints the bare value, so the output
        // can be compared byte for byte. An attribute with an empty value gives an empty array, a
        // missing one nullopt.
        const auto out = test::runCommand(QStringLiteral("/usr/bin/getfattr"),
            {QStringLiteral("-h"), QStringLiteral("--only-values"), QStringLiteral("-n"), QString::fromUtf8(linuxName),
                path});
        if (out.exitCode != 0)
            return std::nullopt;
        return out.standardOutput;
    }

    QString path;
    QUrl url;
};

TEST_F(ExtendedAttributesTest, ListsUserAttributesSortedAndAgreesWithAttrTools)
{
    EXPECT_TRUE(ExtendedAttributes::list(url).empty());

    // Written as b before a, so that the list has to be sorted to match.
    ExtendedAttributes::write(QStringLiteral("b"), "2", url);
    ExtendedAttributes::write(QStringLiteral("a"), "1", url);
    // A value made of zero bytes has to keep its full length of 32 and must not end at the first
    // one.
    ExtendedAttributes::write(QStringLiteral("com.apple.FinderInfo"), QByteArray(32, '\0'), url);
    ExtendedAttributes::write(QStringLiteral("empty"), QByteArray(), url);
    // Written by another program, and one outside the user namespace.
    ASSERT_EQ(
        test::runCommand(QStringLiteral("/usr/bin/setfattr"),
            {QStringLiteral("-n"), QStringLiteral("user.zz"), QStringLiteral("-v"), QStringLiteral("outside"), path})
            .exitCode,
        0);
    // Setting a trusted attribute needs administrator rights, so this test has to run with them. A
    // raw listing would then show this name too, and list() has to leave it out.
    ASSERT_EQ(::lsetxattr(QFile::encodeName(path).constData(), "trusted.hidden", "x", 1, 0), 0);

    const std::vector<ExtendedAttribute> expected{{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "2"},
        {QStringLiteral("com.apple.FinderInfo"), QByteArray(32, '\0')}, {QStringLiteral("empty"), QByteArray()},
        {QStringLiteral("zz"), "outside"}};
    EXPECT_EQ(ExtendedAttributes::list(url), expected);
    EXPECT_EQ(getfattr("user.a"), QByteArray("1"));
    // An empty value is still an attribute, and its presence is checked from outside too.
    EXPECT_EQ(getfattr("user.empty"), QByteArray());

    ExtendedAttributes::remove(QStringLiteral("a"), url);
    EXPECT_EQ(getfattr("user.a"), std::nullopt);
}

TEST_F(ExtendedAttributesTest, RefusesBadNamesAndWritesNothing)
{
    // "é" takes two bytes in UTF-8, so 64 of them make 128 bytes. They are refused although there
    // are far fewer than 127 characters: the limit counts bytes.
    const QString twoByte = QString(64, QChar(0x00E9));
    struct Case {
        QString name;
        bool accepted;
        QString message;
    };
    // 127 and 128 letters mark the two sides of the limit. Names that begin with another namespace
    // of the system get a message of their own.
    const Case cases[] = {
        {QString(127, QLatin1Char('a')), true, {}},
        {QString(128, QLatin1Char('a')), false, ExtendedAttributes::nameMessage},
        {QString(), false, ExtendedAttributes::nameMessage},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false, ExtendedAttributes::nameMessage},
        {twoByte, false, ExtendedAttributes::nameMessage},
        {QStringLiteral("trusted.x"), false, ExtendedAttributes::namespaceMessage},
        {QStringLiteral("security.selinux"), false, ExtendedAttributes::namespaceMessage},
        {QStringLiteral("system.posix_acl_access"), false, ExtendedAttributes::namespaceMessage},
    };
    EXPECT_EQ(ExtendedAttributes::nameMessage, QStringLiteral("Enter an attribute name of 1–127 UTF-8 bytes."));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        if (c.accepted) {
            ExtendedAttributes::write(c.name, "v", url);
            EXPECT_EQ(getfattr(ExtendedAttributes::linuxName(c.name)), QByteArray("v"));
            // Removed again, because the refused names that follow expect an empty list.
            ExtendedAttributes::remove(c.name, url);
            continue;
        }
        try {
            ExtendedAttributes::write(c.name, "v", url);
            // ADD_FAILURE records the failure without throwing, so it does not end up in the
            // handler below.
            ADD_FAILURE() << "accepted";
        } catch (const storage::CommandFailure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
        EXPECT_TRUE(ExtendedAttributes::list(url).empty());
    }
    // Nothing reached another namespace either.
    const auto all = test::runCommand(QStringLiteral("/usr/bin/getfattr"),
        {QStringLiteral("-h"), QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("-"), path});
    // The pattern "-" makes getfattr dump names of every namespace and not just `user.`, so an
    // attribute that landed elsewhere would show up here.
    EXPECT_TRUE(all.standardOutput.trimmed().isEmpty()) << all.standardOutput.toStdString();
}

TEST_F(ExtendedAttributesTest, SymbolicLinkIsNeverFollowed)
{
    // Only the target has this attribute. If the link were followed, the list below would not be
    // empty.
    ExtendedAttributes::write(QStringLiteral("target.only"), "t", url);
    const QString link = temp.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(path, link));
    const QUrl linkUrl = QUrl::fromLocalFile(link);

    EXPECT_TRUE(ExtendedAttributes::list(linkUrl).empty());
    try {
        ExtendedAttributes::write(QStringLiteral("through"), "x", linkUrl);
        ADD_FAILURE() << "Linux keeps no user attributes on links";
    } catch (const platform::SystemError& error) {
        // Linux allows user attributes on regular files and folders only, and answers EPERM for a
        // link. The path in the error is that of the link, not of its target.
        EXPECT_EQ(error.code(), EPERM);
        EXPECT_EQ(error.path(), link);
    }
    // Shows that "through" did not reach the target by way of the link.
    EXPECT_EQ(ExtendedAttributes::list(url), (std::vector<ExtendedAttribute>{{QStringLiteral("target.only"), "t"}}));
}

TEST_F(ExtendedAttributesTest, FailuresCarryErrnoAndPath)
{
    try {
        ExtendedAttributes::remove(QStringLiteral("missing"), url);
        ADD_FAILURE() << "removed a missing attribute";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), ENODATA);
        EXPECT_EQ(error.path(), path);
    }

    // The system would read only "a" and remove that attribute instead.
    ExtendedAttributes::write(QStringLiteral("a"), "kept", url);
    try {
        ExtendedAttributes::remove(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), url);
        ADD_FAILURE() << "removed by a name holding NUL";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(), ExtendedAttributes::nameMessage);
    }
    // Read with the outside tool, to show that the attribute with the shortened name is still
    // there.
    EXPECT_EQ(getfattr("user.a"), QByteArray("kept"));
    ExtendedAttributes::remove(QStringLiteral("a"), url);

    // A name that is not UTF-8 can't be looked up again after repair.
    ASSERT_EQ(::lsetxattr(QFile::encodeName(path).constData(), "user.bad\xff", "x", 1, 0), 0);
    // As a QString the byte FF becomes U+FFFD, which is EF BF BD in UTF-8. The file has no
    // attribute of that name, so the lookup fails, and the whole list with it, instead of leaving
    // the entry out unnoticed.
    try {
        ExtendedAttributes::list(url);
        ADD_FAILURE() << "listed a name that can't be looked up";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), ENODATA);
        EXPECT_EQ(error.path(), path);
    }

    const QUrl missing = QUrl::fromLocalFile(temp.file(QStringLiteral("missing")));
    EXPECT_THROW(ExtendedAttributes::list(missing), platform::SystemError);
}

TEST_F(ExtendedAttributesTest, WritesAsNobodyAreRefused)
{
    // Nobody has to be able to enter the folder and read the file. Otherwise the child would
    // already fail on reading, and its refusals would say nothing about write access.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ExtendedAttributes::write(QStringLiteral("kept"), "root's", url);
    const auto child = test::runTestsAsNobody(
        QStringLiteral("ExtendedAttributesChild.*"), {{QStringLiteral("TARNWICK_XATTR_CHILD_TARGET"), path}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // A skipped test also ends with exit code 0, so this line is the proof that the child's checks
    // really ran.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    // Read again as root: the old attribute is still there and "new" was not added.
    EXPECT_EQ(ExtendedAttributes::list(url), (std::vector<ExtendedAttribute>{{QStringLiteral("kept"), "root's"}}));
}

// Runs only in the child of WritesAsNobodyAreRefused, as nobody.
TEST(ExtendedAttributesChild, RefusalsCarryTheSystemError)
{
    // In a normal run the variable is not set and the test is skipped.
    const QString target = qEnvironmentVariable("TARNWICK_XATTR_CHILD_TARGET");
    if (target.isEmpty())
        GTEST_SKIP() << "runs as nobody in a child of WritesAsNobodyAreRefused";
    // Root would be allowed to make both changes, so the refusals below could not occur.
    ASSERT_NE(::getuid(), 0u);
    const QUrl url = QUrl::fromLocalFile(target);
    // Reading is allowed; writing and removing need write access.
    EXPECT_EQ(ExtendedAttributes::list(url).size(), 1u);
    // Every lambda has its own type, so both are wrapped in std::function to share one list and
    // the same checks.
    for (const auto& change :
        {std::function<void()>([&] { ExtendedAttributes::write(QStringLiteral("new"), "x", url); }),
            std::function<void()>([&] { ExtendedAttributes::remove(QStringLiteral("kept"), url); })}) {
        try {
            change();
            ADD_FAILURE() << "nobody changed root's attributes";
        } catch (const platform::SystemError& error) {
            // EACCES stands for missing write access, unlike the EPERM for links above.
            EXPECT_EQ(error.code(), EACCES);
            EXPECT_EQ(error.path(), target);
        }
    }
}

// In UTF-16 U+1F600 begins with the unit D83D, which is less than FF21, so comparing units would
// turn the first pair round.
TEST(ExtendedAttributesOrder, ComparesCodePointsOfCanonicalForms)
{
    // U+FF21 sorts before U+1F600 by code point, though not by UTF-16 units.
    EXPECT_TRUE(ExtendedAttributes::codePointLess(QString(QChar(0xFF21)), QString::fromUcs4(U"\U0001F600")));
    // "e" + combining acute is the same as "é".
    const QString decomposed = QStringLiteral("e") + QChar(0x0301);
    // False in both directions means that neither form sorts before the other, so the two count as
    // equal.
    EXPECT_FALSE(ExtendedAttributes::codePointLess(decomposed, QString(QChar(0x00E9))));
    EXPECT_FALSE(ExtendedAttributes::codePointLess(QString(QChar(0x00E9)), decomposed));
    // "B" is 0042 and "a" is 0061, so capitals come first: case is not folded and no language
    // rules apply.
    EXPECT_TRUE(ExtendedAttributes::codePointLess(QStringLiteral("B"), QStringLiteral("a")));
}

} // namespace
