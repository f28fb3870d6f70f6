/*
 * Checks how the preferences move to and from JSON and which values count as valid. Decoding
 * starts from the defaults, replaces the fields whose keys are present and not null, and throws on
 * a wrong type or an unknown enum title. Limits and permitted texts are left to isValid, so a
 * decoded object can still be invalid and a caller has to ask. The list from keys drives the tests
 * that compare the JSON form with the fields.
 */
#include "shared/explorerpreferences.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::shared;
using platform::Json;

TEST(ExplorerPreferencesTest, EmptyObjectGivesTheValidDefaults)
{
    const auto preferences = ExplorerPreferences::fromJson(Json::object());
    EXPECT_EQ(preferences, ExplorerPreferences());
    EXPECT_TRUE(preferences.isValid());
    EXPECT_TRUE(preferences.smoothScrolling);
    EXPECT_EQ(preferences.fontFamily, "System");
    // Two facts meet in the enum defaults: the enumerator used in code, checked here, and the
    // title written to JSON, checked in the next test.
    EXPECT_EQ(preferences.defaultSort, SortField::name);
    EXPECT_EQ(preferences.defaultGroup, GroupField::none);
    EXPECT_EQ(preferences.defaultGroupDateUnit, GroupDateUnit::relative);
    EXPECT_EQ(preferences.thumbnailCacheMB, 128);
}

TEST(ExplorerPreferencesTest, EncodingWritesEveryKeyAndReadsBack)
{
    const auto keys = ExplorerPreferences::keys();
    // The count and the three positions pin the order of the list. Adding, removing or moving a
    // key means updating them; index 30 is the 31st key.
    ASSERT_EQ(keys.size(), 49u);
    EXPECT_EQ(keys.front(), "openExternalInNewWindow");
    EXPECT_EQ(keys[30], "thumbnailCacheMB");
    EXPECT_EQ(keys.back(), "doubleClickUp");

    const Json json = ExplorerPreferences().toJson();
    // Equal sizes together with the loop below rule out missing and extra keys. A key listed twice
    // would show as well, since a JSON object holds it once and would come out smaller.
    ASSERT_EQ(json.size(), keys.size());
    for (auto key : keys)
        EXPECT_TRUE(json.contains(key)) << key;
    // Enums are written by title, which can differ from the enumerator: GroupDateUnit::relative
    // becomes "Default".
    EXPECT_EQ(json["defaultSort"], "Name");
    EXPECT_EQ(json["defaultGroup"], "None");
    EXPECT_EQ(json["defaultGroupDateUnit"], "Default");
    EXPECT_TRUE(json["thumbnailCacheMB"].is_number_integer());
    // Goes through text, so dumping and parsing are part of the round trip.
    EXPECT_EQ(ExplorerPreferences::fromJson(platform::parseJson(platform::dumpJson(json))), ExplorerPreferences());
}

// Changing one key at a time must change exactly that key after a round trip,
// which shows every key is bound to its own field.
TEST(ExplorerPreferencesTest, EachKeyReachesItsOwnField)
{
    const Json defaults = ExplorerPreferences().toJson();
    for (auto key : ExplorerPreferences::keys()) {
        SCOPED_TRACE(std::string(key));
        // Starts again from the defaults for each key, so changes do not pile up and a failure
        // points to one key.
        Json changed = defaults;
        // A reference, so the assignments below edit the copy in place. The JSON type of the
        // default picks the new value: a flag is flipped, an integer becomes 777, a list gets one
        // entry. The three enum keys need a real title, because decoding throws on any other text.
        // The new value must differ from the default, or the first check below fails.
        Json& value = changed[std::string(key)];
        if (value.is_boolean())
            value = !value.get<bool>();
        else if (value.is_number_integer())
            value = 777;
        else if (value.is_array())
            value = Json::array({"/changed"});
        else if (key == "defaultSort")
            value = "Cloud status";
        else if (key == "defaultGroup")
            value = "First letter";
        else if (key == "defaultGroupDateUnit")
            value = "Day";
        else
            value = "changed";
        const auto decoded = ExplorerPreferences::fromJson(changed);
        // This check catches a key that is not read at all; the next one catches a value that ends
        // up in another field or is written back differently.
        EXPECT_NE(decoded, ExplorerPreferences());
        EXPECT_EQ(decoded.toJson(), changed);
    }
}

