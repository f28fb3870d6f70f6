#include "shared/exploreraction.h"
#include "shared/toolbarconfiguration.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwick;
using namespace tarnwick::shared;
using A = ExplorerAction;

namespace {

std::vector<A> actionsOf(const std::vector<ToolbarEntry>& entries)
{
    std::vector<A> actions;
    for (const auto& entry : entries)
        actions.push_back(entry.action);
    return actions;
}

const std::vector<A> standardAlways { A::new_, A::separator, A::cut, A::copy, A::paste, A::rename, A::share, A::trash,
    A::properties, A::separator, A::sort, A::layout, A::split, A::info };

QString contextKey(ToolbarContext context)
{
    return platform::titleOf(context);
}

std::vector<ToolbarEntry> entriesOf(std::initializer_list<A> actions)
{
    std::vector<ToolbarEntry> entries;
    for (A action : actions)
        entries.emplace_back(action);
    return entries;
}

} // namespace

TEST(ToolbarTest, ActionsAndContextsKeepTheirOrderAndStoredNames)
{
    const auto actions = allExplorerActions();
    ASSERT_EQ(actions.size(), 39u);
    EXPECT_EQ(actions.front(), A::rotateLeft);
    EXPECT_EQ(actions[4], A::new_);
    EXPECT_EQ(actions.back(), A::separator);
    std::set<QString> rawValues;
    for (A action : actions) {
        EXPECT_TRUE(rawValues.insert(rawValue(action)).second);
        EXPECT_EQ(explorerAction(rawValue(action)), action);
        EXPECT_EQ(id(action), rawValue(action));
        EXPECT_EQ(platform::decode<A>(platform::encode(action)), action);
    }
    EXPECT_EQ(rawValue(A::new_), "new");
    EXPECT_EQ(title(A::attributes), "Extended attributes");
    EXPECT_EQ(symbol(A::git), "point.3.connected.trianglepath.dotted");
    EXPECT_EQ(symbol(A::rename), symbol(A::bulkRename));
    EXPECT_EQ(symbol(A::properties), symbol(A::info));
    EXPECT_EQ(explorerAction("New"), std::nullopt);

    const auto contexts = platform::allCases<ToolbarContext>();
    ASSERT_EQ(contexts.size(), 6u);
    EXPECT_EQ(contextKey(contexts.front()), "Always visible");
    EXPECT_EQ(contextKey(ToolbarContext::file), "Single file");
    EXPECT_EQ(contextKey(contexts.back()), "Cloud items");
}

TEST(ToolbarTest, StandardCommandBar)
{
    const auto standard = ToolbarConfiguration::standard();
    ASSERT_EQ(standard.contexts.size(), 2u);
    const auto always = standard.entries(ToolbarContext::always);
    EXPECT_EQ(actionsOf(always), standardAlways);
    for (size_t i = 0; i < always.size(); ++i) {
        EXPECT_TRUE(always[i].showIcon);
        EXPECT_EQ(always[i].showLabel, i == 0);
    }
    EXPECT_EQ(actionsOf(standard.entries(ToolbarContext::cloud)), (std::vector { A::cloud, A::download }));
    EXPECT_TRUE(standard.entries(ToolbarContext::browsing).empty());

    // Every read builds fresh identifiers.
    const auto again = ToolbarConfiguration::standard();
    EXPECT_NE(again, standard);
    const auto againAlways = again.entries(ToolbarContext::always);
    for (size_t i = 0; i < always.size(); ++i) {
        EXPECT_NE(againAlways[i].id, always[i].id);
        EXPECT_EQ(againAlways[i].action, always[i].action);
        EXPECT_EQ(againAlways[i].showLabel, always[i].showLabel);
    }
}

TEST(ToolbarTest, ResolvedCombinesContextsAndDropsRepeatedActions)
{
    auto configuration = ToolbarConfiguration::standard();
    EXPECT_EQ(actionsOf(configuration.resolved(ToolbarContext::file, false)), standardAlways);
    auto withCloud = standardAlways;
    withCloud.push_back(A::cloud);
    withCloud.push_back(A::download);
    EXPECT_EQ(actionsOf(configuration.resolved(ToolbarContext::file, true)), withCloud);

    configuration.contexts[contextKey(ToolbarContext::file)]
        = entriesOf({ A::copy, A::separator, A::hashes, A::copy, A::separator, A::hashes });
    auto expected = standardAlways;
    expected.insert(expected.end(), { A::separator, A::hashes, A::separator });
    const auto shown = configuration.resolved(ToolbarContext::file, false);
    EXPECT_EQ(actionsOf(shown), expected);
    EXPECT_EQ(shown[15].id, configuration.contexts[contextKey(ToolbarContext::file)][2].id);
    // Other contexts are unaffected.
    EXPECT_EQ(actionsOf(configuration.resolved(ToolbarContext::folder, false)), standardAlways);
}

