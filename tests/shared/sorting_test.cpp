/*
 * Checks the enumerations for sorting, layout and grouping: their order, their titles, their JSON
 * form and the measures of each layout. A title serves both as the text for a case and as its
 * stored value, so the helper sends each case through titleOf(), enumFromTitle(), encode() and
 * decode() and expects it back.
 */
#include "shared/sorting.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::shared;
using platform::enumFromTitle;
using platform::titleOf;

namespace {

// Two cases with the same title would fail here, since the lookup can return just one of them. The
// ASSERT leaves only this helper, so the caller goes on with the next enumeration.
template <typename E>
void expectTitlesRoundTrip()
{
    for (E value : platform::allCases<E>()) {
        const QString title = titleOf(value);
        EXPECT_FALSE(title.isEmpty());
        EXPECT_EQ(enumFromTitle<E>(title), value) << title.toStdString();
        const platform::Json json = platform::encode(value);
        ASSERT_TRUE(json.is_string());
        EXPECT_EQ(platform::decode<E>(json), value);
    }
}

} // namespace

TEST(SortingTest, CasesKeepDeclarationOrderAndTitles)
{
    // A case added to an enumeration has to be counted here as well.
    ASSERT_EQ(platform::enumCount<SortField>(), 10u);
    ASSERT_EQ(platform::enumCount<LayoutMode>(), 11u);
    ASSERT_EQ(platform::enumCount<GroupField>(), 11u);
    ASSERT_EQ(platform::enumCount<GroupDateUnit>(), 4u);

    const auto sorts = platform::allCases<SortField>();
    EXPECT_EQ(sorts.front(), SortField::originalFolder);
    EXPECT_EQ(sorts.back(), SortField::cloud);
    const auto layouts = platform::allCases<LayoutMode>();
    EXPECT_EQ(layouts.front(), LayoutMode::adaptive);
    EXPECT_EQ(layouts.back(), LayoutMode::gallery);
    // Each numeric value must equal its position in allCases(), so reordering one without the
    // other fails.
    for (size_t i = 0; i < layouts.size(); ++i)
        EXPECT_EQ(int(layouts[i]), int(i)) << "the table follows the declaration order";

    EXPECT_EQ(titleOf(SortField::cloud), "Cloud status");
    // Titles can differ from case names and between enumerations: grouping by name reads "First
    // letter", while the sort field is titled "Name".
    EXPECT_EQ(titleOf(GroupField::name), "First letter");
    EXPECT_EQ(titleOf(GroupDateUnit::relative), "Default");
}

TEST(SortingTest, EveryTitleDecodesToItsCase)
{
    expectTitlesRoundTrip<SortField>();
    expectTitlesRoundTrip<LayoutMode>();
    expectTitlesRoundTrip<GroupField>();
    expectTitlesRoundTrip<GroupDateUnit>();
}

TEST(SortingTest, TitlesMatchExactly)
{
    EXPECT_EQ(enumFromTitle<SortField>(QStringLiteral("Date modified")), SortField::modified);
    // No case folding, no trimming and no match on the case name: "Modified" resembles
    // SortField::modified but is not its title.
    for (const char* text : {"date modified", "Modified", "Date modified ", " Date modified", ""})
        EXPECT_FALSE(enumFromTitle<SortField>(QString::fromUtf8(text)).has_value()) << text;

    EXPECT_EQ(enumFromTitle<LayoutMode>(QStringLiteral("Extra large icons")), LayoutMode::extraLargeIcons);
    EXPECT_EQ(platform::encode(LayoutMode::extraLargeIcons), platform::Json("Extra large icons"));

    // enumFromTitle() answers an unknown title with nullopt, whereas decode() throws. A number is
    // refused too, even one within the range of the cases.
    EXPECT_THROW(platform::decode<LayoutMode>(platform::Json("extra large icons")), platform::DecodingError);
    EXPECT_THROW(platform::decode<SortField>(platform::Json(3)), platform::DecodingError);
}

TEST(SortingTest, LayoutMeasures)
{
    struct Row {
        LayoutMode mode;
        int icon, width, height;
        bool horizontal;
    };
    // Outside list and tiles the height is the icon plus 64 and the width is the icon plus 55, but
    // at least 110: 104 gives 159 by 168, while 48 would give 103 and is raised to 110. The two
    // horizontal modes have measures of their own.
    const Row rows[] = {
        {LayoutMode::adaptive, 68, 123, 132, false},
        {LayoutMode::details, 68, 123, 132, false},
        {LayoutMode::icons, 68, 123, 132, false},
        {LayoutMode::smallIcons, 24, 110, 88, false},
        {LayoutMode::mediumIcons, 48, 110, 112, false},
        {LayoutMode::largeIcons, 104, 159, 168, false},
        {LayoutMode::extraLargeIcons, 160, 215, 224, false},
        {LayoutMode::list, 24, 230, 34, true},
        {LayoutMode::tiles, 48, 300, 78, true},
        {LayoutMode::columns, 68, 123, 132, false},
        {LayoutMode::gallery, 68, 123, 132, false},
    };
    // A new layout mode needs a row in the table before this passes.
    ASSERT_EQ(std::size(rows), platform::enumCount<LayoutMode>());
    for (const Row& row : rows) {
        // Adds the mode's title to failures inside the loop, as the compared numbers do not tell
        // the rows apart.
        SCOPED_TRACE(titleOf(row.mode).toStdString());
        EXPECT_EQ(iconSize(row.mode), row.icon);
        EXPECT_EQ(cellWidth(row.mode), row.width);
        EXPECT_EQ(cellHeight(row.mode), row.height);
        EXPECT_EQ(horizontal(row.mode), row.horizontal);
    }
}
