/*
 * Checks reading, applying and checking of ACL text on real files, with the getfacl and setfacl
 * programs as an independent reference. Entries set by setfacl must read back as getfacl prints
 * them, and applied text must then show up in getfacl. Further tests sort texts into valid,
 * unparsable and invalid, and make sure that a symbolic link is neither read nor written through.
 * The tests need both programs under /usr/bin, a temporary folder whose file system supports ACLs,
 * and the names nobody and nogroup.
 */
#include "platform/acl.h"

#include "platform/error.h"
#include "support/testsupport.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>

using namespace tarnwick;
using platform::PinnedItem;
namespace AclText = platform::AclText;

namespace {

// Gives each test a new file and folder without extended entries, and wraps the two command line
// programs.
class AclTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        file = temp.file(QStringLiteral("file"));
        test::writeFile(file, "data");
        folder = temp.file(QStringLiteral("folder"));
        test::makeFolder(folder);
    }

    // getfacl's entries (no comment header), as our text would hold them.
    static QByteArray getfacl(const QString& path)
    {
        // Without the absolute names option, getfacl strips the leading slash from the path and
        // says so on standard error.
        const auto out = test::runCommand(QStringLiteral("/usr/bin/getfacl"),
            {QStringLiteral("--omit-header"), QStringLiteral("--absolute-names"), path});
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(out.exitCode, 0) << out.standardError.toStdString();
        // getfacl ends its output with a blank line. Trimming removes it, and one newline is put
        // back to end the last entry.
        return out.standardOutput.trimmed() + '\n';
    }

    static void setfacl(const QStringList& arguments)
    {
        const auto out = test::runCommand(QStringLiteral("/usr/bin/setfacl"), arguments);
        ASSERT_EQ(out.exitCode, 0) << out.standardError.toStdString();
    }

    QString file;
    QString folder;
};

TEST_F(AclTest, ReadsWhatSetfaclWrote)
{
    // Without extended entries: what the mode bits say, as getfacl shows it.
    ::chmod(QFile::encodeName(file).constData(), 0640);
    // Mode 0640 read digit by digit: 6 is rw-, 4 is r-- and 0 is ---. There is no mask line, since
    // no named user or group is present.
    EXPECT_EQ(AclText::read(PinnedItem(file)), QByteArray("user::rw-\ngroup::r--\nother::---\n"));
    // The folder's mode was not set here, so it is compared with getfacl instead of a fixed text.
    EXPECT_EQ(AclText::read(PinnedItem(folder)), getfacl(folder));

    setfacl({QStringLiteral("-m"), QStringLiteral("u:nobody:rw"), file});
    // Gives the folder both an access entry and a default one, so that both lists are read in the
    // loop below.
    setfacl({QStringLiteral("-m"), QStringLiteral("g:nogroup:rx,d:u:nobody:r"), folder});
    for (const QString& path : {file, folder}) {
        const QByteArray text = AclText::read(PinnedItem(path));
        EXPECT_EQ(text, getfacl(path));
        EXPECT_EQ(AclText::check(text), AclText::Check::valid);
    }
    EXPECT_TRUE(AclText::read(PinnedItem(folder)).contains("default:user:nobody:r--\n"));
}

