// The in-memory thumbnail cache's limits, the texts that key it, and the
// names the shared cache on disk gives files.

#include "media/thumbnailcache.h"
#include "media/thumbnailstore.h"
#include "platform/paths.h"
#include "support/testsupport.h"

#include <QDateTime>

using namespace tarnwick;
using namespace tarnwick::media;

namespace {

// Checks the two places that keep finished thumbnails: the cache in memory, with the texts that
// key it, and the store on disk. The cache test is one running sequence, where each store or
// lookup changes which image is dropped next. The store tests go from a path to its escaped URI,
// then to the digest that names the file, and last to reads that succeed only for the matching
// URI, time and size class.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

TEST(ThumbnailCacheTest, KeepsAtMostFourHundredImagesAndTheSizeLimitDroppingTheOldestFirst)
{
    ThumbnailCache cache;
    // At 16 bytes each, 401 pictures take about 6 kB, far below 128 MiB, so only the count limit
    // can push out "0".
    for (int i = 0; i < 401; ++i)
        cache.store(picture(2, 2), QString::number(i), true, 128);
    EXPECT_EQ(cache.count(), 400);
    EXPECT_FALSE(cache.object(QStringLiteral("0")));
    ASSERT_TRUE(cache.object(QStringLiteral("1"))); // now the newest in use

    // 1 MiB holds four 256 × 256 images; "1" was used last and stays.
    cache.store(picture(256, 256), QStringLiteral("a"), true, 1);
    EXPECT_EQ(cache.totalCostLimit(), 1024 * 1024);
    EXPECT_LE(cache.totalCost(), cache.totalCostLimit());
    for (const char* key : { "b", "c" })
        cache.store(picture(256, 256), QString::fromLatin1(key), true, 1);
    EXPECT_TRUE(cache.object(QStringLiteral("a")));
    EXPECT_TRUE(cache.object(QStringLiteral("1")));
    // At 4 bytes a pixel a large image costs 262,144, so a, b, c and d alone fill 1 MiB exactly
    // and the 16 bytes of "1" put the sum over. The lookups above left b the least recently used
    // of the large ones, so b goes and a stays.
    cache.store(picture(256, 256), QStringLiteral("d"), true, 1);
    EXPECT_FALSE(cache.object(QStringLiteral("b")));
    EXPECT_TRUE(cache.object(QStringLiteral("a")));

    // Storing with caching off empties the cache and adds nothing.
    cache.store(picture(8, 8), QStringLiteral("e"), false, 1);
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalCost(), 0);
    EXPECT_EQ(ThumbnailCache::costOf(QImage()), 4);
}

TEST(ThumbnailCacheTest, KeyAndTaskIdentityNameThePathTheTimeAndTheSize)
{
    test::TempFolder temp;
    const auto item = [](const char* path, std::optional<QDateTime> modified) {
        return shared::ListedItem::virtualItem(
            platform::Paths::fileUrl(QString::fromUtf8(path)), QStringLiteral("a"), false, 0, modified, false);
    };
    // 90,500 ms is 90.5 s: the texts give seconds with their fraction, and a missing time reads as
    // 0.0.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(90500, Qt::UTC);
    struct Case {
        shared::ListedItem item;
        double size;
        bool show;
        const char* key;
        const char* identity;
    } cases[] = {
        { item("/tmp/a.png", at), 110, true, "/tmp/a.png:90.5", "/tmp/a.png-90.5-110.0-true" },
        { item("/tmp/b c.png", std::nullopt), 30.25, false, "/tmp/b c.png:0.0", "/tmp/b c.png-0.0-30.25-false" },
        { item("/tmp/d.png", QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)), 64, true, "/tmp/d.png:1700000000.0",
            "/tmp/d.png-1700000000.0-64.0-true" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thumbnailKey(c.item), QString::fromUtf8(c.key));
        // Only the identity varies with the size and the flag; the key is the same for one path
        // and time.
        EXPECT_EQ(thumbnailTaskIdentity(c.item, c.size, c.show), QString::fromUtf8(c.identity));
    }
    EXPECT_EQ(shortestDecimal(0.1), QStringLiteral("0.1"));
}

