/*
 * Checks the record that describes one file or folder, and the text shown or copied for it. A
 * record comes from a URL, from an entry name with a ListingContext, or from values supplied by a
 * virtual listing; the first two read the disk and must agree in value and hash. Records behave as
 * values: a setter changes one copy and leaves the others alone. Further tests cover kinds,
 * display names under the extension settings, sort keys and shell quoting. The fixture's helpers
 * write real attributes, so those tests need the system tools.
 */
#include "shared/listeditem.h"

#include "shared/filedisplayformat.h"

#include "platform/bplist.h"
#include "platform/contenttypes.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/tagattribute.h"
#include "platform/textmatching.h"
#include "platform/userdefaults.h"
#include "platform/xattr.h"
#include "support/testsupport.h"

#include <QFile>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::shared;
using namespace tarnwick::test;

namespace {

class ListedItemTest : public TempFolderTest {
protected:
    // Each call reads the disk afresh, so a record made earlier can be compared with the present
    // state.
    ListedItem item(const QString& relative) const
    {
        return ListedItem::fromUrl(QUrl::fromLocalFile(temp.file(relative)));
    }
    // Sets an attribute with the real tool; value in hexadecimal.
    static void setAttribute(const QString& path, const char* name, const QByteArray& value)
    {
        // With -h the tool acts on a link itself instead of its target. Hexadecimal also carries
        // zero bytes, which a command argument can't hold.
        const CommandOutput out = runCommand(
            "/usr/bin/setfattr", {"-h", "-n", name, "-v", "0x" + QString::fromLatin1(value.toHex()), path});
        ASSERT_EQ(out.exitCode, 0) << out.standardError.constData();
    }
    // Gives zeros except for byte 8, where the tests put the icon flag; a length of 8 or less has
    // no room for it.
    static QByteArray finderInfo(int length, char byte8)
    {
        QByteArray info(length, '\0');
        if (length > 8)
            info[8] = byte8;
        return info;
    }
};

} // namespace

TEST_F(ListedItemTest, ReadsAFileFromTheFileSystem)
{
    writeFile(temp.file("report.pdf"), QByteArray(1234, 'x'));
    // The quarter second shows that times keep their milliseconds. The content is just "x"
    // repeated, yet the kind below is a PDF, because the name decides.
    ASSERT_EQ(
        runCommand("/usr/bin/touch", {"-m", "-d", "2021-06-01 10:00:00.250 UTC", temp.file("report.pdf")}).exitCode, 0);
    const ListedItem file = item("report.pdf");
    EXPECT_EQ(file.url(), QUrl::fromLocalFile(temp.file("report.pdf")));
    EXPECT_EQ(file.id(), file.url());
    EXPECT_EQ(file.name(), "report.pdf");
    EXPECT_FALSE(file.isDirectory());
    EXPECT_FALSE(file.isPackage());
    EXPECT_FALSE(file.isSymbolicLink());
    EXPECT_FALSE(file.isHidden());
    EXPECT_FALSE(file.isBrowsable());
    EXPECT_EQ(file.size(), 1234);
    EXPECT_EQ(file.modified(), QDateTime(QDate(2021, 6, 1), QTime(10, 0, 0, 250), Qt::UTC));
    EXPECT_TRUE(file.created());
    EXPECT_EQ(file.kind(), "PDF document");
    EXPECT_TRUE(file.tags().isEmpty());
    EXPECT_EQ(file.cloud(), CloudState::local());
    EXPECT_FALSE(file.hasCustomIcon());
    EXPECT_FALSE(file.originalLocation());
    EXPECT_FALSE(file.deleted());
    EXPECT_FALSE(file.directorySizeCalculated());

    // Files are described by name only: content never decides.
    writeFile(temp.file("unnamed-kind"), "%PDF-1.4\n");
    EXPECT_EQ(item("unnamed-kind").kind(), "File");
}

