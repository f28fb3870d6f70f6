/*
 * Pins down how an item's tags are kept in three extended attributes: a property list of texts, a
 * JSON catalog of tags and a comma list that other file managers read. Each item test makes small
 * files, changes them through NativeTags and checks them through NativeTags again or with the
 * getfattr tool, so that a value misread and miswritten in the same way still shows. Tests of
 * failure compare the raw values before and after. The temporary folder has to be on a file system
 * that takes user attributes.
 */
#include "storage/findertags.h"

#include "platform/bplist.h"
#include "platform/cancel.h"
#include "platform/json.h"
#include "storage/processservice.h"
#include "support/testsupport.h"

#include <QFile>
#include <QUrl>
#include <QUuid>

#include <sys/xattr.h>

using namespace tarnwick;
using shared::NamedTag;
using storage::NativeTags;

namespace {

// Linux lets ordinary programs set attributes of their own in the "user." namespace, so even the
// com.apple name carries that prefix.
const QString tagsName = QStringLiteral("user.com.apple.metadata:_kMDItemUserTags");
const QString catalogName = QStringLiteral("user.com.pelmo.tarnwick.tags");
const QString xdgName = QStringLiteral("user.xdg.tags");

class NativeTagsTest : public test::TempFolderTest {
protected:
    QUrl makeItem(const QString& name)
    {
        const QString path = temp.file(name);
        test::writeFile(path, "x");
        return QUrl::fromLocalFile(path);
    }

    // The raw value as getfattr reads it; nullopt when absent.
    static std::optional<QByteArray> getfattr(const QUrl& url, const QString& name)
    {
        // -h reads a link's own attributes instead of its target's, and --only-values prints the
        // bare bytes without name or quotes.
        const auto out = test::runCommand(QStringLiteral("/usr/bin/getfattr"),
            {QStringLiteral("-h"), QStringLiteral("--only-values"), QStringLiteral("-n"), name, url.toLocalFile()});
        // A failed run counts as an absent attribute, whatever its cause.
        if (out.exitCode != 0)
            return std::nullopt;
        return out.standardOutput;
    }

    // Returns nothing because googletest's fatal checks need a void function. It goes past
    // NativeTags, so a test can plant values in any state.
    static void setfattr(const QUrl& url, const QString& name, const QString& value)
    {
        ASSERT_EQ(test::runCommand(QStringLiteral("/usr/bin/setfattr"),
                      {QStringLiteral("-n"), name, QStringLiteral("-v"), value, url.toLocalFile()})
                      .exitCode,
            0);
    }

    // Tag texts as another reader sees them: getfattr, then the property list.
    static QStringList storedTags(const QUrl& url)
    {
        const auto value = getfattr(url, tagsName);
        if (!value)
            return {QStringLiteral("<absent>")};
        // The two marker texts keep "no attribute" and "not a list of texts" apart from a list
        // that is there but empty.
        return platform::Bplist::decode(*value).toStringList().value_or(QStringList{QStringLiteral("<no list>")});
    }

    static QStringList storedCatalogNames(const QUrl& url)
    {
        QStringList names;
        // value() throws when the attribute is absent, so a missing catalog fails the test instead
        // of passing for an empty one.
        for (const NamedTag& tag : platform::decodeBytes<std::vector<NamedTag>>(getfattr(url, catalogName).value()))
            names.append(tag.name);
        return names;
    }