TEST(ThumbnailStoreTest, NamesFilesByTheDigestOfTheirEscapedUri)
{
    struct Case {
        QString path;
        QByteArray uri;
    } cases[] = {
        { QStringLiteral("/home/me/a b.png"), "file:///home/me/a%20b.png" },
        { QStringLiteral("/x/Ünï #1?.jpg"), "file:///x/%C3%9Cn%C3%AF%20%231%3F.jpg" },
        { platform::Paths::decode(QByteArray("/x/\xff.png")), "file:///x/%FF.png" },
        { QStringLiteral("/x/~a-b_c.d(1)[2]"), "file:///x/~a-b_c.d(1)%5B2%5D" },
    };
    // The digest is taken over these bytes, so escaping differently would give another file name.
    // Brackets are escaped, parentheses and ~ are not, and the byte 0xFF, which is not UTF-8,
    // comes through as %FF.
    for (const Case& c : cases)
        EXPECT_EQ(ThumbnailStore::uriOf(c.path), c.uri);
    // The digest every program using the shared cache computes for this URI.
    EXPECT_EQ(ThumbnailStore::fileNameOf("file:///home/jens/photos/me.png"),
        QStringLiteral("c6ee772d9e49320e97ec29a7eb5b1697.png"));
    // 320 is past the 256 of large and goes up to 512; 128 still fits normal, and 2000 gets the
    // biggest class.
    EXPECT_EQ(sizeFor(320), ThumbnailSize::xLarge);
    EXPECT_EQ(sizeFor(128), ThumbnailSize::normal);
    EXPECT_EQ(sizeFor(2000), ThumbnailSize::xxLarge);
}

TEST(ThumbnailStoreTest, AThumbnailCountsOnlyForItsOwnFileAndTime)
{
    test::TempFolder temp;
    const ThumbnailStore store(temp.file(QStringLiteral("thumbnails")));
    const QByteArray uri = "file:///photos/a.jpg";
    ASSERT_TRUE(store.write(uri, 1000, ThumbnailSize::normal, picture(400, 200)));
    const auto read = store.read(uri, 1000, ThumbnailSize::normal);
    ASSERT_TRUE(read);
    // Scaled to 128 on the longer side: 400 × 0.32 = 128 and 200 × 0.32 = 64.
    EXPECT_EQ(read->size(), QSize(128, 64));
    EXPECT_FALSE(store.read(uri, 1001, ThumbnailSize::normal));
    EXPECT_FALSE(store.read(uri, 1000, ThumbnailSize::large));

    // Another file whose thumbnail landed under this name (a digest clash
    // or a damaged cache) is not taken.
    QFile::rename(store.pathFor(uri, ThumbnailSize::normal), store.pathFor("file:///photos/b.jpg", ThumbnailSize::normal));
    // The renamed PNG still carries the URI of a.jpg inside, which does not match the one asked
    // for.
    EXPECT_FALSE(store.read("file:///photos/b.jpg", 1000, ThumbnailSize::normal));

    EXPECT_FALSE(store.failed(uri, 1000));
    ASSERT_TRUE(store.writeFailure(uri, 1000));
    EXPECT_TRUE(store.failed(uri, 1000));
    // A recorded failure holds for one modification time only.
    EXPECT_FALSE(store.failed(uri, 1002));
    // Only the finished files are left: no temporaries.
    EXPECT_EQ(test::entriesOf(temp.file(QStringLiteral("thumbnails/fail/tarnwick"))),
        QStringList { ThumbnailStore::fileNameOf(uri) });
    // A damaged file is no thumbnail.
    test::writeFile(store.pathFor(uri, ThumbnailSize::large), "\x89PNG\r\n\x1a\n garbage");
    EXPECT_FALSE(store.read(uri, 1000, ThumbnailSize::large));
}

} // namespace
