/*
 * Checks how a flat list of items is split into titled groups, and in what order the groups come
 * out. Small builders make items that need no disk file, groupBy passes them to ItemGrouping with
 * a fixed current time, and titles and names reduce the result to string lists that can be
 * compared. Across the tests, items keep their input order inside a group, while the direction
 * flag turns round the order of the groups. The last test alone reads real files, since tags and
 * cloud states come from the file system.
 */
#include "shared/itemgrouping.h"

#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "support/testsupport.h"

#include <QDir>

using namespace tarnwick;
using namespace tarnwick::shared;

namespace {

// A fixed midweek instant keeps the relative periods independent of the real clock. Wednesday also
// leaves Monday as a day of this week that is neither today nor yesterday.
const QDateTime now(QDate(2024, 3, 13), QTime(12, 0), Qt::UTC); // a Wednesday

// The default size of 1 keeps a file out of the "Empty" band, and leaving out the date puts it
// under "Unknown" when grouping by modification date.
ListedItem file(const QString& path, std::int64_t size = 1, std::optional<QDateTime> modified = std::nullopt)
{
    return ListedItem::virtualItem(QUrl::fromLocalFile(path), QUrl::fromLocalFile(path).fileName(), false, size,
        modified, false);
}

ListedItem folder(const QString& path)
{
    return ListedItem::virtualItem(QUrl::fromLocalFile(path), QUrl::fromLocalFile(path).fileName(), true, 0,
        std::nullopt, false);
}

ListedItem modifiedAt(const QString& name, QDate day, QTime time = QTime(10, 0))
{
    return file(QStringLiteral("/data/") + name, 1, QDateTime(day, time, Qt::UTC));
}

// Reads title(), the fixed English text, and not localizedTitle(), so the expected lists don't
// depend on the language.
QStringList titles(const std::vector<ItemGroup>& groups)
{
    QStringList result;
    for (const auto& group : groups)
        result.append(group.title());
    return result;
}

QStringList names(const ItemGroup& group)
{
    QStringList result;
    for (const auto& item : group.items())
        result.append(item.name());
    return result;
}

QStringList reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

// Supplies the fixed time, so a test states just the items, the field and what differs from the
// defaults.
std::vector<ItemGroup> groupBy(const std::vector<ListedItem>& items, GroupField field, bool ascending = true,
    GroupDateUnit unit = GroupDateUnit::relative)
{
    return ItemGrouping::groups(items, field, now, ascending, unit);
}

class ItemGroupingTest : public test::TempFolderTest {};

} // namespace

TEST_F(ItemGroupingTest, NoneGivesOneUntitledGroupEvenWhenEmpty)
{
    const std::vector<ListedItem> items{file("/a/b"), folder("/a/c")};
    const auto all = groupBy(items, GroupField::none);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].title(), QString());
    EXPECT_EQ(all[0].items(), items);
    const auto empty = groupBy({}, GroupField::none);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].items().empty());

    // With no items, the other fields give no groups at all, unlike the single untitled group
    // above.
    for (GroupField field : platform::allCases<GroupField>()) {
        if (field != GroupField::none) {
            EXPECT_TRUE(groupBy({}, field).empty()) << platform::titleOf(field).toStdString();
        }
    }
}

TEST_F(ItemGroupingTest, RelativePeriodsInTheirNaturalOrder)
{
    // Given in a mixed order; "Today" holds two items that must keep it.
    const std::vector<ListedItem> items{
        modifiedAt("old", QDate(2019, 5, 1)),
        modifiedAt("today-late", QDate(2024, 3, 13), QTime(23, 30)),
        modifiedAt("tomorrow", QDate(2024, 3, 14)),
        file("/data/undated"),
        modifiedAt("last-year", QDate(2023, 6, 1)),
        modifiedAt("yesterday", QDate(2024, 3, 12)),
        modifiedAt("monday", QDate(2024, 3, 11)),
        modifiedAt("last-week", QDate(2024, 3, 5)),
        modifiedAt("this-month", QDate(2024, 3, 2)),
        modifiedAt("last-month", QDate(2024, 2, 10)),
        modifiedAt("january", QDate(2024, 1, 10)),
        modifiedAt("older", QDate(2021, 12, 31)),
        modifiedAt("today-early", QDate(2024, 3, 13), QTime(0, 0)),
    };
    // Thirteen items make twelve groups, as two fall on today. Ascending here runs from the future
    // back into the past, the reverse of the month, day and year units, and "Unknown" ends the
    // list. Years before last year get a group each, so 2021-12-31 goes to "2021".
    const QStringList expected{"Future", "Today", "Yesterday", "Earlier this week", "Last week",
        "Earlier this month", "Last month", "Earlier this year", "Last year", "2021", "2019", "Unknown"};

    const auto ascending = groupBy(items, GroupField::modified);
    EXPECT_EQ(titles(ascending), expected);
    // Periods go by calendar day: 23:30 is later than the fixed noon, yet counts as "Today" and
    // not "Future". The late item stays ahead of the early one because it was given first.
    EXPECT_EQ(names(ascending[1]), QStringList({"today-late", "today-early"}));
    EXPECT_EQ(titles(groupBy(items, GroupField::modified, false)), reversed(expected));
}

