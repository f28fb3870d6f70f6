/*
 * Pins the stored JSON of three settings records: how a folder is shown, a colour theme and a
 * named set of folders. Each test compares a built value's written form with literal JSON, then
 * feeds altered JSON to the decoder and expects DecodingError. Decoding is strict about required
 * keys, types and exact titles, but accepts a folder presentation whose grouping keys are absent.
 * The applied* helpers are a separate step that turns such absent values into usable ones, so the
 * absence itself survives a round trip.
 */
#include "shared/folderpresentation.h"

#include <gtest/gtest.h>

using namespace tarnwick::shared;
using tarnwick::platform::DecodingError;
using tarnwick::platform::Json;

TEST(FolderPresentation, JsonForm)
{
    const FolderPresentation made(
        LayoutMode::list, SortField::modified, false, GroupField::kind, false, GroupDateUnit::month);
    EXPECT_EQ(made.toJson(), Json::parse(R"({"layout":"List","sort":"Date modified","ascending":false,
                                            "group":"Kind","groupAscending":false,"groupDateUnit":"Month"})"));

    // An older form without grouping decodes with none of it, writes none of
    // it back, and a pane applies the stated defaults.
    const auto old = FolderPresentation::fromJson(
        Json::parse(R"({"layout":"Icons","sort":"Name","ascending":true,"group":null,"other":1})"));
    EXPECT_EQ(old.layout(), LayoutMode::icons);
    EXPECT_FALSE(old.group() || old.groupAscending() || old.groupDateUnit());
    // A null group counts as absent and the unknown key is dropped, so neither returns on writing.
    EXPECT_EQ(old.toJson(), Json::parse(R"({"layout":"Icons","sort":"Name","ascending":true})"));
    EXPECT_EQ(appliedGroup(old.group()), GroupField::none);
    EXPECT_TRUE(appliedGroupAscending(old.groupAscending()));
    EXPECT_EQ(appliedGroupDateUnit(old.groupDateUnit()), GroupDateUnit::relative);

    // Each text breaks one rule: a required key absent or null, a title in the wrong case, text in
    // place of a Boolean, or an optional key with a title its enum lacks. "Month" is a date unit,
    // so it fails as a group.
    const char* failing[] = {
        R"({"layout":"Icons","sort":"Name"})",
        R"({"layout":"Icons","sort":"Name","ascending":null})",
        R"({"layout":"Icons","sort":"name","ascending":true})",
        R"({"layout":"icons","sort":"Name","ascending":true})",
        R"({"layout":"Icons","sort":"Name","ascending":"true"})",
        R"({"layout":"Icons","sort":"Name","ascending":true,"group":"Month"})",
        R"({"layout":"Icons","sort":"Name","ascending":true,"groupDateUnit":"Week"})",
    };
    for (const char* text : failing)
        EXPECT_THROW(FolderPresentation::fromJson(Json::parse(text)), DecodingError) << text;

    // The stored map of presentations fails as a whole.
    EXPECT_THROW((tarnwick::platform::decode<std::map<QString, FolderPresentation>>(
                     Json::parse(R"({"file:///a":{"layout":"Icons","sort":"Name","ascending":true},"file:///b":{}})"))),
        DecodingError);
}

TEST(ExplorerTheme, JsonForm)
{
    const ExplorerTheme theme(
        QStringLiteral("Dusk"), QStringLiteral("0A6EE0"), QString(), QStringLiteral("Dark"), true);
    const Json written = theme.toJson();
    EXPECT_EQ(written, Json::parse(R"({"name":"Dusk","accent":"0A6EE0","background":"","appearance":"Dark",
                                      "compactRows":true})"));

    // Values of the right type are taken as they are.
    const auto odd = ExplorerTheme::fromJson(Json::parse(
        R"({"name":"","accent":"not a colour","background":"x","appearance":"Sepia","compactRows":false})"));
    // "Sepia" and "not a colour" come through unchanged, so code that uses a theme can't count on
    // decoding to have checked these texts.
    EXPECT_EQ(odd.appearance, QStringLiteral("Sepia"));
    EXPECT_EQ(odd.accent, QStringLiteral("not a colour"));

    for (const char* key : { "name", "accent", "background", "appearance", "compactRows" }) {
        // Starting from a complete form makes the one removed or nulled key the only possible
        // cause of the error.
        Json missing = written;
        missing.erase(key);
        EXPECT_THROW(ExplorerTheme::fromJson(missing), DecodingError) << key;
        Json null = written;
        null[key] = nullptr;
        EXPECT_THROW(ExplorerTheme::fromJson(null), DecodingError) << key;
    }
    Json wrongType = written;
    // The number 1 isn't accepted for true.
    wrongType["compactRows"] = 1;
    EXPECT_THROW(ExplorerTheme::fromJson(wrongType), DecodingError);
}

TEST(FolderLibrary, IdentityAndJsonForm)
{
    const std::vector<QUrl> folders { QUrl::fromLocalFile(QStringLiteral("/home/ana/Music")),
        QUrl::fromLocalFile(QStringLiteral("/media/disk/Music Archive")) };
    const FolderLibrary first(QStringLiteral("Music"), folders);
    const FolderLibrary second(QStringLiteral("Music"), folders);
    // Equal names and folders still give distinct libraries, because the id isn't derived from
    // them.
    EXPECT_NE(first.id(), second.id());
    EXPECT_FALSE(first.id().isNull());

    const Json written = first.toJson();
    EXPECT_EQ(written["folders"], Json::parse(R"(["file:///home/ana/Music","file:///media/disk/Music%20Archive"])"));
    // The id is stored in upper case without braces, while the lower-case id decoded further down
    // shows that reading takes either case.
    EXPECT_EQ(written["id"], first.id().toString(QUuid::WithoutBraces).toUpper().toStdString());
    const FolderLibrary decoded = FolderLibrary::fromJson(written);
    EXPECT_EQ(decoded.id(), first.id());
    EXPECT_EQ(decoded.name, first.name);
    EXPECT_EQ(decoded.folders, folders);

    const auto empty = FolderLibrary::fromJson(
        Json::parse(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"","folders":[]})"));
    EXPECT_TRUE(empty.folders.empty());

    const char* failing[] = {
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"x"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"x","folders":null})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"x","folders":["file:///a",""]})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"x","folders":["file:///a",3]})",
        R"({"id":"Music","name":"x","folders":[]})",
        R"({"name":"x","folders":[]})",
    };
    // One bad entry, such as "" or 3 beside a valid URL, rejects the whole library rather than
    // being skipped.
    for (const char* text : failing)
        EXPECT_THROW(FolderLibrary::fromJson(Json::parse(text)), DecodingError) << text;
}