TEST_F(AclTest, AppliedTextIsWhatGetfaclShows)
{
    // The mask r-- covers both nobody and the group, so getfacl adds no remarks about effective
    // rights and its output can match this text byte for byte.
    const QByteArray fileText = "user::rw-\nuser:nobody:r--\ngroup::r--\nmask::r--\nother::---\n";
    AclText::apply(PinnedItem(file), fileText);
    EXPECT_EQ(getfacl(file), fileText);
    // A text of the earlier form, behind its header line, is taken too.
    AclText::apply(PinnedItem(file), "!#acl 1\n" + fileText);
    EXPECT_EQ(getfacl(file), fileText);

    // Only the default list names a user, so only that list needs a mask.
    const QByteArray folderText = "user::rwx\ngroup::r-x\nother::r-x\n"
                                  "default:user::rwx\ndefault:user:nobody:rwx\ndefault:group::r-x\n"
                                  "default:mask::rwx\ndefault:other::---\n";
    AclText::apply(PinnedItem(folder), folderText);
    EXPECT_EQ(getfacl(folder), folderText);

    // No entries (or the earlier form's header alone) drop the extended
    // entries and the default list; the mode bits stay what they were.
    struct stat before { };
    // With a mask present, the group bits of the mode show the mask. Here both mask and group are
    // r--, so the mode is 0640 before and should be 0640 after the mask is gone.
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
    AclText::apply(PinnedItem(file), "");
    AclText::apply(PinnedItem(folder), "!#acl 1");
    EXPECT_EQ(AclText::read(PinnedItem(file)), getfacl(file));
    EXPECT_FALSE(getfacl(file).contains("nobody"));
    EXPECT_EQ(AclText::read(PinnedItem(folder)), QByteArray("user::rwx\ngroup::r-x\nother::r-x\n"));
    EXPECT_EQ(getfacl(folder), QByteArray("user::rwx\ngroup::r-x\nother::r-x\n"));
    struct stat after { };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);

    // Default entries only fit a folder; a file keeps its entries.
    setfacl({QStringLiteral("-m"), QStringLiteral("u:nobody:rw"), file});
    const QByteArray kept = getfacl(file);
    try {
        // The text holds no access entries. The call must fail before that counts as a wish to
        // drop the file's own, so nobody is still listed afterwards.
        AclText::apply(PinnedItem(file), "default:user::rwx\ndefault:group::r-x\ndefault:other::---\n");
        // Reached only if apply() did not throw.
        ADD_FAILURE() << "set a default list on a file";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), EACCES);
        EXPECT_EQ(error.path(), file);
    }
    EXPECT_EQ(getfacl(file), kept);
}

TEST_F(AclTest, ChecksText)
{
    using Check = AclText::Check;
    // Unparsable means that a line cannot be read, such as an unknown account name or a stray
    // word. Invalid means that the lines can be read but do not form a complete list: a named user
    // without a mask, two owner entries, or a default list without its group and other entries.
    const struct {
        // The row with a zero byte is joined from pieces, because a QByteArray made from a plain
        // literal would end at that byte.
        QByteArray text;
        Check expected;
    } cases[] = {
        {"", Check::valid},
        {"!#acl 1\n", Check::valid},
        {"user::rw-\ngroup::r--\nother::r--\n", Check::valid},
        {"!#acl 1\nuser::rw-\ngroup::r--\nother::r--\n", Check::valid},
        {"u::rw,g::r,o::r\n", Check::valid},
        {QByteArray("!#acl 1\nuser::rw-\n") + '\0' + "group::r--\nother::r--\n", Check::unparsable},
        {"!#acl 1\nuser:nosuchaccount-h8:rw-\n", Check::unparsable},
        {"!#acl 1\nwhatever\n", Check::unparsable},
        {"!#acl 1\nuser::rw-\nuser:nobody:r--\ngroup::r--\nother::r--\n", Check::invalid},
        {"!#acl 1\nuser::rw-\nuser::r--\ngroup::r--\nother::r--\n", Check::invalid},
        {"!#acl 1\ndefault:user::rwx\n", Check::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AclText::check(c.text), c.expected);
    }
}

TEST_F(AclTest, LinksCarryNoAcl)
{
    const QString link = temp.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(file, link));
    // The entry goes on the target, so a read that followed the link would return text instead of
    // nothing.
    setfacl({QStringLiteral("-m"), QStringLiteral("u:nobody:rw"), file});
    EXPECT_EQ(AclText::read(PinnedItem(link)), QByteArray());
    try {
        // Empty text would drop the target's extended entries if the link were followed. The last
        // check of this test confirms that they are still there.
        AclText::apply(PinnedItem(link), "");
        ADD_FAILURE() << "set an ACL through a link";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), EOPNOTSUPP);
        // The error names the link itself, not the file it points to.
        EXPECT_EQ(error.path(), link);
    }
    EXPECT_TRUE(getfacl(file).contains("user:nobody:rw-"));
}

} // namespace
