/*
 * Checks how tags and listing attributes are read from real extended attributes on files in a
 * temporary folder. The setfattr tool stores the raw bytes, so a value does not pass through the
 * class under test before it is read. The tests then compare two manners of reading:
 * readTagEntries gives nullopt for an absent list and throws for a damaged one or a missing file,
 * while readTagNames answers with an empty list in those cases unless desktop tags can stand in
 * for an absent list.
 */
#include "platform/tagattribute.h"

#include "platform/bplist.h"
#include "platform/error.h"
#include "support/testsupport.h"

#include <QFile>

#include <cerrno>

using namespace tarnwick::platform;
using namespace tarnwick::test;

namespace {

class TagAttributeTest : public TempFolderTest {
protected:
    // The value goes over as hex after 0x, so newlines and zero bytes reach the attribute
    // unchanged. A failed ASSERT leaves only this helper: the calling test goes on, already marked
    // as failed.
    static void setAttribute(const QString& path, const char* name, const QByteArray& value)
    {
        const CommandOutput out = runCommand(
            "/usr/bin/setfattr", {"-h", "-n", name, "-v", "0x" + QString::fromLatin1(value.toHex()), path});
        ASSERT_EQ(out.exitCode, 0) << out.standardError.constData();
    }
};

} // namespace

TEST_F(TagAttributeTest, ReadsStoredEntriesUnchanged)
{
    const QString file = temp.file("f");
    writeFile(file, "x");
    EXPECT_EQ(TagAttribute::readTagEntries(file), std::nullopt);

    setAttribute(file, TagAttribute::tagsAttribute,
        Bplist::encode(Bplist::PlistArray{QString("Red\n6"), QString::fromUtf8("Zuhause"), QString("a\nb\n1")}));
    EXPECT_EQ(TagAttribute::readTagEntries(file), QStringList({"Red\n6", "Zuhause", "a\nb\n1"}));
    // A name is the text before the first newline of its entry, so the three-part entry gives just
    // "a".
    EXPECT_EQ(TagAttribute::readTagNames(file), QStringList({"Red", "Zuhause", "a"}));
    // The real tool sees the attribute under its Linux name.
    const CommandOutput dump = runCommand("/usr/bin/getfattr", {"--absolute-names", "-d", file});
    // getfattr puts 0s before a value it prints in base64, as it does for this binary list.
    EXPECT_TRUE(dump.standardOutput.contains("user.com.apple.metadata:_kMDItemUserTags=0s"))
        << dump.standardOutput.constData();
}

TEST_F(TagAttributeTest, DamagedValuesThrowForEntriesAndGiveNoNames)
{
    const QString file = temp.file("f");
    writeFile(file, "x");
    // With readable desktop tags beside it, an empty name list below shows that a damaged list is
    // not covered up by the second source.
    setAttribute(file, TagAttribute::xdgTagsAttribute, "Blue");
    // The second value is a well-formed property list, but a dictionary where an array is needed.
    for (const QByteArray& value : {QByteArray("not a list"), Bplist::encode(Bplist::PlistDictionary{})}) {
        setAttribute(file, TagAttribute::tagsAttribute, value);
        EXPECT_THROW(TagAttribute::readTagEntries(file), Bplist::FormatError);
        EXPECT_TRUE(TagAttribute::readTagNames(file).isEmpty());
    }
    try {
        TagAttribute::readTagEntries(temp.file("missing"));
        FAIL() << "no error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_TRUE(TagAttribute::readTagNames(temp.file("missing")).isEmpty());
}

TEST_F(TagAttributeTest, DesktopTagsAreCommaSeparatedNames)
{
    // Blanks around names are trimmed and empty names dropped: the four parts here leave two.
    EXPECT_EQ(TagAttribute::parseXdgTags(" Work , Home,,  "), QStringList({"Work", "Home"}));
    EXPECT_EQ(TagAttribute::parseXdgTags(QString::fromUtf8("Übersicht").toUtf8()),
        QStringList({QString::fromUtf8("Übersicht")}));
    EXPECT_TRUE(TagAttribute::parseXdgTags("").isEmpty());

    const QString file = temp.file("f");
    writeFile(file, "x");
    setAttribute(file, TagAttribute::xdgTagsAttribute, "Work,Home");
    EXPECT_EQ(TagAttribute::readTagNames(file), QStringList({"Work", "Home"}));
    EXPECT_EQ(TagAttribute::readTagEntries(file), std::nullopt);
}

TEST_F(TagAttributeTest, ListingReadsManyAttributeNames)
{
    // More names than the first listing buffer holds.
    const QString file = temp.file("f");
    writeFile(file, "x");
    // Each name takes 116 or 117 bytes with its closing NUL, so the twelve need about 1400.
    for (int i = 0; i < 12; ++i)
        setAttribute(file, QString("user.padding.%1.%2").arg(i).arg(QString(100, 'p')).toLatin1().constData(), "1");
    QByteArray info(32, '\0');
    info[8] = 0x04;
    setAttribute(file, TagAttribute::finderInfoAttribute, info);
    setAttribute(file, TagAttribute::xdgTagsAttribute, "Far");
    const auto attributes = TagAttribute::readListingAttributes(file);
    EXPECT_TRUE(attributes.hasCustomIcon);
    EXPECT_EQ(attributes.tagNames, QStringList({"Far"}));
    EXPECT_FALSE(TagAttribute::readListingAttributes(temp.file("missing")).hasCustomIcon);
    // A NUL would end the path early: the attributes of "f" are not those of
    // an item whose name merely continues past it.
    const QString withNul = file + QChar(0) + "x";
    EXPECT_FALSE(TagAttribute::readListingAttributes(withNul).hasCustomIcon);
    EXPECT_TRUE(TagAttribute::readListingAttributes(withNul).tagNames.isEmpty());
    EXPECT_TRUE(TagAttribute::readTagNames(withNul).isEmpty());
    EXPECT_THROW(TagAttribute::readTagEntries(withNul), SystemError);
}