TEST_F(ItemGroupingTest, DateUnitsUseFixedPatternsAndTheStandardOrder)
{
    const std::vector<ListedItem> items{
        modifiedAt("b", QDate(2024, 2, 29)), file("/data/undated"), modifiedAt("a", QDate(2023, 11, 5)),
        modifiedAt("c", QDate(2024, 2, 1))};
    // The two February dates share "2024-02". Year first and a two-digit month make the order of
    // the texts the order of the dates.
    EXPECT_EQ(titles(groupBy(items, GroupField::modified, true, GroupDateUnit::month)),
        QStringList({"2023-11", "2024-02", "Unknown"}));
    // Descending turns the whole list round, so "Unknown" comes first and isn't held at the end.
    EXPECT_EQ(titles(groupBy(items, GroupField::modified, false, GroupDateUnit::month)),
        QStringList({"Unknown", "2024-02", "2023-11"}));
    EXPECT_EQ(titles(groupBy(items, GroupField::modified, true, GroupDateUnit::year)),
        QStringList({"2023", "2024", "Unknown"}));
    const auto days = groupBy(items, GroupField::modified, true, GroupDateUnit::day);
    EXPECT_EQ(titles(days), QStringList({"2023-11-05", "2024-02-01", "2024-02-29", "Unknown"}));

    // Items without creation or deletion dates are Unknown in every unit.
    for (GroupDateUnit unit : platform::allCases<GroupDateUnit>()) {
        EXPECT_EQ(titles(groupBy(items, GroupField::created, true, unit)), QStringList({"Unknown"}));
        EXPECT_EQ(titles(groupBy(items, GroupField::deleted, true, unit)), QStringList({"Unknown"}));
    }
    ListedItem trashed = file("/data/trashed");
    // The same kind of item leaves "Unknown" as soon as it has a deletion date, here 01:00 on the
    // fixed day.
    trashed.setDeleted(QDateTime(QDate(2024, 3, 13), QTime(1, 0), Qt::UTC));
    EXPECT_EQ(titles(groupBy({trashed}, GroupField::deleted)), QStringList({"Today"}));
}

TEST_F(ItemGroupingTest, SizeBands)
{
    // Bands use binary units and include their lower limit: 1048576 is 1024 * 1024 and opens
    // "1–100 MB", while one byte less is still "Under 1 MB". Only zero is "Empty"; a negative size
    // falls into "Under 1 MB".
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Empty"},
        {1, "Under 1 MB"},
        {1048575, "Under 1 MB"},
        {1048576, "1–100 MB"},
        {104857599, "1–100 MB"},
        {104857600, "100 MB–1 GB"},
        {1073741823, "100 MB–1 GB"},
        {1073741824, "Over 1 GB"},
        {-5, "Under 1 MB"},
    };
    for (const auto& [size, band] : cases) {
        const auto groups = groupBy({file("/data/f", size)}, GroupField::size);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].title(), QString::fromUtf8(band)) << size;
    }

    // The folder has size 0 but belongs to "Folders", not "Empty". The cast matters for the first
    // file: 5 << 30 is 5368709120, too large for a 32-bit int, while 200 << 20 is 209715200 and
    // fits.
    const std::vector<ListedItem> mixed{file("/d/huge", std::int64_t(5) << 30), file("/d/empty", 0), folder("/d/sub"),
        file("/d/mid", 200 << 20), file("/d/small", 10), file("/d/some", 5 << 20)};
    const QStringList order{"Folders", "Empty", "Under 1 MB", "1–100 MB", "100 MB–1 GB", "Over 1 GB"};
    EXPECT_EQ(titles(groupBy(mixed, GroupField::size)), order);
    EXPECT_EQ(titles(groupBy(mixed, GroupField::size, false)), reversed(order));
}