TEST(ToolbarTest, ValidationRefusesUnknownContextsAndLongLists)
{
    auto sized = [](const QString& key, int count) {
        std::vector<ToolbarEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.emplace_back(A::copy);
        return ToolbarConfiguration({ { key, entries } });
    };
    EXPECT_NO_THROW(sized("No selection", 60).validated());
    EXPECT_THROW(sized("No selection", 61).validated(), platform::DecodingError);
    EXPECT_THROW(sized("single file", 1).validated(), platform::DecodingError);
    EXPECT_THROW(sized("Toolbar", 0).validated(), platform::DecodingError);
    EXPECT_NO_THROW(ToolbarConfiguration().validated());
    EXPECT_NO_THROW(ToolbarConfiguration::standard().validated());
}

TEST(ToolbarTest, ValidationRenumbersRepeatedIdsAndShowsAnIcon)
{
    const QUuid shared = QUuid::createUuid();
    const ToolbarConfiguration input({
        { "Single folder",
            { ToolbarEntry(shared, A::copy, true, false), ToolbarEntry(shared, A::paste, false, true),
                ToolbarEntry(shared, A::tags, false, false) } },
        { "Multiple items", { ToolbarEntry(shared, A::trash, false, false) } },
    });
    const ToolbarConfiguration before = input;
    const auto result = input.validated();
    EXPECT_EQ(input, before);

    const auto& folder = result.contexts.at("Single folder");
    ASSERT_EQ(folder.size(), 3u);
    EXPECT_EQ(folder[0], input.contexts.at("Single folder")[0]);
    EXPECT_NE(folder[1].id, shared);
    EXPECT_NE(folder[2].id, shared);
    EXPECT_NE(folder[1].id, folder[2].id);
    EXPECT_EQ(actionsOf(folder), (std::vector { A::copy, A::paste, A::tags }));
    EXPECT_FALSE(folder[1].showIcon);
    EXPECT_TRUE(folder[1].showLabel);
    EXPECT_TRUE(folder[2].showIcon);
    EXPECT_FALSE(folder[2].showLabel);

    // The same id in another context is kept.
    const auto& multiple = result.contexts.at("Multiple items");
    EXPECT_EQ(multiple[0].id, shared);
    EXPECT_TRUE(multiple[0].showIcon);
}

TEST(ToolbarTest, JsonRoundTripAndStrictDecoding)
{
    const auto standard = ToolbarConfiguration::standard();
    EXPECT_EQ(ToolbarConfiguration::fromJson(standard.toJson()), standard);

    const platform::Json entry
        = ToolbarEntry(QUuid("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}"), A::new_, true, true).toJson();
    EXPECT_EQ(entry.dump(),
        R"({"action":"new","id":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789","showIcon":true,"showLabel":true})");

    const auto decoded = platform::decodeBytes<ToolbarConfiguration>(
        R"({"contexts": {"Odd": [{"id": "0a1b2c3d-4e5f-6789-abcd-ef0123456789", "action": "cloud",)"
        R"( "showIcon": false, "showLabel": false, "extra": 1}]}, "version": 2})");
    const auto& odd = decoded.contexts.at("Odd");
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0], ToolbarEntry(QUuid("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}"), A::cloud, false, false));

    const char* malformed[] = {
        R"({})",
        R"({"contexts": []})",
        R"({"contexts": {"Single file": [{"id": "0a1b2c3d-4e5f-6789-abcd-ef0123456789", "action": "Copy",)"
        R"( "showIcon": true, "showLabel": false}]}})",
        R"({"contexts": {"Single file": [{"id": "0a1b2c3d-4e5f-6789-abcd-ef0123456789", "action": "copy",)"
        R"( "showIcon": true}]}})",
        R"({"contexts": {"Single file": [{"id": "not-a-uuid", "action": "copy", "showIcon": true,)"
        R"( "showLabel": false}]}})",
        R"({"contexts": {"Single file": [{"action": "copy", "showIcon": true, "showLabel": false}]}})",
        R"({"contexts": {"Single file": [{"id": "0a1b2c3d-4e5f-6789-abcd-ef0123456789", "action": "copy",)"
        R"( "showIcon": 1, "showLabel": false}]}})",
    };
    for (const char* document : malformed)
        EXPECT_THROW(platform::decodeBytes<ToolbarConfiguration>(document), platform::DecodingError) << document;
}
