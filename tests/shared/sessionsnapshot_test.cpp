/*
 * Pins the JSON in which open tabs and their panes are stored between runs. A pane is built in
 * memory, written with toJson() and read with fromJson(); a tab wraps a primary pane, an optional
 * secondary one and an optional split flag, and a session is an array of tabs. Absent optionals
 * must stay absent through a round trip, while a malformed value anywhere raises DecodingError for
 * the whole input.
 */
#include "shared/sessionsnapshot.h"

#include <gtest/gtest.h>

using namespace tarnwick::shared;
using tarnwick::platform::DecodingError;
using tarnwick::platform::Json;

namespace {

// Fills every optional of a pane, so a round trip of the result touches each key that PaneSnapshot
// writes in these tests.
PaneSnapshot fullPane()
{
    return PaneSnapshot(QUrl::fromLocalFile(QStringLiteral("/home/ana/Documents")), LayoutMode::columns,
        SortField::size, false,
        FolderLibrary(QStringLiteral("Work"), { QUrl::fromLocalFile(QStringLiteral("/srv/work")) }),
        GroupField::modified, false, GroupDateUnit::year,
        VirtualLocation::archive(QUrl::fromLocalFile(QStringLiteral("/home/ana/a.zip")), QStringLiteral("docs/")));
}

// The smallest pane that decodes: layout, sort and ascending are required. Dropping one of them,
// as the failing cases do with ascending, raises DecodingError.
const char* const minimalPane = R"({"layout":"Details","sort":"Name","ascending":true})";

// Takes the whole session as bytes, so syntax, array, tab and pane decoding all run in one call.
std::vector<TabSnapshot> decodeSession(const QByteArray& bytes)
{
    return tarnwick::platform::decodeBytes<std::vector<TabSnapshot>>(bytes);
}

} // namespace