    // Each call draws a new identifier, so a test that compares whole tags keeps the object and
    // passes it again.
    static NamedTag tag(const QString& name, int color) { return NamedTag(QUuid::createUuid(), name, color); }
};

TEST_F(NativeTagsTest, ItemWithoutAttributesHasNoTags)
{
    const QUrl item = makeItem(QStringLiteral("plain"));
    EXPECT_TRUE(NativeTags::read(item).isEmpty());
    EXPECT_TRUE(NativeTags::managed(item).empty());
}

TEST_F(NativeTagsTest, ApplyWritesAllThreeAttributesInStep)
{
    const QUrl item = makeItem(QStringLiteral("a"));
    // A stored text is the name, a line break and the colour number: here Work with colour 4.
    NativeTags::save({QStringLiteral("Work\n4")}, {}, item);

    // Existing colour kept, new names bare, sorted; empty catalog.
    NativeTags::apply({QStringLiteral("Work"), QStringLiteral("Home"), QStringLiteral("Work")}, {}, {item});
    // Work is given twice but stored once, and it keeps the 4 found on the item. Home has neither
    // an earlier colour nor a catalog entry to take one from.
    EXPECT_EQ(storedTags(item), (QStringList{QStringLiteral("Home"), QStringLiteral("Work\n4")}));
    EXPECT_EQ(getfattr(item, catalogName), QByteArray("[]"));
    EXPECT_EQ(getfattr(item, xdgName), QByteArray("Home,Work"));

    // A catalog entry lends its spelling and colour and is recorded.
    const NamedTag work = tag(QStringLiteral("Work"), 2);
    // "work" matches the entry "Work" in spite of the case, so colour 2 replaces the stored 4.
    // Home goes because apply sets the whole list, and Unused stays out of the item's catalog.
    NativeTags::apply({QStringLiteral("work")}, {tag(QStringLiteral("Unused"), 1), work}, {item});
    EXPECT_EQ(NativeTags::read(item), QStringList{QStringLiteral("Work\n2")});
    EXPECT_EQ(NativeTags::managed(item), std::vector<NamedTag>{work});
    EXPECT_EQ(getfattr(item, xdgName), QByteArray("Work"));

    // No names: empty list and catalog stay as attributes; the xdg list goes.
    NativeTags::apply({}, {}, {item});
    EXPECT_EQ(storedTags(item), QStringList{});
    EXPECT_EQ(getfattr(item, catalogName), QByteArray("[]"));
    EXPECT_EQ(getfattr(item, xdgName), std::nullopt);
}

TEST_F(NativeTagsTest, ReadsTagsOfOtherFileManagersWithoutColour)
{
    const QUrl item = makeItem(QStringLiteral("b"));
    // The blank after a comma is trimmed and the empty piece between two commas is dropped, which
    // leaves three names.
    setfattr(item, xdgName, QStringLiteral("Alpha, Beta,,Gamma"));
    EXPECT_EQ(NativeTags::read(item),
        (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")}));

    // Once we write, the property list wins and the xdg list follows it.
    NativeTags::apply({QStringLiteral("Beta")}, {}, {item});
    EXPECT_EQ(NativeTags::read(item), QStringList{QStringLiteral("Beta")});
    EXPECT_EQ(getfattr(item, xdgName), QByteArray("Beta"));
}

TEST_F(NativeTagsTest, UnrelatedAttributeWithNonUtf8NameDoesNotBreakTags)
{
    const QUrl item = makeItem(QStringLiteral("c"));
    // The bytes FE and FF never occur in UTF-8, so they go in by a direct call; the setfattr
    // helper takes its name as a QString.
    ASSERT_EQ(::lsetxattr(QFile::encodeName(item.toLocalFile()).constData(), "user.odd\xfe\xff", "x", 1, 0), 0);
    NativeTags::apply({QStringLiteral("Red")}, {tag(QStringLiteral("Red"), 6)}, {item});
    EXPECT_EQ(NativeTags::read(item), QStringList{QStringLiteral("Red\n6")});
    EXPECT_EQ(storedCatalogNames(item), QStringList{QStringLiteral("Red")});
}

TEST_F(NativeTagsTest, DamagedAttributesFailAndChangeNothing)
{
    const QUrl notPlist = makeItem(QStringLiteral("d1"));
    setfattr(notPlist, tagsName, QStringLiteral("garbage"));
    // A sound catalog beside the damaged list makes sure that the failure comes from the tags.
    setfattr(notPlist, catalogName, QStringLiteral("[]"));
    EXPECT_THROW(NativeTags::read(notPlist), platform::Bplist::FormatError);
    EXPECT_THROW(NativeTags::apply({QStringLiteral("New")}, {}, {notPlist}), platform::Bplist::FormatError);
    EXPECT_EQ(getfattr(notPlist, tagsName), QByteArray("garbage"));
    EXPECT_EQ(getfattr(notPlist, xdgName), std::nullopt);

    // A property list that is no array of texts.
    const QUrl notTexts = makeItem(QStringLiteral("d2"));
    // This decodes well as a property list but holds the integer 1 where a text is needed, so the
    // error is a CommandFailure and not a FormatError.
    platform::Bplist::PlistArray numbers{platform::Bplist::PlistValue(1)};
    const QByteArray numbersValue = platform::Bplist::encode(platform::Bplist::PlistValue(numbers));
    ASSERT_EQ(::lsetxattr(QFile::encodeName(notTexts.toLocalFile()).constData(), tagsName.toUtf8().constData(),
                  numbersValue.constData(), size_t(numbersValue.size()), 0),
        0);
    try {
        NativeTags::apply({QStringLiteral("New")}, {}, {notTexts});
        ADD_FAILURE() << "accepted a list of numbers";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Invalid tag metadata."));
    }
    EXPECT_EQ(getfattr(notTexts, tagsName), numbersValue);

    // Catalogs: not JSON, JSON of the wrong form, an invalid list.
    const QUrl badCatalog = makeItem(QStringLiteral("d3"));
    setfattr(badCatalog, catalogName, QStringLiteral("{"));
    EXPECT_THROW(NativeTags::managed(badCatalog), platform::DecodingError);
    // Well-formed JSON, but the entry has no id and no color.
    setfattr(badCatalog, catalogName, QStringLiteral("[{\"name\":\"x\"}]"));
    EXPECT_THROW(NativeTags::managed(badCatalog), platform::DecodingError);
    // Both entries are complete and have different identifiers; their names differ in case alone,
    // which a catalog doesn't allow. The list decodes, so the error is a CommandFailure and not a
    // DecodingError.
    const QString twins = QStringLiteral("[{\"id\":\"%1\",\"name\":\"A\",\"color\":1},"
                                         "{\"id\":\"%2\",\"name\":\"a\",\"color\":2}]")
                              .arg(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                  QUuid::createUuid().toString(QUuid::WithoutBraces));
    setfattr(badCatalog, catalogName, twins);
    EXPECT_THROW(NativeTags::managed(badCatalog), storage::CommandFailure);
}

TEST_F(NativeTagsTest, CatalogSizeLimit)
{
    // A valid list padded with blanks to exactly 1 MiB, then one byte more.
    QByteArray value = "[]";
    // The list itself takes 2 bytes, so the limit less 2 is filled with blanks. JSON allows blanks
    // at the end, so size alone decides, and a value of exactly the limit still passes.
    value += QByteArray(NativeTags::maximumCatalogBytes - value.size(), ' ');
    EXPECT_TRUE(NativeTags::catalogFromBytes(value).empty());
    value += ' ';
    EXPECT_THROW(NativeTags::catalogFromBytes(value), storage::CommandFailure);
}

TEST_F(NativeTagsTest, FailedCatalogWriteRestoresTheTags)
{
    const QUrl item = makeItem(QStringLiteral("e"));
    NativeTags::apply({QStringLiteral("Old")}, {tag(QStringLiteral("Old"), 3)}, {item});
    const auto tagsBefore = getfattr(item, tagsName);
    const auto catalogBefore = getfattr(item, catalogName);

    // The tag texts fit in the inode's attribute space; the catalog with its
    // identifiers does not, so the second write fails with the system error.
    QStringList names;
    std::vector<NamedTag> catalog;
    for (int i = 0; i < 40; ++i) {
        // Each name has 30 characters, 1200 for all 40. The catalog repeats them and adds 40
        // identifiers of 36 characters each, 1440 more before any punctuation.
        names.append(QStringLiteral("Tag number %1 with a long name").arg(i, 2, 10, QLatin1Char('0')));
        catalog.push_back(tag(names.last(), i % 8));
    }
    EXPECT_THROW(NativeTags::apply(names, catalog, {item}), platform::SystemError);
    // The new tag list was already written when the catalog failed, so this holds only if the old
    // value is put back.
    EXPECT_EQ(getfattr(item, tagsName), tagsBefore);
    EXPECT_EQ(getfattr(item, catalogName), catalogBefore);
    EXPECT_EQ(getfattr(item, xdgName), QByteArray("Old"));
}

TEST_F(NativeTagsTest, ApplyStopsAtCancellationAndKeepsEarlierItems)
{
    const QUrl first = makeItem(QStringLiteral("f1"));
    platform::CancelToken token;
    // Cancelled before the call, so not even the first item may be touched.
    token.cancel();
    EXPECT_THROW(NativeTags::apply({QStringLiteral("A")}, {}, {first}, token), platform::Cancelled);
    EXPECT_EQ(getfattr(first, tagsName), std::nullopt);

    // The second item is a link, on which Linux refuses user attributes.
    const QString link = temp.file(QStringLiteral("f2"));
    ASSERT_TRUE(QFile::link(first.toLocalFile(), link));
    const QUrl third = makeItem(QStringLiteral("f3"));
    // Items are handled in the order given: the first is done and stays done, the link fails, the
    // third is never reached. A write that followed the link would land on the first item and
    // raise no error.
    EXPECT_THROW(
        NativeTags::apply({QStringLiteral("A")}, {}, {first, QUrl::fromLocalFile(link), third}), platform::SystemError);
    EXPECT_EQ(NativeTags::read(first), QStringList{QStringLiteral("A")});
    EXPECT_TRUE(NativeTags::read(third).isEmpty());
}

TEST_F(NativeTagsTest, ReplaceRenamesRecoloursAndDeletes)
{
    const NamedTag work = tag(QStringLiteral("Work"), 4);
    const NamedTag home = tag(QStringLiteral("Home"), 2);
    const NamedTag office = tag(QStringLiteral("Office"), 6);

    const QUrl item = makeItem(QStringLiteral("g"));
    NativeTags::apply({QStringLiteral("Work"), QStringLiteral("Home")}, {work, home}, {item});
    // Office takes the place of Work in all three attributes and brings its own colour 6; Home is
    // left alone.
    NativeTags::replace(work, office, item);
    EXPECT_EQ(NativeTags::read(item), (QStringList{QStringLiteral("Home\n2"), QStringLiteral("Office\n6")}));
    EXPECT_EQ(NativeTags::managed(item), (std::vector<NamedTag>{home, office}));
    EXPECT_EQ(getfattr(item, xdgName), QByteArray("Home,Office"));

    // Without a replacement the tag is deleted.
    NativeTags::replace(office, std::nullopt, item);
    EXPECT_EQ(NativeTags::read(item), QStringList{QStringLiteral("Home\n2")});
    EXPECT_EQ(NativeTags::managed(item), std::vector<NamedTag>{home});

    // A tag the item doesn't carry: nothing written, even for a bad replacement.
    const auto before = getfattr(item, tagsName);
    // The replacement is checked only when the item carries the old tag, so this call returns
    // without an error.
    NativeTags::replace(work, tag(QStringLiteral("bad,name"), 1), item);
    EXPECT_EQ(getfattr(item, tagsName), before);
    try {
        // Home is on the item, so now the name is checked. The comma parts names in the xdg list,
        // so a name can't hold one.
        NativeTags::replace(home, tag(QStringLiteral("bad,name"), 1), item);
        ADD_FAILURE() << "accepted an invalid replacement";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Invalid tag name or color."));
    }
    EXPECT_EQ(getfattr(item, tagsName), before);
}

} // namespace
