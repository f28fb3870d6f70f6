// Names that are not UTF-8 act on exactly themselves. Two names that show
// alike sit side by side: "a\xff" (not UTF-8) and "a\xef\xbf\xbd" (the UTF-8
// of U+FFFD, which is how the first would look if decoded with replacement).
// Whatever is done to the first must never reach the second, from the listing
// through URLs, stored undo steps and every operation. The folder's own name
// is not UTF-8 either. The same holds for U+10FFFF beside the bytes of the
// lone high surrogate that a careless URL makes of it.

#include "storagetesting.h"

#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "platform/treewalk.h"
#include "storage/directoryservice.h"
#include "storage/findertags.h"
#include "storage/metadataservice.h"
#include "storage/propertiesservice.h"

#include <QCryptographicHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

using namespace tarnwick;
using namespace tarnwick::storage;
using namespace tarnwick::test;
using platform::Paths::decode;
using platform::Paths::encode;

namespace {

// The name acted on, its neighbour, and how each shows.
struct NamePair {
    const char* odd;
    const char* twin;
    const char16_t* oddShown;
    const char16_t* twinShown;
};

void PrintTo(const NamePair& pair, std::ostream* out)
{
    *out << QByteArray(pair.odd).toPercentEncoding().constData();
}

const NamePair namePairs[] = {
    {"a\xff", "a\xef\xbf\xbd", u"a\uFFFD", u"a\uFFFD"},
    {"a\xf4\x8f\xbf\xbf", "a\xed\xaf\xbf", u"a\U0010FFFF", u"a\uFFFD\uFFFD\uFFFD"},
};

const QByteArray oddContent = QByteArrayLiteral("odd");
const QByteArray twinContent = QByteArrayLiteral("%PDF-1.4\n%twin\n");

std::set<QByteArray> namesIn(const QByteArray& folder)
{
    std::set<QByteArray> names;
    DIR* stream = ::opendir(folder.constData());
    if (!stream)
        return names;
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.insert(name);
    }
    ::closedir(stream);
    return names;
}

// The content of a file named by bytes; "<missing>" when it cannot be read.
QByteArray contentOf(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArrayLiteral("<missing>");
    QByteArray content;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, n);
    ::close(fd);
    return content;
}