TEST(PaneSnapshot, WrittenKeys)
{
    const Json full = fullPane().toJson();
    // The case name is the key, and its unnamed values are stored under their positions, _0 for
    // the archive URL and _1 for the path inside it.
    EXPECT_EQ(full["virtualLocation"], Json::parse(R"({"archive":{"_0":"file:///home/ana/a.zip","_1":"docs/"}})"));
    EXPECT_EQ(full["location"], "file:///home/ana/Documents");
    // Enumerations are stored by title, not by case name: GroupField::modified becomes "Date
    // modified". Changing a title therefore changes the stored format.
    EXPECT_EQ(full["layout"], "Columns");
    EXPECT_EQ(full["sort"], "Size");
    EXPECT_EQ(full["ascending"], false);
    EXPECT_EQ(full["library"]["name"], "Work");
    EXPECT_EQ(full["group"], "Date modified");
    EXPECT_EQ(full["groupAscending"], false);
    EXPECT_EQ(full["groupDateUnit"], "Year");

    // The initialiser always sets grouping; absent optionals are left out,
    // never written as null.
    const PaneSnapshot bare(std::nullopt, LayoutMode::icons, SortField::name, true, std::nullopt, GroupField::none,
        true, GroupDateUnit::relative);
    // GroupField::none is a real value and is written as "None", which differs from a pane whose
    // group is absent.
    EXPECT_EQ(bare.toJson(), Json::parse(R"({"layout":"Icons","sort":"Name","ascending":true,"group":"None",
                                             "groupAscending":true,"groupDateUnit":"Default"})"));

    const PaneSnapshot decoded = PaneSnapshot::fromJson(full);
    EXPECT_EQ(decoded.virtualLocation(), fullPane().virtualLocation());
    // fullPane() names no id for its library, so the expected id is taken from the written JSON.
    EXPECT_EQ(decoded.library()->id(), QUuid::fromString(QString::fromStdString(full["library"]["id"])));
    EXPECT_EQ(decoded.toJson(), full);
}

TEST(PaneSnapshot, OlderAndBrokenForms)
{
    const PaneSnapshot minimal = PaneSnapshot::fromJson(Json::parse(minimalPane));
    EXPECT_FALSE(minimal.virtualLocation() || minimal.location() || minimal.library() || minimal.group()
        || minimal.groupAscending() || minimal.groupDateUnit());
    // Writing an old pane back adds no grouping keys, so "not stored" is not turned into a
    // default.
    EXPECT_EQ(minimal.toJson(), Json::parse(minimalPane));
    // For optional keys null reads as absent. The unknown key "future" is ignored and is gone
    // after rewriting.
    EXPECT_EQ(PaneSnapshot::fromJson(Json::parse(R"({"layout":"Details","sort":"Name","ascending":true,
                                                     "location":null,"library":null,"group":null,"future":{}})"))
                  .toJson(),
        Json::parse(minimalPane));

    // An optional key may be missing or null, but a present value has to decode: a bad location or
    // a text as groupAscending fails the pane and does not fall back to nullopt. Required keys
    // accept neither absence nor null, and titles must match in full.
    const char* failing[] = {
        R"({"layout":"Details","sort":"Name"})",
        R"({"layout":"Details","sort":"Name","ascending":null})",
        R"({"layout":"Detail","sort":"Name","ascending":true})",
        R"({"layout":"Details","sort":"Name","ascending":true,"location":"::"})",
        R"({"layout":"Details","sort":"Name","ascending":true,"virtualLocation":{}})",
        R"({"layout":"Details","sort":"Name","ascending":true,"library":{"name":"x","folders":[]}})",
        R"({"layout":"Details","sort":"Name","ascending":true,"groupAscending":"yes"})",
    };
    for (const char* text : failing)
        EXPECT_THROW(PaneSnapshot::fromJson(Json::parse(text)), DecodingError) << text;
}

TEST(TabSnapshot, SessionArray)
{
    const TabSnapshot split(fullPane(), fullPane(), true);
    const TabSnapshot single(fullPane(), std::nullopt, false);
    const Json singleJson = single.toJson();
    // The missing pane leaves out its key, while a split flag set to false is still written, since
    // false and absent are distinct.
    EXPECT_FALSE(singleJson.contains("secondary"));
    EXPECT_EQ(singleJson["verticalSplit"], false);

    const QByteArray stored = tarnwick::platform::encodeBytes(std::vector<TabSnapshot> { split, single });
    const auto restored = decodeSession(stored);
    // Stops the test here on a wrong size, because the lines below index both elements.
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_TRUE(restored[0].secondary().has_value());
    EXPECT_EQ(restored[0].verticalSplit(), true);
    EXPECT_EQ(restored[1].toJson(), singleJson);

    // A tab of an earlier run without the split flag reads it as false.
    const TabSnapshot old = TabSnapshot::fromJson(Json { { "primary", Json::parse(minimalPane) } });
    // verticalSplit() keeps the difference between absent and false; appliedVerticalSplit()
    // resolves absent to false for use. Writing the tab again leaves the key out.
    EXPECT_FALSE(old.verticalSplit().has_value());
    EXPECT_FALSE(old.appliedVerticalSplit());
    EXPECT_FALSE(old.secondary().has_value());
    EXPECT_FALSE(old.toJson().contains("verticalSplit"));

    // One bad pane fails its tab and the whole stored session.
    const QByteArray badSecondary = R"([{"primary":{"layout":"Details","sort":"Name","ascending":true}},
        {"primary":{"layout":"Details","sort":"Name","ascending":true},
         "secondary":{"layout":"Details","sort":"Name"}}])";
    // The first tab is valid and the second has a good primary pane, yet nothing is returned: the
    // error from the nested secondary pane passes through the array decoder.
    EXPECT_THROW(decodeSession(badSecondary), DecodingError);
    const QByteArray badLayout = R"([{"primary":{"layout":"Huge","sort":"Name","ascending":true}}])";
    EXPECT_THROW(decodeSession(badLayout), DecodingError);
    // A secondary pane cannot stand in for the primary one, which is required.
    EXPECT_THROW(
        decodeSession(R"([{"secondary":{"layout":"Details","sort":"Name","ascending":true}}])"), DecodingError);
    EXPECT_THROW(decodeSession(R"([{"primary":{"layout":"Details","sort":"Name","ascending":true},
                                    "verticalSplit":"no"}])"),
        DecodingError);
}
