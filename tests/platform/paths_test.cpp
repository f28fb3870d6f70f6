/*
 * Checks that a path survives the trip between raw bytes, QString text and file URL without loss.
 * Bytes become text through decode and a URL through fileUrl, while localPath and encode lead
 * back, and the tests compare both ends. File names on disk need not be valid UTF-8, so equality
 * is judged on bytes, never on how a name looks. The canonical test works on real entries in a
 * temporary folder.
 */
#include "platform/paths.h"

#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tarnwick::platform;

namespace {

TEST(Paths, FolderAndNameOfAPath)
{
    // The two name columns differ where the last component is no real entry name: for "/" and
    // "/a/.." split gives an empty name, while lastComponent still returns "/" and "..". A
    // trailing slash is ignored, so "/a/b/" gives b in /a.
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
        const char* splitName;
    } cases[] = {
        {"/a/b/c", "/a/b", "c", "c"}, {"/a/b/", "/a", "b", "b"}, {"/a", "/", "a", "a"},
        {"/", "/", "/", ""},          {"name", ".", "name", "name"}, {"/a/..", "/a", "..", ""},
        {"//", "/", "/", ""},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(Paths::parentOf(path), QString::fromUtf8(c.parent)) << c.path;
        EXPECT_EQ(Paths::lastComponent(path), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(Paths::split(QByteArray(c.path)).second, QByteArray(c.splitName)) << c.path;
    }
}

TEST(Paths, NamesRoundTripByteForByteAndNeverShareAUrl)
{
    // Well-formed and malformed UTF-8 are mixed on purpose. "a\xff" and "a\xef\xbf\xbd" both
    // display as a with a replacement character, yet must stay two different names.
    const QByteArray names[] = {
        "plain",
        "caf\xc3\xa9",
        "a\xff",
        "a\xef\xbf\xbd",
        "\xed\xb2\x80",
        "\xc0\xaf",
        "\xf4\x90\x80\x80",
        "\xe2\x82",
        "sp ace%25#?",
        "\xf0\x9f\x98\x80",
        "\xf4\x8f\xbf\xbf",
        "\xed\xaf\xbf",
        "\xef\xbf\xbf",
    };
    QSet<QString> texts;
    QSet<QUrl> urls;
    for (const QByteArray& name : names) {
        const QByteArray path = "/tmp/" + name;
        const QString text = Paths::decode(path);
        EXPECT_EQ(Paths::encode(text), path) << path.toHex().constData();
        const QUrl url = Paths::fileUrl(text);
        EXPECT_TRUE(url.isValid()) << path.toHex().constData();
        EXPECT_EQ(Paths::localPath(url), text) << path.toHex().constData();
        // The encoded form is what gets stored or handed to other programs, so parsing it again
        // must give the same text as the URL object did.
        EXPECT_EQ(Paths::localPath(QUrl::fromEncoded(url.toEncoded())), text) << path.toHex().constData();
        texts.insert(text);
        urls.insert(url);
    }
    // Equal entries collapse in a set, so a size below the number of names means two of them
    // shared a text or a URL.
    EXPECT_EQ(texts.size(), qsizetype(std::size(names)));
    EXPECT_EQ(urls.size(), qsizetype(std::size(names)));

    // A leading double slash is a path, never a host: "//etc/x" must not turn into etc's "/x".
    for (const QString& path : {QStringLiteral("//etc/x"), QStringLiteral("///a"), QStringLiteral("//")}) {
        const QUrl url = Paths::fileUrl(path);
        EXPECT_TRUE(url.isValid()) << path.toStdString();
        EXPECT_TRUE(url.host().isEmpty()) << path.toStdString();
        EXPECT_EQ(Paths::localPath(url), path) << path.toStdString();
        EXPECT_EQ(Paths::localPath(QUrl::fromEncoded(url.toEncoded())), path) << path.toStdString();
        EXPECT_EQ(Paths::localPath(QUrl(url.toString())), path) << path.toStdString();
    }

    // Valid names keep the URLs Qt itself gives, and display text marks bad bytes.
    for (const QString& path : {QStringLiteral("/tmp/café"), QStringLiteral("/tmp/a;b=c&d+e"),
             QStringLiteral("/tmp/[x]@:!$'()*,~"), QStringLiteral("/")})
        EXPECT_EQ(Paths::fileUrl(path), QUrl::fromLocalFile(path)) << path.toStdString();
    EXPECT_EQ(Paths::displayText(Paths::decode(QByteArray("a\xff"))), QStringLiteral("a\uFFFD"));
    // A replacement character that is really part of the name is not an escaped byte, so the two
    // cases stay distinguishable.
    EXPECT_FALSE(Paths::hasEscapedBytes(QStringLiteral("a\uFFFD")));
}

TEST(Paths, AnotherMachinesUrlNeverNamesALocalItem)
{
    const QUrl remote(QStringLiteral("file://server/etc/a%FF"));
    // The host stays in front as //server, so the result cannot be mistaken for /etc/a\xff on this
    // machine.
    EXPECT_EQ(Paths::localPath(remote), Paths::decode(QByteArray("//server/etc/a\xff")));
    EXPECT_EQ(Paths::localPath(QUrl(QStringLiteral("file://server/etc/x"))),
        QUrl(QStringLiteral("file://server/etc/x")).toLocalFile());
    // urlPath drops the host, so its result alone does not tell which machine the path belongs to.
    EXPECT_EQ(Paths::urlPath(remote), Paths::decode(QByteArray("/etc/a\xff")));
}

TEST(Paths, CanonicalResolvesLinksAndKeepsBytes)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The temporary folder may itself be reached through a link, so its resolved form is the base
    // for the comparison below.
    const QByteArray root = Paths::encode(Paths::canonical(temp.path()));
    const QByteArray folder = root + "/d\xfe";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_EQ(::symlink("d\xfe", (root + "/link").constData()), 0);
    // The link is followed before ".." is applied: link leads to the folder, ".." back to root,
    // and link to the folder again, with the trailing slash gone.
    EXPECT_EQ(Paths::encode(Paths::canonical(Paths::decode(root + "/link/../link/"))), folder);
    // No entry has this name, so the result is empty; the folder's \xfe byte must not be matched
    // by a replacement character.
    EXPECT_TRUE(Paths::canonical(Paths::decode(root + "/d\xef\xbf\xbd")).isEmpty());
    ::unlink((root + "/link").constData());
    ::rmdir(folder.constData());
}

} // namespace