TEST(ExplorerPreferencesTest, NullAndMissingKeepDefaultsAndUnknownKeysAreIgnored)
{
    // A null reads like a missing key, so smoothScrolling stays true and the page list stays
    // empty, while the valid defaultSort beside them is still taken.
    const auto preferences = ExplorerPreferences::fromJson(
        Json{{"smoothScrolling", nullptr}, {"startupPages", nullptr}, {"somethingNew", 5}, {"defaultSort", "Size"}});
    EXPECT_TRUE(preferences.smoothScrolling);
    EXPECT_TRUE(preferences.startupPages.isEmpty());
    EXPECT_EQ(preferences.defaultSort, SortField::size);
}

TEST(ExplorerPreferencesTest, WrongValuesFailTheWholeDecode)
{
    // Nothing is converted: 1 is not true, 12.5 is not cut to 12, "128" is not parsed, and 1e20 is
    // a floating-point number far beyond an integer's range. One wrong element fails its whole
    // list. Enum titles need their exact case, so "name" fails where "Name" is right, and
    // "Relative" fails because that value's title is "Default".
    const std::vector<std::pair<std::string, Json>> cases = {
        {"smoothScrolling", 1},
        {"smoothScrolling", "true"},
        {"fontFamily", 3},
        {"hiddenContextActions", Json::array({"a", 1})},
        {"hiddenContextActions", "a"},
        {"thumbnailCacheMB", 12.5},
        {"thumbnailCacheMB", "128"},
        {"thumbnailCacheMB", 1e20},
        {"defaultSort", "name"},
        {"defaultGroup", "none"},
        {"defaultGroupDateUnit", "Relative"},
        {"backdrop", false},
    };
    for (const auto& [key, value] : cases) {
        // The valid confirmTrash shows that a good key does not rescue the decode: one bad value
        // means no object at all.
        Json json{{"confirmTrash", false}};
        json[key] = value;
        EXPECT_THROW(ExplorerPreferences::fromJson(json), platform::DecodingError) << key << " = " << value.dump();
    }
    EXPECT_THROW(ExplorerPreferences::fromJson(Json::array()), platform::DecodingError);
    EXPECT_THROW(ExplorerPreferences::fromJson(Json("Solid")), platform::DecodingError);
}

TEST(ExplorerPreferencesTest, DecodingChecksNoRanges)
{
    // 4096 is above the limit of 2048 and is kept as it is, neither clamped nor replaced by the
    // default. Only isValid reports it.
    const auto preferences = ExplorerPreferences::fromJson(Json{{"thumbnailCacheMB", 4096}});
    EXPECT_EQ(preferences.thumbnailCacheMB, 4096);
    ExplorerPreferences expected;
    expected.thumbnailCacheMB = 4096;
    EXPECT_EQ(preferences, expected);
    EXPECT_FALSE(preferences.isValid());
}