void writeBytes(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toPercentEncoding().toStdString();
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

// Steps as the undo journal keeps them: JSON text, read back.
std::vector<UndoStep> throughStoredForm(const std::vector<UndoStep>& steps)
{
    std::vector<UndoStep> read;
    for (const auto& step : steps)
        read.push_back(UndoStep::fromJson(platform::Json::parse(step.toJson().dump())));
    return read;
}

class ByteNamesTest : public TempFolderTest, public ::testing::WithParamInterface<NamePair> {
protected:
    const QByteArray odd = GetParam().odd;
    const QByteArray twin = GetParam().twin;
    StorageService service;
    QByteArray source; // "<temp>/s\xfe"
    QByteArray destination; // "<temp>/d\xfd"

    void SetUp() override
    {
        source = encode(temp.path()) + "/s\xfe";
        destination = encode(temp.path()) + "/d\xfd";
        ASSERT_EQ(::mkdir(source.constData(), 0755), 0);
        ASSERT_EQ(::mkdir(destination.constData(), 0755), 0);
        writeBytes(source + '/' + odd, oddContent);
        writeBytes(source + '/' + twin, twinContent);
    }

    // QTemporaryDir cannot remove names that are not UTF-8.
    void TearDown() override
    {
        for (const QString& folder : {decode(source), decode(destination), platform::Trash::homeTrash()})
            if (platform::tryFileStatus(folder))
                platform::TreeWalk::removeTree(folder);
    }

    static QUrl urlOf(const QByteArray& path) { return platform::Paths::fileUrl(decode(path)); }
    static QByteArray bytesOf(const QUrl& url) { return encode(platform::Paths::localPath(url)); }

    // The twin is where it was, whole, whatever happened to the odd name.
    void expectTwinUntouched() const
    {
        EXPECT_EQ(contentOf(source + '/' + twin), twinContent);
        EXPECT_EQ(namesIn(destination).count(twin), 0u);
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Names, ByteNamesTest, ::testing::ValuesIn(namePairs),
    [](const auto& info) { return info.index == 0 ? std::string("NotUtf8") : std::string("Noncharacter"); });

TEST_P(ByteNamesTest, ListingAndSearchGiveEachNameItsOwnUrlAndFacts)
{
    const QUrl folder = urlOf(source);
    struct Case {
        const char* how;
        std::function<DirectoryListing()> run;
    };
    const Case cases[] = {
        {"list", [&] { return DirectoryService::list(folder, true); }},
        {"search", [&] { return DirectoryService::search(folder, u"a"_qs, true); }},
        {"two locations",
            [&] {
                return DirectoryService::listLocations({folder, urlOf(destination)}, {}, true);
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const DirectoryListing listing = c.run();
        ASSERT_EQ(listing.items.size(), 2u);
        EXPECT_EQ(listing.skipped, 0);
        EXPECT_NE(listing.items[0].url(), listing.items[1].url());
        for (const auto& item : listing.items) {
            const QByteArray path = bytesOf(item.url());
            ASSERT_TRUE(path == source + '/' + odd || path == source + '/' + twin) << path.toPercentEncoding().data();
            EXPECT_EQ(item.size(), contentOf(path).size());
            EXPECT_EQ(encode(item.name()), path.mid(source.size() + 1));
            // Only the bytes tell them apart, not how they show.
            EXPECT_EQ(item.displayName(true, {}),
                QString::fromUtf16(path.endsWith(odd) ? GetParam().oddShown : GetParam().twinShown));
        }
    }
    const auto item = shared::ListedItem::fromUrl(urlOf(source + '/' + odd));
    EXPECT_EQ(item.size(), oddContent.size());
    EXPECT_EQ(bytesOf(item.url()), source + '/' + odd);
}

TEST_P(ByteNamesTest, EveryOperationAndItsUndoActOnTheNamedItemOnly)
{
    const QUrl item = urlOf(source + '/' + odd);
    struct Case {
        const char* operation;
        std::function<OperationReport()> run;
        // Where the odd item is afterwards, by bytes; empty: gone.
        QByteArray after;
        bool sourceKept;
    };
    // The Trash goes first, while its own folder is still empty; the undo
    // of a copy puts the copy there.
    const Case cases[] = {
        {"trash", [&] { return await(service.perform(FileOperation::trash, {item}, {}, ConflictPolicy::keepBoth)); },
            encode(platform::Trash::homeTrash()) + "/files/" + odd, false},
        {"copy",
            [&] {
                return await(
                    service.perform(FileOperation::copy, {item}, urlOf(destination), ConflictPolicy::keepBoth));
            },
            destination + '/' + odd, true},
        {"move",
            [&] {
                return await(
                    service.perform(FileOperation::move, {item}, urlOf(destination), ConflictPolicy::keepBoth));
            },
            destination + '/' + odd, false},
        {"rename", [&] { return await(service.rename(item, decode(QByteArrayLiteral("b\xfc")))); }, source + "/b\xfc",
            false},
        {"rename beside",
            [&] {
                return await(service.bulkRename({{item, decode(QByteArrayLiteral("c\xfb"))}}));
            },
            source + "/c\xfb", false},
        {"delete", [&] { return await(service.permanentlyDelete({item})); }, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const OperationReport report = c.run();
        EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
        expectTwinUntouched();
        EXPECT_EQ(contentOf(source + '/' + odd), c.sourceKept ? oddContent : QByteArrayLiteral("<missing>"));
        if (!c.after.isEmpty()) {
            EXPECT_EQ(contentOf(c.after), oddContent);
            ASSERT_EQ(report.completed.size(), 1u);
            const QByteArray completed = bytesOf(report.completed[0]);
            // A trashed item is reported where it was.
            const bool trashed = c.operation == std::string("trash");
            EXPECT_EQ(completed, trashed ? source + '/' + odd : c.after) << completed.toPercentEncoding().data();
        }
        if (c.operation == std::string("trash")) {
            const auto info = platform::Trash::infoOf(decode(c.after));
            ASSERT_TRUE(info.has_value());
            EXPECT_EQ(encode(info->originalPath), source + '/' + odd);
        }
        if (c.operation == std::string("delete"))
            continue;

        // Undo from the stored form puts everything back as it was.
        const OperationReport undone = await(service.undo(throughStoredForm(report.undo)));
        EXPECT_TRUE(undone.errors.isEmpty()) << undone.errors.join(u'\n').toStdString();
        EXPECT_EQ(contentOf(source + '/' + odd), oddContent);
        EXPECT_EQ(namesIn(source), (std::set<QByteArray>{odd, twin}));
        EXPECT_TRUE(namesIn(destination).empty());
        expectTwinUntouched();
    }
}

TEST_P(ByteNamesTest, TagsPropertiesAndHashesReadTheNamedItem)
{
    const QUrl item = urlOf(source + '/' + odd);
    const QUrl other = urlOf(source + '/' + twin);
    ASSERT_EQ(::chmod((source + '/' + odd).constData(), 0600), 0);

    MetadataService::setTags({u"Red"_qs}, {item});
    EXPECT_EQ(NativeTags::read(item).size(), 1);
    EXPECT_TRUE(NativeTags::read(other).isEmpty());

    EXPECT_EQ(MetadataService::hashes(item).sha256,
        QString::fromLatin1(QCryptographicHash::hash(oddContent, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(PropertiesService::security(item).mode, u"600"_qs);
    EXPECT_EQ(PropertiesService::security(other).mode, u"644"_qs);

    auto row = [](const std::vector<PropertyValue>& rows, const QString& name) {
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.name == name; });
        return found == rows.end() ? QString() : found->value;
    };
    const auto general = PropertiesService::general({item});
    EXPECT_EQ(
        row(general, u"File size"_qs), row(PropertiesService::general({urlOf(source + '/' + odd)}), u"File size"_qs));
    EXPECT_NE(row(general, u"File size"_qs), row(PropertiesService::general({other}), u"File size"_qs));
    // Content is read from the item itself: the twin is a PDF document.
    EXPECT_EQ(row(general, u"Content type"_qs), u"text/plain"_qs);
    const auto format = PropertiesService::applicationInfo(item).result();
    EXPECT_EQ(row(format, u"Executable format"_qs), u"ASCII text, with no line terminators"_qs);
    // Shown with a replacement mark, never as a lone surrogate.
    EXPECT_EQ(row(general, u"Name"_qs), QString::fromUtf16(GetParam().oddShown));
    EXPECT_FALSE(platform::Paths::hasEscapedBytes(row(general, u"Path"_qs)));
}