TEST_F(ListedItemTest, FoldersHaveNoSizeUntilOneIsCalculated)
{
    // The dot in the name looks like an extension but must not affect a folder's kind.
    makeFolder(temp.file("photos.2024"));
    ListedItem folder = item("photos.2024");
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_TRUE(folder.isBrowsable());
    EXPECT_EQ(folder.size(), 0);
    EXPECT_EQ(folder.kind(), "Folder");

    // This copy is taken before the setters run and must keep the old values. The id is the URL
    // and stays equal, while equality and hash take in the size, so a view can tell that the same
    // item has changed.
    const ListedItem listed = folder;
    folder.setSize(4096);
    folder.setDirectorySizeCalculated(true);
    EXPECT_EQ(folder.id(), listed.id());
    EXPECT_NE(folder, listed);
    EXPECT_NE(qHash(folder), qHash(listed));
    // A fresh read equals the earlier record, and equal records must hash alike or lookups in
    // hashed containers would miss them.
    EXPECT_EQ(item("photos.2024"), listed);
    EXPECT_EQ(std::hash<ListedItem>()(item("photos.2024")), std::hash<ListedItem>()(listed));

    ListedItem trashed = listed;
    trashed.setOriginalLocation(QUrl::fromLocalFile("/home/u/photos.2024"));
    trashed.setDeleted(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_NE(trashed, listed);
}

TEST_F(ListedItemTest, DotSegmentsAreResolvedButTheNameIsAsGiven)
{
    makeFolder(temp.file("folder/sub"));
    writeFile(temp.file("folder/a.txt"), "a");
    const ListedItem viaDots = ListedItem::fromUrl(QUrl::fromLocalFile(temp.file("folder/sub/../a.txt")));
    EXPECT_EQ(viaDots.url(), QUrl::fromLocalFile(temp.file("folder/a.txt")));
    EXPECT_EQ(viaDots.name(), "a.txt");

    const ListedItem parent = ListedItem::fromUrl(QUrl::fromLocalFile(temp.file("folder/sub/..")));
    EXPECT_EQ(parent.url(), QUrl::fromLocalFile(temp.file("folder")));
    // The URL is resolved to "folder", but the name is the last part of the path as given, here
    // "..". A trailing slash adds no part, so the final check gets "folder".
    EXPECT_EQ(parent.name(), "..");
    EXPECT_TRUE(parent.isDirectory());
    EXPECT_EQ(ListedItem::fromUrl(QUrl::fromLocalFile(temp.file("folder/"))).name(), "folder");
}

TEST_F(ListedItemTest, HiddenByLeadingDotOrTheFoldersList)
{
    writeFile(temp.file("box/.profile"), "");
    writeFile(temp.file("box/listed.txt"), "");
    writeFile(temp.file("box/visible.txt"), "");
    // The list has a Windows line end, a blank line and the name of a file that doesn't exist. The
    // carriage return must be dropped or "listed.txt" wouldn't match.
    writeFile(temp.file("box/.hidden"), "listed.txt\r\n\nother\n");
    EXPECT_TRUE(item("box/.profile").isHidden());
    EXPECT_TRUE(item("box/listed.txt").isHidden());
    EXPECT_FALSE(item("box/visible.txt").isHidden());

    // A context made for the folder must give the same answers as reading each item by itself.
    const ListingContext context(temp.file("box"));
    EXPECT_TRUE(ListedItem::fromUrl(QUrl::fromLocalFile(temp.file("box/listed.txt")), context).isHidden());
    EXPECT_EQ(ListedItem::fromUrl(QUrl::fromLocalFile(temp.file("box/visible.txt")), context), item("box/visible.txt"));
}

TEST_F(ListedItemTest, CustomIconComesFromTheFinderFlags)
{
    // The flag is bit 0x04 of byte 8. Nine bytes already include that byte but count as no
    // information; at least ten are needed, and more than 32 do no harm. 0x40 in the same byte is
    // another flag and must not be taken for it.
    const struct {
        const char* what;
        std::optional<QByteArray> info;
        bool customIcon;
    } cases[] = {
        {"no information", std::nullopt, false},
        {"nine bytes", finderInfo(9, 0x04), false},
        {"ten bytes", finderInfo(10, 0x04), true},
        {"flag set", finderInfo(32, 0x04), true},
        {"other flag", finderInfo(32, 0x40), false},
        {"longer than 32 bytes", finderInfo(40, 0x04), true},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A new file for each case keeps one case's attribute from reaching the next.
        const QString path = temp.file(QString("file%1").arg(index++));
        writeFile(path, "x");
        if (c.info)
            setAttribute(path, platform::TagAttribute::finderInfoAttribute, *c.info);
        EXPECT_EQ(ListedItem::fromUrl(QUrl::fromLocalFile(path)).hasCustomIcon(), c.customIcon) << c.what;
    }
}

TEST_F(ListedItemTest, ALinkIsDescribedByItselfNotItsTarget)
{
    makeFolder(temp.file("target"));
    // The target gets an icon flag and a tag so that following the link by mistake would show in
    // the record.
    setAttribute(temp.file("target"), platform::TagAttribute::finderInfoAttribute, finderInfo(32, 0x04));
    setAttribute(temp.file("target"), platform::TagAttribute::xdgTagsAttribute, "Red");
    ASSERT_TRUE(QFile::link(temp.file("target"), temp.file("link")));

    const ListedItem link = item("link");
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_FALSE(link.isDirectory());
    EXPECT_FALSE(link.hasCustomIcon());
    EXPECT_TRUE(link.tags().isEmpty());
    // A link's own size is the byte length of the path stored in it, hence the count in UTF-8 and
    // not in characters.
    EXPECT_EQ(link.size(), temp.file("target").toUtf8().size());
    EXPECT_TRUE(item("target").hasCustomIcon());

    ASSERT_TRUE(QFile::link(temp.file("gone"), temp.file("dangling")));
    EXPECT_TRUE(item("dangling").isSymbolicLink());

    // What a link points to shows in its kind; a file link is described by name.
    writeFile(temp.file("notes.txt"), "notes");
    ASSERT_TRUE(QFile::link(temp.file("notes.txt"), temp.file("notes link.txt")));
    // A link to a folder borrows the kind "Folder" and sets linksToFolder, but stays neither a
    // directory nor browsable. Code that wants to enter such a link must ask linksToFolder.
    const struct {
        const char* name;
        const char* kind;
        bool linksToFolder;
        bool dangling;
    } links[] = { { "link", "Folder", true, false }, { "dangling", "Broken link", false, true },
        { "notes link.txt", "plain text document", false, false } };
    for (const auto& each : links) {
        const ListedItem shown = item(each.name);
        EXPECT_EQ(shown.kind(), QString::fromUtf8(each.kind)) << each.name;
        EXPECT_EQ(shown.linksToFolder(), each.linksToFolder) << each.name;
        EXPECT_EQ(shown.isDanglingLink(), each.dangling) << each.name;
        EXPECT_FALSE(shown.isDirectory()) << each.name;
        EXPECT_FALSE(shown.isBrowsable()) << each.name;
    }
    EXPECT_EQ(sizeLabel(link), QStringLiteral("—")) << "a folder link has no size to show";
    EXPECT_FALSE(item("target").linksToFolder());
}

TEST_F(ListedItemTest, TagsComeFromThePropertyListElseTheDesktopAttribute)
{
    // The first entry holds a name, a line break and a further value; only the name "Red" may
    // appear among the tags.
    const QByteArray tags = platform::Bplist::encode(platform::Bplist::PlistArray{QString("Red\n6"), QString("Work")});
    // When both attributes exist, the property list wins and the two aren't merged. The desktop
    // text is split at commas, trimmed, and its empty parts dropped, so "Blue, Green Team,," gives
    // two tags. Damaged data, or a list without texts, gives no tags and no error.
    const struct {
        const char* what;
        std::optional<QByteArray> plist;
        std::optional<QByteArray> xdg;
        QStringList names;
    } cases[] = {
        {"property list", tags, std::nullopt, {"Red", "Work"}},
        {"both", tags, QByteArray("Other"), {"Red", "Work"}},
        {"desktop attribute", std::nullopt, QByteArray("Blue, Green Team,,"), {"Blue", "Green Team"}},
        {"damaged property list", QByteArray("bplist00garbage"), std::nullopt, {}},
        {"no array of texts", platform::Bplist::encode(platform::Bplist::PlistArray{1}), std::nullopt, {}},
    };
    int index = 0;
    for (const auto& c : cases) {
        const QString path = temp.file(QString("tagged%1").arg(index++));
        writeFile(path, "x");
        if (c.plist)
            setAttribute(path, platform::TagAttribute::tagsAttribute, *c.plist);
        if (c.xdg)
            setAttribute(path, platform::TagAttribute::xdgTagsAttribute, *c.xdg);
        EXPECT_EQ(ListedItem::fromUrl(QUrl::fromLocalFile(path)).tags(), c.names) << c.what;
    }
}

TEST_F(ListedItemTest, MissingItemsThrowTheSystemsError)
{
    // EXPECT_THROW checks the type alone, so the error is caught by hand to compare its code.
    try {
        item("missing");
        FAIL() << "no error";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    writeFile(temp.file("file"), "x");
    // A path that runs through a plain file fails with the same type, and so does a URL that isn't
    // local.
    EXPECT_THROW(item("file/inside"), platform::SystemError);
    EXPECT_THROW(ListedItem::fromUrl(QUrl("https://example.org/a")), platform::SystemError);
}

TEST_F(ListedItemTest, ItemsInProviderFoldersCarryTheirProvider)
{
    writeFile(temp.file("home/Library/CloudStorage/Dropbox/a.txt"), "x");
    const CloudState cloud = item("home/Library/CloudStorage/Dropbox/a.txt").cloud();
    // The provider's name is that of the folder directly below Library/CloudStorage.
    EXPECT_EQ(cloud.provider, "Dropbox");
    EXPECT_EQ(cloud.availability, CloudAvailability::providerLocal);
}

TEST(ListedItemVirtual, TakesWhatTheListingSupplies)
{
    // No file stands behind this URL, so what the record says can come only from the arguments.
    const QUrl url("tarnwick-archive:///a.zip/b/notes.pdf");
    const QDateTime date(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    const ListedItem file = ListedItem::virtualItem(url, "notes.pdf", false, 77, date, false);
    EXPECT_EQ(file.url(), url);
    EXPECT_EQ(file.kind(), "PDF document");
    EXPECT_EQ(file.size(), 77);
    EXPECT_EQ(file.modified(), date);
    EXPECT_FALSE(file.created());
    EXPECT_FALSE(file.isHidden());
    EXPECT_EQ(file.cloud(), CloudState::local());

    // The kind follows the name argument: the URL still ends in "notes.pdf", yet an unknown
    // extension or none gives "File".
    EXPECT_EQ(ListedItem::virtualItem(url, "blob.qqqzz", false, 0, std::nullopt, false).kind(), "File");
    EXPECT_EQ(ListedItem::virtualItem(url, "Makefile", false, 0, std::nullopt, false).kind(), "File");
    // The same URL now describes a hidden folder that is a link: the URL decides neither the kind
    // nor the flags.
    const ListedItem folder = ListedItem::virtualItem(url, ".git", true, 0, std::nullopt, true);
    EXPECT_EQ(folder.kind(), "Folder");
    EXPECT_TRUE(folder.isHidden());
    EXPECT_TRUE(folder.isSymbolicLink());
    EXPECT_FALSE(folder.isPackage());
}

TEST(ListedItemKind, SharedKindsAgreeWithTheDatabaseForEveryPattern)
{
    // Names built from every pattern of the database, with stems that other
    // patterns know ("README*", "Makefile.*", literal names), each asked
    // twice so that the second answer comes from what the first stored.
    ensureCoreApplication();
    shared::detail::awaitKindPatterns();
    QStringList names{"CMakeLists.txt", "cmakelists.txt", "a.txt", "x.C", "x.c", "lib.so.1", "lib.so", "a.txt~",
        "Makefile.am", "a.am", "README.md", "pom.xml", "x.xml", "a.b.c.txt", "man.1", "x.1", "x.Z", "x.z"};
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        for (const QString& pattern : type.globPatterns()) {
            // Turns a pattern into an ending: "*.txt" gives ".txt", while a literal such as
            // "makefile" gives ".makefile". The stems before it are names that patterns may know
            // themselves, so two patterns can compete for one name.
            const QString tail = pattern.startsWith('*') ? pattern.mid(1) : "." + pattern;
            for (const char* stem : {"a", "file-2", "README", "Makefile", "CMakeLists", "meson", "core"}) {
                names.append(stem + tail);
                names.append((stem + tail).toUpper());
            }
            // Names without a dot that the complex patterns meet, and the
            // same with a stranger's stem around them.
            if (!pattern.contains('.')) {
                // Makes a name the pattern matches: a bracket set becomes its first character, so
                // "[0-9]" turns into "0", and "?" becomes "a". The star is then removed once and
                // once replaced by "x-1", so "README*" gives "README" and "READMEx-1".
                QString met = pattern;
                met.replace(QRegularExpression("\\[!?\\^?(.)[^\\]]*\\]"), "\\1").replace('?', 'a');
                for (const QString& name : {QString(met).remove('*'), QString(met).replace('*', "x-1")})
                    names << name << name.toUpper() << "file-" + name << name + "-9";
            }
        }
    }
    names << "file-2" << "FILE" << "makefile" << "GNUmakefile" << "core" << "Core" << "x~" << "ChangeLog" << "README";
    // The second round runs backwards, so names that share a stored answer are met in the opposite
    // order and an answer that depends on which came first would show.
    for (int round = 0; round < 2; ++round) {
        for (const QString& name : names) {
            // The direct description is the reference; where it is empty, the shared kind must be
            // "File".
            const QString direct = platform::ContentTypes::descriptionForFileName(name);
            ASSERT_EQ(shared::detail::fileKind(name), direct.isEmpty() ? "File" : direct) << name.toStdString();
        }
        std::reverse(names.begin(), names.end());
    }
}

TEST(ListedItemDisplayName, FollowsTheExtensionSettings)
{
    const QUrl url("tarnwick-remote://host/x");
    const auto file
        = [&](const char* name) { return ListedItem::virtualItem(url, name, false, 0, std::nullopt, false); };
    const ListedItem folder = ListedItem::virtualItem(url, "photos.2024", true, 0, std::nullopt, false);
    // Overrides map an extension to whether it is shown, and an entry beats the general setting in
    // both directions. The item's extension is lowered before the lookup but the keys aren't, so
    // "pdf" also covers "report.PDF" while the key "PDF" misses "report.pdf".
    const QHash<QString, bool> none;
    const QHash<QString, bool> hidePdf{{"pdf", false}};
    const QHash<QString, bool> upperKey{{"PDF", false}};
    const QHash<QString, bool> showTxt{{"txt", true}};
    // Only the last extension is cut, so "archive.tar.gz" keeps ".tar". A leading dot, a trailing
    // dot, a name without a dot and a folder leave nothing to cut.
    const struct {
        ListedItem item;
        bool showExtensions;
        QHash<QString, bool> overrides;
        const char* shown;
    } cases[] = {
        {file("report.pdf"), false, none, "report"},
        {file("archive.tar.gz"), false, none, "archive.tar"},
        {file(".profile"), false, none, ".profile"},
        {file("Makefile"), false, none, "Makefile"},
        {file("trailing."), false, none, "trailing."},
        {folder, false, none, "photos.2024"},
        {file("report.pdf"), true, hidePdf, "report"},
        {file("report.PDF"), true, hidePdf, "report"},
        {file("report.pdf"), true, upperKey, "report.pdf"},
        {file("notes.txt"), false, showTxt, "notes.txt"},
        {file("notes.txt"), true, none, "notes.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.item.displayName(c.showExtensions, c.overrides), c.shown) << c.item.name().toStdString();
}

class ListedItemDefaultsTest : public TempFolderTest { };

TEST_F(ListedItemDefaultsTest, DisplayNameReadsTheUserDefaults)
{
    const ListedItem report = ListedItem::virtualItem(QUrl("x:/r"), "report.pdf", false, 0, std::nullopt, false);
    // The defaults are shared state and each step builds on the one before, so the order of these
    // checks matters.
    auto& defaults = platform::UserDefaults::standard();
    EXPECT_EQ(report.displayName(), "report.pdf");
    defaults.set("showExtensions", false);
    EXPECT_EQ(report.displayName(), "report");
    // A stored whole number is accepted as a Boolean here.
    defaults.set("showExtensions", qint64(1));
    EXPECT_EQ(report.displayName(), "report.pdf");
    // A text is no Boolean, so the setting falls back to showing extensions. It stays stored for
    // the checks below, where the overrides alone can hide the extension.
    defaults.set("showExtensions", QString("no"));
    EXPECT_EQ(report.displayName(), "report.pdf");

    defaults.set("extensionVisibility", QVariantMap{{"pdf", false}});
    EXPECT_EQ(report.displayName(), "report");
    // One value that is no Boolean voids every override.
    defaults.set("extensionVisibility", QVariantMap{{"pdf", false}, {"txt", QString("yes")}});
    EXPECT_EQ(report.displayName(), "report.pdf");
}

TEST(ClipboardPaths, QuotesForTheShellOnRequest)
{
    // Inside single quotes a shell has no escape for a single quote, so the quoting closes, adds
    // the quote within double quotes and opens again. Paths are joined by line breaks with none at
    // the end.
    EXPECT_EQ(ClipboardPaths::format({"/tmp/it's", "/b"}, true), "'/tmp/it'\"'\"'s'\n'/b'");
    EXPECT_EQ(ClipboardPaths::format({"/tmp/it's", "/b"}, false), "/tmp/it's\n/b");
    EXPECT_EQ(ClipboardPaths::format({}, true), "");
    EXPECT_EQ(ClipboardPaths::format({"sftp://host/a b"}, true), "'sftp://host/a b'");
}

TEST(ClipboardPaths, AShellReadsEachQuotedPathAsOneWord)
{
    // The path holds what a shell would otherwise act on: spaces, both quotes, a variable,
    // backticks and a backslash.
    const QString path = "/tmp/a b/it's \"$HOME\" `x` \\n";
    // printf repeats its format for each further word and puts nothing between them, so a path
    // split at its spaces would come back without them and fail the comparison.
    const CommandOutput out = runCommand("/bin/sh", {"-c", "printf '%s' " + ClipboardPaths::format({path}, true)});
    EXPECT_EQ(QString::fromUtf8(out.standardOutput), path);
}
TEST_F(ListedItemTest, AListedEntryIsTheItemOfItsUrl)
{
    // Names whose URLs escape characters or bytes, and one with tags: the
    // record a listing builds is the value of the item's URL.
    const QByteArray names[]
        = {"plain.txt", "with space", "a%41#?", "caf\xc3\xa9", "a\xff", "a\xf4\x8f\xbf\xbf", "a\xed\xaf\xbf", "tagged"};
    makeFolder(temp.file("box"));
    const QByteArray folder = platform::Paths::encode(temp.file("box"));
    // The files are made with the system call and raw bytes, because two of the names aren't valid
    // UTF-8 and must reach the disk exactly as written.
    for (const QByteArray& name : names) {
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    setAttribute(temp.file("box/tagged"), platform::TagAttribute::xdgTagsAttribute, "Red");
    setAttribute(temp.file("box/plain.txt"), platform::TagAttribute::finderInfoAttribute, finderInfo(32, 0x04));
    // Links to a folder, to nothing and to a tagged file, examined without
    // being followed.
    ASSERT_EQ(::symlink("..", (folder + "/up").constData()), 0);
    ASSERT_EQ(::symlink("missing", (folder + "/broken").constData()), 0);
    ASSERT_EQ(::symlink("tagged", (folder + "/to tagged").constData()), 0);
    makeFolder(temp.file("box/inner"));
    std::vector<QByteArray> entries(std::begin(names), std::end(names));
    entries.insert(entries.end(), {"up", "broken", "to tagged", "inner"});
    // By path, and relative to the open folder as a listing does.
    const ListingContext byPath(temp.file("box"));
    const ListingContext opened = ListingContext::withOpenFolder(temp.file("box"));
    // Without a valid descriptor the second context wouldn't test access relative to the open
    // folder.
    ASSERT_GE(opened.folderDescriptor(), 0);
    QSet<QUrl> urls;
    for (const ListingContext* context : {&byPath, &opened})
        for (const QByteArray& name : entries) {
            const QUrl url = platform::Paths::fileUrl(platform::Paths::decode(folder + '/' + name));
            urls.insert(url);
            // The way from bytes to URL and back must lose nothing, or an item could not be opened
            // again under its real name.
            EXPECT_EQ(platform::Paths::encode(platform::Paths::localPath(url)), folder + '/' + name);
            const ListedItem listed = ListedItem::fromEntry(platform::Paths::decode(name), *context);
            EXPECT_EQ(listed.url(), url) << name.toHex().constData();
            // Both routes must give one value. Otherwise an item read again by its URL would seem
            // changed although nothing on disk had.
            EXPECT_EQ(listed, ListedItem::fromUrl(url)) << name.toHex().constData();
            EXPECT_EQ(qHash(listed), qHash(ListedItem::fromUrl(url))) << name.toHex().constData();
        }
    // The second context adds the same URLs, so the set ends with one for each of the twelve
    // entries; fewer would mean that two names had collapsed into one.
    EXPECT_EQ(urls.size(), qsizetype(entries.size()));
    for (const ListingContext* context : {&byPath, &opened}) {
        EXPECT_EQ(ListedItem::fromEntry("tagged", *context).tags(), QStringList{"Red"});
        // The tag belongs to the file the link points to, so the link itself shows none.
        EXPECT_TRUE(ListedItem::fromEntry("to tagged", *context).tags().isEmpty());
        EXPECT_TRUE(ListedItem::fromEntry("plain.txt", *context).hasCustomIcon());
        EXPECT_TRUE(ListedItem::fromEntry("up", *context).linksToFolder());
        EXPECT_TRUE(ListedItem::fromEntry("broken", *context).isDanglingLink());
        EXPECT_TRUE(ListedItem::fromEntry("inner", *context).isDirectory());
        // An entry that vanishes after its name was read gives an error and not an empty record.
        EXPECT_THROW(ListedItem::fromEntry("gone", *context), platform::SystemError);
    }

    // Trash facts set on a copy leave the original alone, and taken back
    // give the same value again.
    const ListedItem plain = ListedItem::fromEntry("plain.txt", opened);
    ListedItem trashed = plain;
    trashed.setOriginalLocation(QUrl::fromLocalFile("/home/u/plain.txt"));
    trashed.setDeleted(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(trashed.originalLocation(), QUrl::fromLocalFile("/home/u/plain.txt"));
    EXPECT_FALSE(plain.originalLocation());
    trashed.setOriginalLocation(std::nullopt);
    trashed.setDeleted(std::nullopt);
    EXPECT_EQ(trashed, plain);
    // The two names that aren't valid UTF-8 are removed by their bytes before the fixture ends.
    for (const char* odd : {"/a\xff", "/a\xed\xaf\xbf"})
        ::unlink((folder + odd).constData());
}


TEST_F(ListedItemTest, TheNamesSortKeyAndFactsStayWithTheRecordThroughEveryChange)
{
    // The key sits in the record's own block and the folder shares its part
    // with the rare facts: names that are no UTF-8, long, of other cases or
    // beyond 16 bits, and records changed every way a record may change.
    const QByteArray names[] = {"Alpha.txt", "alpha.txt", "ALPHA.TXT", "file9", "file10", "caf\xc3\xa9.pdf",
        "cafe\xcc\x81.pdf", "a\xff\xfe.jpg", "\xf0\x9f\x93\x81 folder", QByteArray(255, 'x'),
        QByteArray(83, '\0').replace(QByteArray(1, '\0'), "\xe6\x96\x87") + ".txt", "tagged"};
    makeFolder(temp.file("box"));
    const QByteArray folder = platform::Paths::encode(temp.file("box"));
    // The two longest names are near the usual limit of 255 bytes: one has exactly 255, the other
    // 83 characters of three bytes plus ".txt", which makes 253.
    for (const QByteArray& name : names) {
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name.toHex().constData();
        ::close(fd);
    }
    setAttribute(temp.file("box/tagged"), platform::TagAttribute::xdgTagsAttribute, "Red");
    const ListingContext context(temp.file("box"));
    // Filled in the order of the names, since the comparison at the end pairs both by index.
    std::vector<QByteArray> keys;
    for (const QByteArray& name : names) {
        const QString decoded = platform::Paths::decode(name);
        const ListedItem listed = ListedItem::fromEntry(decoded, context);
        // Computed directly from the name, this is the reference the stored key must match byte
        // for byte.
        const QByteArray key = platform::TextMatching::localizedStandardSortKey(decoded);
        ASSERT_EQ(listed.nameSortKey(), key) << name.toHex().constData();
        keys.push_back(key);

        ListedItem sized = listed;
        sized.setSize(4096);
        sized.setDirectorySizeCalculated(true);
        // Copied from the sized record and not from the first one, so three records that started
        // as one now differ in different facts.
        ListedItem trashed = sized;
        trashed.setOriginalLocation(QUrl::fromLocalFile("/home/u/" + decoded));
        trashed.setDeleted(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
        for (const ListedItem* changed : {&sized, &trashed}) {
            EXPECT_EQ(changed->nameSortKey(), key) << name.toHex().constData();
            EXPECT_EQ(changed->name(), decoded);
            EXPECT_EQ(changed->url(), listed.url());
            EXPECT_EQ(changed->kind(), listed.kind());
            EXPECT_EQ(changed->tags(), listed.tags());
            EXPECT_EQ(changed->modified(), listed.modified());
        }
        EXPECT_EQ(trashed.originalLocation(), QUrl::fromLocalFile("/home/u/" + decoded));
        EXPECT_EQ(sized.size(), 4096);
        // The first record must show nothing of what was set on its copies.
        EXPECT_EQ(listed.size(), 0);
        EXPECT_FALSE(listed.directorySizeCalculated());
        EXPECT_FALSE(sized.originalLocation());
        EXPECT_EQ(listed.nameSortKey(), key);
    }
    EXPECT_EQ(ListedItem::fromEntry("tagged", context).tags(), QStringList{"Red"});
    // The stored keys order the names as the collator does, case and
    // accents included (the two spellings of "café" are one to it).
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    // Each pair is checked once, 66 for twelve names. Sorting by plain byte comparison of the keys
    // is valid only if it agrees with the collator for all of them.
    for (size_t a = 0; a < std::size(names); ++a)
        for (size_t b = a + 1; b < std::size(names); ++b) {
            const QString first = platform::Paths::decode(names[a]);
            const QString second = platform::Paths::decode(names[b]);
            EXPECT_EQ(sign(keys[a].compare(keys[b])),
                sign(platform::TextMatching::localizedStandardCompare(first, second)))
                << names[a].toHex().constData() << " " << names[b].toHex().constData();
        }
    // Names that differ in case alone still need different keys, or their order would be left
    // open.
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[1], keys[2]);
    ::unlink((folder + "/a\xff\xfe.jpg").constData());
}
