/*
 * Checks the rules for sizing folder layouts, for picking a layout from a folder's content and for
 * the list of preset backgrounds. Sizes live in a map from a layout family's title to a level;
 * level reads it with clamping, and step writes the new level back and returns the layout to show.
 * A caller must therefore keep both the returned mode and the changed map for the next step.
 * AdaptiveLayout decides from item names and folder flags, so its tests need no files on disk.
 */
#include "shared/layoutsizing.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::shared;
using platform::titleOf;

namespace {

// Levels are 64-bit and taken unchecked, so a test can store values outside the valid range.
LayoutSizes sizesOf(std::initializer_list<std::pair<const char*, std::int64_t>> entries)
{
    LayoutSizes sizes;
    for (const auto& [title, level] : entries)
        sizes[QString::fromLatin1(title)] = level;
    return sizes;
}

ListedItem item(const QString& name, bool directory = false)
{
    return ListedItem::virtualItem(QUrl::fromLocalFile(QStringLiteral("/pictures/") + name), name, directory, 0,
        std::nullopt, false);
}

// The sum of both arguments is the total on which the media share is worked out.
std::vector<ListedItem> folderOf(int folders, const std::vector<QString>& files)
{
    std::vector<ListedItem> items;
    for (int i = 0; i < folders; ++i)
        items.push_back(item(QStringLiteral("Folder %1").arg(i), true));
    for (const QString& name : files)
        items.push_back(item(name));
    return items;
}

} // namespace

TEST(LayoutSizingTest, FamiliesAndCounts)
{
    for (LayoutMode grid : LayoutSizing::grids) {
        // The grid layouts are the sizes of one family: they share the entry "Icons", and each
        // stands for one of its four levels.
        EXPECT_EQ(LayoutSizing::family(grid), LayoutMode::icons);
        EXPECT_EQ(LayoutSizing::count(grid), 4);
    }
    EXPECT_EQ(LayoutSizing::family(LayoutMode::gallery), LayoutMode::gallery);
    EXPECT_EQ(LayoutSizing::count(LayoutMode::tiles), 4);
    EXPECT_EQ(LayoutSizing::count(LayoutMode::icons), 4);
    for (LayoutMode mode : {LayoutMode::details, LayoutMode::list, LayoutMode::columns, LayoutMode::adaptive,
             LayoutMode::gallery})
        EXPECT_EQ(LayoutSizing::count(mode), 5) << titleOf(mode).toStdString();
}

TEST(LayoutSizingTest, LevelsAreClampedWhenRead)
{
    // A named grid has a fixed level, so medium stays 1 although 3 is stored; the plain icons mode
    // below does read its entry. With nothing stored, details starts at 1. The upper limit follows
    // the family's count: a stored 4 becomes 3 for tiles, which has four levels.
    EXPECT_EQ(LayoutSizing::level(LayoutMode::mediumIcons, sizesOf({{"Icons", 3}})), 1);
    EXPECT_EQ(LayoutSizing::level(LayoutMode::details, {}), 1);
    EXPECT_EQ(LayoutSizing::level(LayoutMode::details, sizesOf({{"Details", 9}})), 4);
    EXPECT_EQ(LayoutSizing::level(LayoutMode::details, sizesOf({{"Details", -2}})), 0);
    EXPECT_EQ(LayoutSizing::level(LayoutMode::tiles, sizesOf({{"Tiles", 4}})), 3);
    EXPECT_EQ(LayoutSizing::level(LayoutMode::icons, sizesOf({{"Icons", 2}})), 2);
    EXPECT_EQ(LayoutSizing::level(LayoutMode::gallery, sizesOf({{"Gallery", 7}, {"Details", 0}})), 4);

    // Heights are clamped as well, so -1 and 7 still give a usable row.
    EXPECT_EQ(LayoutSizing::rowHeight(-1), 26);
    EXPECT_EQ(LayoutSizing::rowHeight(2), 42);
    EXPECT_EQ(LayoutSizing::rowHeight(7), 60);
}