TEST(ExplorerPreferencesTest, Validation)
{
    using Edit = std::function<void(ExplorerPreferences&)>;
    // Gives a list of count copies of one text. Since 100 equal actions are valid, isValid counts
    // entries without asking for distinct ones.
    const auto repeated = [](int count, const QString& text) { return QStringList(qsizetype(count), text); };
    // Limits are tested at their last valid value and one beyond: 256 characters, 100 actions, 16
    // to 2048 MB, 20 pages. The font limit counts visible characters: 200 accented ones are 400
    // UTF-16 units and 600 bytes, yet pass. Fixed choices match by exact case, and each direction
    // has its own, so Top is no horizontal value and Left no vertical one. A startup page must be
    // a full path; a tilde is not expanded.
    const std::vector<std::tuple<const char*, Edit, bool>> cases = {
        {"font of 256 characters", [](auto& p) { p.fontFamily = QString(256, QLatin1Char('a')); }, true},
        {"font of 257 characters", [](auto& p) { p.fontFamily = QString(257, QLatin1Char('a')); }, false},
        // Each "é" here is a letter and a combining mark: 3 bytes of UTF-8, 2 UTF-16 units.
        {"font of 200 accented characters", [](auto& p) { p.fontFamily = QStringLiteral("e\u0301").repeated(200); }, true},
        {"font of 257 accented characters", [](auto& p) { p.fontFamily = QStringLiteral("e\u0301").repeated(257); }, false},
        {"empty font", [](auto& p) { p.fontFamily.clear(); }, true},
        {"backdrop in lower case", [](auto& p) { p.backdrop = "solid"; }, false},
        {"backdrop Under window", [](auto& p) { p.backdrop = "Under window"; }, true},
        {"100 hidden actions", [&](auto& p) { p.hiddenContextActions = repeated(100, "x"); }, true},
        {"101 hidden actions", [&](auto& p) { p.hiddenContextActions = repeated(101, "x"); }, false},
        {"size units Binary", [](auto& p) { p.sizeUnits = "Binary"; }, true},
        {"size units binary", [](auto& p) { p.sizeUnits = "binary"; }, false},
        {"date format Universal", [](auto& p) { p.dateFormat = "Universal"; }, true},
        {"date format Relative", [](auto& p) { p.dateFormat = "Relative"; }, false},
        {"fit None", [](auto& p) { p.backgroundFit = "None"; }, true},
        {"fit Tile", [](auto& p) { p.backgroundFit = "Tile"; }, false},
        {"horizontal Top", [](auto& p) { p.backgroundHorizontal = "Top"; }, false},
        {"vertical Bottom", [](auto& p) { p.backgroundVertical = "Bottom"; }, true},
        {"vertical Left", [](auto& p) { p.backgroundVertical = "Left"; }, false},
        {"cache 16", [](auto& p) { p.thumbnailCacheMB = 16; }, true},
        {"cache 2048", [](auto& p) { p.thumbnailCacheMB = 2048; }, true},
        {"cache 15", [](auto& p) { p.thumbnailCacheMB = 15; }, false},
        {"cache 2049", [](auto& p) { p.thumbnailCacheMB = 2049; }, false},
        {"cache negative", [](auto& p) { p.thumbnailCacheMB = -128; }, false},
        {"20 startup pages", [&](auto& p) { p.startupPages = repeated(20, "/srv"); }, true},
        {"21 startup pages", [&](auto& p) { p.startupPages = repeated(21, "/srv"); }, false},
        {"startup page with tilde", [](auto& p) { p.startupPages = {"/home", "~/Documents"}; }, false},
        {"empty startup page", [](auto& p) { p.startupPages = {""}; }, false},
    };
    for (const auto& [name, edit, valid] : cases) {
        // Starts from valid defaults for each case, so the one edit alone decides the result.
        ExplorerPreferences preferences;
        edit(preferences);
        EXPECT_EQ(preferences.isValid(), valid) << name;
    }
}

TEST(ExplorerPreferencesTest, SingleClickFollowsTheItemKind)
{
    // The argument is true for a folder. The first half relies on singleClickFiles being off by
    // default; the second swaps both flags, so code that read the wrong one would fail.
    ExplorerPreferences preferences;
    preferences.singleClickFolders = true;
    EXPECT_TRUE(preferences.opensOnSingleClick(true));
    EXPECT_FALSE(preferences.opensOnSingleClick(false));
    preferences.singleClickFiles = true;
    preferences.singleClickFolders = false;
    EXPECT_FALSE(preferences.opensOnSingleClick(true));
    EXPECT_TRUE(preferences.opensOnSingleClick(false));
}
