/*
 * Pins down how a stored archive path is split or refused, which file names count as archives, and
 * how a flat list of members becomes the listing of one folder. Inputs are literal strings and
 * members built in memory by member(). Listing tests compare whole members where times and
 * permissions matter, and otherwise only the stored paths, in order, through paths().
 */
#include "archive/archivemember.h"

#include <gtest/gtest.h>

using namespace tarnwick::archive;

namespace {

// The folder flag is set apart from the path, so a folder can be built with or without a trailing
// slash. The braces fill the fields by position and must follow their order in ArchiveMember.
ArchiveMember member(const QString& path, bool directory = false, qint64 secs = 0, qint64 size = 1)
{
    return ArchiveMember{path, size, directory, false, false, QDateTime::fromSecsSinceEpoch(secs, Qt::UTC), {}, false, {}};
}

QStringList paths(const std::vector<ArchiveMember>& members)
{
    QStringList result;
    for (const ArchiveMember& m : members)
        result << m.path;
    return result;
}

} // namespace

TEST(ArchivePathsTest, ValidatedPathKeepsSafePiecesAndRefusesTheRest)
{
    struct Case {
        QString path;
        QStringList pieces;
        QString failure; // empty: accepted
    };
    const QString unsafe = QStringLiteral("Archive contains an unsafe path: ");
    const QString escapes = QStringLiteral("Archive path escapes the destination: ");
    // Single dots and doubled slashes vanish, so "./docs//readme.txt" gives two pieces, while ""
    // and "./" are accepted with none. A colon is kept in "docs/a:b" but a leading "C:" counts as
    // an escape.
    const Case cases[] = {
        {"./docs//readme.txt", {"docs", "readme.txt"}, {}},
        {"", {}, {}},
        {"./", {}, {}},
        {"docs/a:b", {"docs", "a:b"}, {}},
        {"docs/../../etc", {}, escapes + "docs/../../etc"},
        {"../evil.sh", {}, escapes + "../evil.sh"},
        {"C:evil.txt", {}, escapes + "C:evil.txt"},
        {"/etc/passwd", {}, unsafe + "/etc/passwd"},
        {"a\\b", {}, unsafe + "a\\b"},
        // The path in a message is shown in the visible-name form.
        {QStringLiteral("a") + QChar(0) + "b", {}, unsafe + QStringLiteral("a\u2400b")},
        {QStringLiteral("../\u202Etxt.exe"), {}, escapes + "../[U+202E]txt.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        if (c.failure.isEmpty()) {
            EXPECT_EQ(ArchivePaths::validatedPath(c.path), c.pieces);
        } else {
            try {
                ArchivePaths::validatedPath(c.path);
                // Without this a call that returns normally would pass unnoticed. It doesn't stop
                // the test, so the remaining rows still run.
                ADD_FAILURE() << "accepted";
            } catch (const ArchiveFailure& failure) {
                EXPECT_EQ(failure.message(), c.failure);
            }
        }
    }
}

TEST(ArchivePathsTest, SupportsGoesByTheLastExtensionAloneInAnyCase)
{
    EXPECT_TRUE(ArchivePaths::supports(QUrl::fromLocalFile("/x/BACKUP.ZIP")));
    EXPECT_TRUE(ArchivePaths::supports(QUrl::fromLocalFile("/x/photos.tar.gz")));
    EXPECT_TRUE(ArchivePaths::supports(QUrl::fromLocalFile("/x/set.7z.001")));
    EXPECT_FALSE(ArchivePaths::supports(QUrl::fromLocalFile("/x/set.7z.002")));
    EXPECT_FALSE(ArchivePaths::supports(QUrl::fromLocalFile("/x/archive.zst")));
    EXPECT_FALSE(ArchivePaths::supports(QUrl::fromLocalFile("/x/zip")));
    EXPECT_TRUE(ArchivePaths::usesSevenZip("/x/a.7Z"));
    EXPECT_FALSE(ArchivePaths::usesSevenZip("/x/a.rar"));
    EXPECT_FALSE(ArchivePaths::usesSevenZip("/x/a.zip"));
    // Just the last extension is dropped, which leaves "photos.tar" rather than "photos".
    EXPECT_EQ(ArchivePaths::resultName("/x/photos.tar.gz"), "photos.tar");
    EXPECT_EQ(ArchivePaths::resultName("/x/backup.zip"), "backup");
}

TEST(ArchiveMemberTest, ChildrenMakeUpMissingFoldersAndLetRealEntriesWin)
{
    const std::vector<ArchiveMember> implied{member("a/b/c.txt", false, 1000)};
    const auto root = ArchiveMember::children({}, implied);
    ASSERT_EQ(root.size(), 1u);
    // The made-up folder has size 0 and takes its time, 1000, from the file inside it.
    EXPECT_EQ(root[0], (ArchiveMember{"a/", 0, true, false, false, QDateTime::fromSecsSinceEpoch(1000, Qt::UTC), {}, false, {}}));
    EXPECT_EQ(paths(ArchiveMember::children("a/", implied)), QStringList{"a/b/"});
    EXPECT_EQ(paths(ArchiveMember::children("a/b/", implied)), QStringList{"a/b/c.txt"});

    // A real folder listed after its contents replaces the made-up one; one
    // stored without a slash keeps its own path.
    ArchiveMember real = member("a", true, 2000, 0);
    real.posixPermissions = 0750;
    const auto replaced = ArchiveMember::children({}, {member("a/x.txt"), real});
    ASSERT_EQ(replaced.size(), 1u);
    // Comparing the whole member shows that the path "a", time 2000 and mode 0750 all come from
    // the stored entry.
    EXPECT_EQ(replaced[0], real);
}

TEST(ArchiveMemberTest, ChildrenSortFoldersFirstThenByNumberAwareNames)
{
    const std::vector<ArchiveMember> members{member("B"), member("a10"), member("a2"), member("z/", true)};
    // Plain character order would give B, a10, a2; here 2 sorts before 10 and case doesn't put B
    // first.
    EXPECT_EQ(paths(ArchiveMember::children({}, members)), (QStringList{"z/", "a2", "a10", "B"}));
}

TEST(ArchiveMemberTest, ChildrenOfATreeStoredFromItsCurrentFolderShowNoDotFolder)
{
    // What `tar -C dir -czf x.tgz .` stores.
    const std::vector<ArchiveMember> members{
        member("./", true), member("./docs/", true), member("./docs/a.txt"), member("./top.txt")};
    EXPECT_EQ(paths(ArchiveMember::children({}, members)), (QStringList{"./docs/", "./top.txt"}));
    // The folder is asked for without the leading "./", yet the members returned keep the spelling
    // they were stored with.
    EXPECT_EQ(paths(ArchiveMember::children("docs/", members)), QStringList{"./docs/a.txt"});
}
