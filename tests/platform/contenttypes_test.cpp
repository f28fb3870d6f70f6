/*
 * Checks file type descriptions, the image, audio and video tests, and the list of glob patterns.
 * Expected values come from QMimeDatabase where the system's own data is read, so they follow
 * whatever is installed. The last test points the XDG data folders at small made-up lists instead,
 * to fix how single lines are parsed.
 */
#include "platform/contenttypes.h"

#include "platform/paths.h"
#include "support/testsupport.h"

#include <QMimeDatabase>
#include <QSet>

using namespace tarnwick::platform;

namespace {

TEST(ContentTypes, KindTextsComeFromTheMimeDatabase)
{
    const QString pdf = QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).comment();
    // Two empty texts would compare equal below and prove nothing.
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_EQ(ContentTypes::descriptionForFileName(QStringLiteral("Report.PDF")), pdf);
    EXPECT_TRUE(ContentTypes::descriptionForFileName(QStringLiteral("blob.zzqq-unknown")).isEmpty());
    EXPECT_TRUE(ContentTypes::descriptionForFileName(QStringLiteral("Makefile-without-type-xyz")).isEmpty());

    EXPECT_TRUE(ContentTypes::isImage(QStringLiteral("image/png")));
    EXPECT_TRUE(ContentTypes::isAudio(QStringLiteral("audio/flac")));
    EXPECT_TRUE(ContentTypes::isVideo(QStringLiteral("video/mp4")));
    EXPECT_FALSE(ContentTypes::isImage(QStringLiteral("application/pdf")));
}

TEST(ContentTypes, PatternListsHoldWhatTheDatabaseMatches)
{
    tarnwick::test::ensureCoreApplication();
    const std::optional<QStringList> read = ContentTypes::globPatterns();
    ASSERT_TRUE(read) << "the system database has a compiled cache and pattern list";
    // The list writes patterns that ignore case in lower case.
    QSet<QString> known;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes())
        for (const QString& pattern : type.globPatterns())
            known.insert(pattern.toLower());
    QSet<QString> listed;
    for (const QString& pattern : *read)
        listed.insert(pattern.toLower());
    // Differences are taken both ways and joined into one text, so a failure prints the patterns
    // that are missing or extra.
    EXPECT_EQ(QStringList((listed - known).values()).join(' ').toStdString(), "");
    EXPECT_EQ(QStringList((known - listed).values()).join(' ').toStdString(), "");
}

TEST(ContentTypes, OddPatternListLinesAndFoldersWithoutAList)
{
    tarnwick::test::ensureCoreApplication();
    tarnwick::test::TempFolder temp; // XDG_DATA_HOME inside it
    // The variable belongs to the whole process, so it is put back at the end for the tests that
    // follow.
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    const QString system = temp.file("system");
    qputenv("XDG_DATA_DIRS", tarnwick::platform::Paths::encode(system));
    const QString home = tarnwick::platform::Paths::decode(qgetenv("XDG_DATA_HOME"));
    tarnwick::test::writeFile(home + "/mime/mime.cache", "cache");
    tarnwick::test::writeFile(home + "/mime/globs2",
        "# comment\n"
        "\n"
        "50:text/x-a:*.aa\n"
        "50:text/x-b:*.BB:cs\n"
        "50:text/x-c:odd:name\n"
        "50:text/x-d:__NOGLOBS__\n"
        "no fields\n"
        "50:\xff\xfe:*.\xc3\xa9\n");
    tarnwick::test::writeFile(system + "/mime/mime.cache", "cache");
    tarnwick::test::writeFile(system + "/mime/globs2", "10:text/x-e:Makefile\n");
    // The home list comes before the system list. The cs flag is dropped but the colon in odd:name
    // stays, lines without a pattern add nothing, and a type name that is not valid UTF-8 does not
    // cost its pattern.
    EXPECT_EQ(ContentTypes::globPatterns(),
        std::optional<QStringList>({"*.aa", "*.BB", "odd:name", QString::fromUtf8("*.\xc3\xa9"), "Makefile"}));

    // A folder read from its XML descriptions has no list: only the
    // database knows its patterns then.
    QFile::remove(system + "/mime/mime.cache");
    EXPECT_EQ(ContentTypes::globPatterns(), std::nullopt);
    qputenv("XDG_DATA_DIRS", savedDirs);
}

} // namespace
