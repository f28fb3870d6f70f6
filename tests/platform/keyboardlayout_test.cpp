// Keyboard layouts compiled from the system's keyboard data: what the same
// physical key types on the US, German and French layouts.

#include "platform/keyboardlayout.h"

#include <gtest/gtest.h>

using tarnwick::platform::KeyboardLayout;

namespace {

// X key codes: the kernel's key numbers plus 8.
constexpr quint32 keyOne = 10, keyQ = 24, keyY = 29, keyZ = 52, keyComma = 59, keyPeriod = 60, keyF5 = 71,
                  keyReturn = 36, keyShift = 50;

// Keys are looked up by position, not by the letter printed on them: code 29 types y under us but
// z under de, where y sits on code 52.
TEST(KeyboardLayoutTest, TheSameKeyTypesWhatEachLayoutPutsOnIt)
{
    struct Case {
        const char* layout;
        quint32 key;
        const char* plain;
        const char* shifted;
    };
    const Case cases[] = {
        {"us", keyOne, "1", "!"},
        {"us", keyPeriod, ".", ">"},
        {"us", keyY, "y", "y"},
        {"de", keyY, "z", "z"},
        {"de", keyZ, "y", "y"},
        {"de", keyPeriod, ".", ":"},
        {"de", keyOne, "1", "!"},
        {"fr", keyOne, "&", "1"},
        {"fr", keyQ, "a", "a"},
        {"fr", keyComma, ";", "."},
        {"fr", keyPeriod, ":", "/"},
        // Keys that type no character.
        {"fr", keyF5, "", ""},
        {"de", keyReturn, "", ""},
        {"us", keyShift, "", ""},
    };
    for (const Case& c : cases) {
        const auto layout = KeyboardLayout::named(QString::fromLatin1(c.layout));
        // An unknown name gives an empty result, so the test stops here before the layout is
        // dereferenced.
        ASSERT_TRUE(layout) << c.layout;
        EXPECT_EQ(layout->character(c.key, 0, 0), QString::fromUtf8(c.plain)) << c.layout << " " << c.key;
        // The last argument picks the shifted level. Letters expect the same lower-case text at
        // both levels, so a capital here would fail.
        EXPECT_EQ(layout->character(c.key, 0, 1), QString::fromUtf8(c.shifted)) << c.layout << " " << c.key;
    }
}

TEST(KeyboardLayoutTest, GroupsOutsideTheLayoutAndUnknownLayoutsGiveNothing)
{
    const auto two = KeyboardLayout::named(QStringLiteral("us,de"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->groupCount(), 2);
    EXPECT_EQ(two->character(keyY, 0, 0), u"y");
    EXPECT_EQ(two->character(keyY, 1, 0), u"z");
    // The name "us,de" gives groups 0 and 1, so 2 is just past the end and -1 just before the
    // start. Both must give an empty string, not wrap round or fall back to a real group.
    EXPECT_EQ(two->character(keyY, 2, 0), QString());
    EXPECT_EQ(two->character(keyY, -1, 0), QString());
    EXPECT_FALSE(KeyboardLayout::named(QStringLiteral("no-such-layout")));
}

} // namespace
