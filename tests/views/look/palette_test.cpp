/*
 * Checks how text becomes a colour and what stands in when it cannot. Palette::color gives an
 * optional, which keeps refused text apart from a valid colour that is fully transparent. The
 * accent and background calls give a colour even for unusable text, and the background also takes
 * its opacity from the backdrop.
 */
#include "views/look/palette.h"

#include <gtest/gtest.h>

using namespace tarnwick::views;

namespace {

const QColor accentBlue(10, 110, 224);

TEST(Palette, ReadsTheTwoColourFormsWithOrWithoutNumberSigns)
{
    // Outer spaces and number signs at both ends are dropped. A plus sign may fill one of the six
    // places, so "+A6EE0" has the value of 0A6EE0.
    for (const char* text : { "#0A6EE0", "0A6EE0", "##0a6ee0", "+A6EE0", "  #0A6EE0  ", "#0A6EE0#" }) {
        const auto color = Palette::color(QString::fromUtf8(text));
        ASSERT_TRUE(color) << text;
        EXPECT_EQ(color->rgba(), accentBlue.rgba()) << text;
    }
    // With eight digits the first two are the opacity: 0x80 is 128.
    const auto half = Palette::color(QStringLiteral("#800A6EE0"));
    ASSERT_TRUE(half);
    EXPECT_EQ(half->rgb(), accentBlue.rgb());
    EXPECT_EQ(half->alpha(), 128);
    // A fully transparent colour is still a colour.
    const auto clear = Palette::color(QStringLiteral("#000A6EE0"));
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->alpha(), 0);
}

TEST(Palette, RefusesEveryOtherText)
{
    // Only outer spaces are forgiven, not a tab or newline, and short or overlong forms are not
    // padded or cut.
    for (const char* text : { "", "#", "#FFF", "#0A6EE", "#0A6EE0F", "#0A6EG0", "0A 6EE0", "#0A6EE0\n", "\t0A6EE0",
             "-A6EE0", "+", "0x6EE0", "#0A6EE0FF00" })
        EXPECT_FALSE(Palette::color(QString::fromUtf8(text))) << text;
}

TEST(Palette, AccentAndBackgroundFallBackToTheirDefaults)
{
    // Compared with the same fractions because QColor stores them more finely than whole channel
    // values; accentBlue would not be equal.
    EXPECT_EQ(Palette::accent(QString()), QColor::fromRgbF(0.04f, 0.43f, 0.88f));
    EXPECT_EQ(Palette::accent(QStringLiteral("#FF0000")), QColor(255, 0, 0));

    struct Case {
        const char* hex;
        const char* backdrop;
        bool dark;
        QColor expected;
    };
    // Solid is opaque and each other backdrop here gives 0.65. Missing or unusable text falls back
    // to a light or a dark grey.
    const Case cases[] = {
        { "", "Solid", false, QColor::fromRgbF(0.953f, 0.953f, 0.953f) },
        { "nonsense", "Solid", true, QColor::fromRgbF(0.125f, 0.125f, 0.125f) },
        { "", "Sidebar", false, QColor::fromRgbF(0.953f, 0.953f, 0.953f, 0.65f) },
        { "", "HUD", true, QColor::fromRgbF(0.125f, 0.125f, 0.125f, 0.65f) },
        { "#102030", "Solid", true, QColor(16, 32, 48) },
        // The backdrop's opacity replaces the text's own.
        { "#80102030", "Under window", false, QColor::fromRgbF(16 / 255.f, 32 / 255.f, 48 / 255.f, 0.65f) },
    };
    for (const Case& c : cases) {
        const QColor color = Palette::background(QString::fromUtf8(c.hex), QString::fromUtf8(c.backdrop), c.dark);
        EXPECT_EQ(color.rgb(), c.expected.rgb()) << c.hex << " " << c.backdrop;
        // Opacity is compared separately, with a tolerance, since rgb() leaves it out.
        EXPECT_NEAR(color.alphaF(), c.expected.alphaF(), 0.01) << c.hex << " " << c.backdrop;
    }
}

} // namespace