TEST(LayoutSizingTest, SteppingMovesBetweenFamiliesAtTheEnds)
{
    // One step: the mode and map before it, then the mode it must return and the one entry it must
    // write. Without cycle, a step moves one level and crosses to the next family only at an end,
    // as details 4 forward becomes list 0. With cycle, it leaves the family at once. Forward
    // enters a family at its lowest level and backward at its highest, so large icons backward
    // reach tiles 3.
    struct Case {
        LayoutMode mode;
        LayoutSizes sizes;
        bool forward, cycle;
        LayoutMode shown;
        const char* storedFamily;
        std::int64_t storedLevel;
    };
    const Case cases[] = {
        {LayoutMode::details, sizesOf({{"Details", 2}}), true, false, LayoutMode::details, "Details", 3},
        {LayoutMode::details, sizesOf({{"Details", 4}}), true, false, LayoutMode::list, "List", 0},
        {LayoutMode::details, sizesOf({{"Details", 0}}), false, false, LayoutMode::columns, "Columns", 4},
        {LayoutMode::tiles, sizesOf({{"Tiles", 3}}), true, false, LayoutMode::smallIcons, "Icons", 0},
        {LayoutMode::extraLargeIcons, {}, true, false, LayoutMode::columns, "Columns", 0},
        {LayoutMode::largeIcons, {}, false, false, LayoutMode::mediumIcons, "Icons", 1},
        {LayoutMode::largeIcons, {}, false, true, LayoutMode::tiles, "Tiles", 3},
        {LayoutMode::list, sizesOf({{"List", 1}}), true, true, LayoutMode::tiles, "Tiles", 0},
        {LayoutMode::columns, sizesOf({{"Columns", 4}}), true, false, LayoutMode::details, "Details", 0},
        // A stored level out of range is clamped before stepping.
        {LayoutMode::list, sizesOf({{"List", 40}}), false, false, LayoutMode::list, "List", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(titleOf(c.mode).toStdString() + (c.forward ? " forward" : " backward") + (c.cycle ? " cycle" : ""));
        // step changes the map it is given, so each case works on a copy.
        LayoutSizes sizes = c.sizes;
        EXPECT_EQ(LayoutSizing::step(c.mode, sizes, c.forward, c.cycle), c.shown);
        EXPECT_EQ(sizes[QString::fromLatin1(c.storedFamily)], c.storedLevel);
    }
}

TEST(LayoutSizingTest, ForwardStepsVisitEveryLevelOnce)
{
    LayoutSizes sizes = sizesOf({{"Details", 0}});
    LayoutMode mode = LayoutMode::details;
    std::vector<std::pair<LayoutMode, int>> visited;
    // The ring has 5 + 5 + 4 + 4 + 5 = 23 positions. Each pass records the position before
    // stepping, so 22 passes end by recording columns 3 and leave columns 4 current. The step
    // after the loop starts from there and closes the ring at details 0.
    for (int i = 0; i < 22; ++i) {
        visited.emplace_back(mode, LayoutSizing::level(mode, sizes));
        mode = LayoutSizing::step(mode, sizes, true, false);
    }
    // details 0-4, list 0-4, tiles 0-3, four icon sizes, columns 0-4.
    ASSERT_EQ(visited.size(), 22u);
    EXPECT_EQ(visited[5], std::make_pair(LayoutMode::list, 0));
    EXPECT_EQ(visited[10], std::make_pair(LayoutMode::tiles, 0));
    EXPECT_EQ(visited[14], std::make_pair(LayoutMode::smallIcons, 0));
    EXPECT_EQ(visited[17], std::make_pair(LayoutMode::extraLargeIcons, 3));
    EXPECT_EQ(visited[21], std::make_pair(LayoutMode::columns, 3));
    EXPECT_EQ(LayoutSizing::step(LayoutMode::columns, sizes, true, false), LayoutMode::details);
    EXPECT_EQ(sizes[QStringLiteral("Details")], 0);
}

TEST(LayoutSizingTest, LayoutsWithoutAFamilyNeverStep)
{
    for (LayoutMode mode : {LayoutMode::adaptive, LayoutMode::gallery})
        for (bool cycle : {false, true}) {
            // These two layouts have levels of their own but no place in the ring, so neither the
            // mode nor the map may change.
            LayoutSizes sizes = sizesOf({{"Details", 2}});
            EXPECT_EQ(LayoutSizing::step(mode, sizes, true, cycle), mode);
            EXPECT_EQ(sizes, sizesOf({{"Details", 2}}));
        }
}

TEST(AdaptiveLayoutTest, MostlyMediaShowsIcons)
{
    const std::vector<QString> sevenPictures{"a.jpg", "b.png", "c.gif", "d.JPG", "e.heic", "f.tiff", "g.webp"};
    // Folders count towards the total: 7 pictures among 10 items are 70 % and give icons, while 6
    // of 10 don't, because the share must exceed 60 %.
    EXPECT_EQ(AdaptiveLayout::resolve(folderOf(3, sevenPictures)), LayoutMode::icons);
    const std::vector<QString> sixPictures(sevenPictures.begin(), sevenPictures.begin() + 6);
    EXPECT_EQ(AdaptiveLayout::resolve(folderOf(4, sixPictures)), LayoutMode::details) << "exactly 60 %";
    EXPECT_EQ(AdaptiveLayout::resolve({}), LayoutMode::details);

    // Sound and video count as media too, which makes 3 of 4 here.
    EXPECT_EQ(AdaptiveLayout::resolve(folderOf(0, {"song.mp3", "clip.mp4", "talk.ogg", "notes.txt"})), LayoutMode::icons);
    EXPECT_EQ(AdaptiveLayout::resolve(folderOf(0, {"notes.txt", "report.pdf", "a.jpg"})), LayoutMode::details);
    // A folder named like a picture is still a folder; a name with no
    // extension names no type.
    EXPECT_EQ(AdaptiveLayout::resolve({item("Holiday.jpg", true)}), LayoutMode::details);
    // The dot that starts ".png" marks a hidden name, not an extension.
    EXPECT_EQ(AdaptiveLayout::resolve({item("jpg"), item(".png")}), LayoutMode::details);
}

TEST(BackgroundPresetsTest, TwentyChoicesWithTheSystemBackgroundFirst)
{
    ASSERT_EQ(BackgroundPresets::values.size(), 20u);
    EXPECT_EQ(BackgroundPresets::values.front().name, "Default");
    EXPECT_TRUE(BackgroundPresets::values.front().hex.empty());
    EXPECT_EQ(BackgroundPresets::values[7].name, "Blue");
    EXPECT_EQ(BackgroundPresets::values[7].hex, "320078D7");
    EXPECT_EQ(BackgroundPresets::values.back().name, "Camouflage");
    // Starts at 1 because the first entry carries no colour. The others have eight upper-case
    // hexadecimal digits that begin with "32".
    for (size_t i = 1; i < BackgroundPresets::values.size(); ++i) {
        const auto hex = BackgroundPresets::values[i].hex;
        EXPECT_EQ(hex.size(), 8u) << BackgroundPresets::values[i].name;
        EXPECT_EQ(hex.substr(0, 2), "32") << BackgroundPresets::values[i].name;
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string_view::npos);
    }
}