TEST_F(ItemGroupingTest, KindsWithFoldersTogether)
{
    const std::vector<ListedItem> items{file("/d/b.txt"), folder("/d/Sub"), file("/d/a.txt"), file("/d/README"),
        folder("/d/Other.txt")};
    const auto groups = groupBy(items, GroupField::kind);
    ASSERT_EQ(groups.size(), 3u);
    // Groups are found by title because their positions depend on how the description of a text
    // file compares with the others.
    const auto folders = std::find_if(groups.begin(), groups.end(), [](const auto& g) { return g.title() == "Folders"; });
    ASSERT_NE(folders, groups.end());
    EXPECT_EQ(names(*folders), QStringList({"Sub", "Other.txt"}));
    EXPECT_EQ(folders->localizedTitle(GroupField::kind), NativeLocalization::text("Folders"));
    const auto files = std::find_if(groups.begin(), groups.end(), [](const auto& g) { return g.title() == "File"; });
    ASSERT_NE(files, groups.end());
    EXPECT_EQ(names(*files), QStringList({"README"}));
    for (const auto& group : groups) {
        if (group.title() != "Folders") {
            EXPECT_EQ(group.localizedTitle(GroupField::kind), group.title());
        }
    }
    // A strict comparison of neighbours proves both that the titles are sorted and that none
    // occurs twice.
    for (size_t i = 1; i < groups.size(); ++i)
        EXPECT_LT(platform::TextMatching::localizedStandardCompare(groups[i - 1].title(), groups[i].title()), 0);
}

TEST_F(ItemGroupingTest, FirstLettersAreUpperCased)
{
    const std::vector<ListedItem> items{file("/d/apple"), file("/d/Avocado"), file("/d/\u00DFeta"),
        file("/d/e\u0301clair"), file("/d/10 files"), file("/d/banana")};
    const auto groups = groupBy(items, GroupField::name);
    // A letter here is what a reader sees as one: "e" with its combining accent stays whole.
    // Upper-casing may lengthen it, as the sharp s becomes "SS", and "10 files" goes under its
    // first digit alone.
    EXPECT_EQ(titles(groups), QStringList({"1", "A", "B", "E\u0301", "SS"}));
    EXPECT_EQ(names(groups[1]), QStringList({"apple", "Avocado"}));
    EXPECT_EQ(groups[4].localizedTitle(GroupField::name), "SS");
}

TEST_F(ItemGroupingTest, ParentAndOriginalFolders)
{
    ListedItem restored = file("/trash/files/a.txt");
    restored.setOriginalLocation(QUrl::fromLocalFile("/home/me/Documents/a.txt"));
    const std::vector<ListedItem> items{file("/b/x/one"), file("/a/two"), folder("/b/x/three"), restored,
        file("/top")};
    // Grouping by path uses the parent, so the folder "/b/x/three" sits beside "/b/x/one" and
    // "/top" goes under "/". The original folder is known just for the restored file; the other
    // four share "Unknown".
    EXPECT_EQ(titles(groupBy(items, GroupField::path)), QStringList({"/", "/a", "/b/x", "/trash/files"}));
    EXPECT_EQ(titles(groupBy(items, GroupField::originalFolder)), QStringList({"/home/me/Documents", "Unknown"}));
}

// Tags and cloud states come from real files: the tag attribute and a
// provider folder under the (temporary) home.
TEST_F(ItemGroupingTest, TagsAndCloudStatusFromRealFiles)
{
    const QString home = QDir::homePath();
    const QString provider = home + "/Library/CloudStorage/Drive";
    test::makeFolder(provider);
    const auto tagged = [&](const QString& path, const char* tags) {
        test::writeFile(path, "x");
        // Empty text means no attribute is written at all. The check inside is EXPECT because
        // ASSERT returns without a value, which a lambda that returns an item can't do.
        if (*tags) {
            EXPECT_EQ(test::runCommand("/usr/bin/setfattr", {"-n", "user.xdg.tags", "-v", tags, path}).exitCode, 0);
        }
        return ListedItem::fromUrl(QUrl::fromLocalFile(path));
    };
    const std::vector<ListedItem> items{tagged(temp.file("one"), "Work,Blue"), tagged(temp.file("two"), "work,Blue"),
        tagged(provider + "/three", ""), tagged(temp.file("four"), "Zeta,alpha")};
    ASSERT_EQ(items[0].tags(), QStringList({"Work", "Blue"}));

    const auto byTag = groupBy(items, GroupField::tag);
    // An item appears under one of its tags only. The results fit the lowest by character code:
    // "Blue" beats both "Work" and "work" though listed second, and "Zeta" beats "alpha" because
    // capitals come before small letters.
    EXPECT_EQ(titles(byTag), QStringList({"Blue", "Untagged", "Zeta"}));
    EXPECT_EQ(names(byTag[0]), QStringList({"one", "two"}));
    EXPECT_EQ(byTag[1].localizedTitle(GroupField::tag), NativeLocalization::text("Untagged"));
    EXPECT_EQ(byTag[2].localizedTitle(GroupField::tag), "Zeta");

    const auto byCloud = groupBy(items, GroupField::cloud);
    // The three files outside the provider folder share "Local".
    EXPECT_EQ(titles(byCloud), QStringList({"Available locally", "Local"}));
    EXPECT_EQ(names(byCloud[0]), QStringList({"three"}));
    EXPECT_EQ(byCloud[0].localizedTitle(GroupField::cloud), NativeLocalization::text("Available locally"));
}
