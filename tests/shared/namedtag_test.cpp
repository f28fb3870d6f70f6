/*
 * Checks the limits NamedTag sets on names, colours and whole lists, and then its JSON form. The
 * validity cases build their tags through one helper that draws a new id each time, so a list is
 * refused for the rule under test and not for a clash of ids. Decoding and validity are separate
 * stages: fromJson throws DecodingError for missing or wrongly typed fields, while a well-typed
 * value outside the limits decodes and is refused later by isValid.
 */
#include "shared/namedtag.h"

#include <gtest/gtest.h>

using tarnwick::platform::DecodingError;
using tarnwick::platform::Json;
using tarnwick::shared::NamedTag;

namespace {

const QUuid someId = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

// The defaults are valid by themselves, colour 0 and no custom hex, so a case fails only through
// the argument it sets.
NamedTag tag(const QString& name, std::int64_t color = 0, std::optional<QString> customHex = std::nullopt)
{
    return NamedTag(QUuid::createUuid(), name, color, customHex);
}

// The count is in units, not in QChars: one family emoji takes eight UTF-16 code units, three
// surrogate pairs and two joiners, so 255 of them make 2040.
QString repeated(const QString& unit, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

} // namespace

TEST(NamedTag, NameRules)
{
    // The limit is 255 user-perceived characters, so 255 accented letters pass although each is
    // two code points, 510 in all. A tab is fine beside other text, but a name of whitespace alone
    // is refused.
    const struct {
        QString name;
        bool valid;
    } cases[] = {
        { QStringLiteral("   "), false },
        { QStringLiteral("\t\n "), false },
        { QString(QChar(0x2028)) + QChar(0x85) + QChar(0xA0), false }, // Unicode separators only
        { QStringLiteral(" Work "), true },
        { QStringLiteral("a,b"), false },
        { QStringLiteral("a\nb"), false },
        { QStringLiteral("a\rb"), false },
        { QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), false },
        { QStringLiteral("a\tb"), true },
        { repeated(QStringLiteral("x"), 255), true },
        { repeated(QStringLiteral("x"), 256), false },
        // Family emoji: one user-perceived character of many code points.
        { repeated(QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 255), true },
        { repeated(QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 256), false },
        { repeated(QString::fromUtf8("e\u0301"), 255), true },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(tag(testCase.name).isValid(), testCase.valid) << testCase.name.toStdString();

    // Validation never changes the name.
    const NamedTag spaced = tag(QStringLiteral(" Work "));
    EXPECT_TRUE(spaced.isValid());
    EXPECT_EQ(spaced.name, QStringLiteral(" Work "));
}

TEST(NamedTag, ColourRules)
{
    for (std::int64_t color : { std::int64_t(0), std::int64_t(7) })
        EXPECT_TRUE(tag(QStringLiteral("Red"), color).isValid()) << color;
    // The low 32 bits of 1 << 40 are zero, so a check that narrowed the value first would see
    // colour 0 and accept it.
    for (std::int64_t color : { std::int64_t(-1), std::int64_t(8), std::int64_t(1) << 40 })
        EXPECT_FALSE(tag(QStringLiteral("Red"), color).isValid()) << color;

    // A sign may take the place of the first digit as long as the number is not below zero:
    // "-00000" passes and "-00001" does not. QString() is a present but empty value here, so it is
    // refused, unlike the nullopt of a tag without a custom colour.
    const struct {
        QString hex;
        bool valid;
    } cases[] = {
        { QStringLiteral("FF8800"), true },
        { QStringLiteral("ff8800"), true },
        { QStringLiteral("aBc123"), true },
        { QStringLiteral("+abcde"), true },
        { QStringLiteral("-00000"), true },
        { QStringLiteral("-00001"), false },
        { QStringLiteral("-A0000"), false },
        { QStringLiteral("#12345"), false },
        { QStringLiteral("12345G"), false },
        { QStringLiteral("1234567"), false },
        { QStringLiteral("1234"), false },
        { QString(), false },
        { QStringLiteral("0x1234"), false },
        { QStringLiteral(" 12345"), false },
        { QStringLiteral("+-1234"), false },
        { QStringLiteral("orange"), false },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(tag(QStringLiteral("Red"), 6, testCase.hex).isValid(), testCase.valid) << testCase.hex.toStdString();
}

TEST(NamedTag, ListRules)
{
    EXPECT_TRUE(NamedTag::valid({}));

    // Colours i % 8 stay within 0 to 7 and the numbered names differ, so size alone decides: 1000
    // tags pass and 1001 fail.
    std::vector<NamedTag> thousand;
    for (int i = 0; i < 1000; ++i)
        thousand.push_back(tag(QStringLiteral("Tag %1").arg(i), i % 8));
    EXPECT_TRUE(NamedTag::valid(thousand));
    thousand.push_back(tag(QStringLiteral("One more")));
    EXPECT_FALSE(NamedTag::valid(thousand));

    const NamedTag first = tag(QStringLiteral("Work"));
    NamedTag sameId = tag(QStringLiteral("Home"));
    sameId.id = first.id;
    EXPECT_FALSE(NamedTag::valid({ first, sameId }));

    EXPECT_FALSE(NamedTag::valid({ first, tag(QStringLiteral("WORK")) }));
    // Full case mapping, independent of the user's locale.
    EXPECT_FALSE(
        NamedTag::valid({ tag(QString::fromUtf8("\u0130stanbul")), tag(QString::fromUtf8("i\u0307stanbul")) }));
    // Case is ignored when names are compared but spaces count, so "Work" and " Work" may stand
    // together.
    EXPECT_TRUE(NamedTag::valid({ first, tag(QStringLiteral(" Work")) }));
    EXPECT_FALSE(NamedTag::valid({ first, tag(QStringLiteral("a,b")) }));
}

TEST(NamedTag, JsonForm)
{
    const NamedTag full(someId, QStringLiteral("Work"), 4, QStringLiteral("0A6EE0"));
    const Json written = full.toJson();
    // Json string values compare exactly, so the id must be written in upper case; QUuid::toString
    // alone gives lower case.
    EXPECT_EQ(written, Json::parse(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Work",
                                       "customHex":"0A6EE0","color":4})"));
    EXPECT_EQ(NamedTag::fromJson(written), full);

    // No custom colour: read without one and written back without the key;
    // unknown keys and lower-case identifiers are accepted.
    const Json plain = Json::parse(R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Home","color":2,
                                       "customHex":null,"extra":[1]})");
    const NamedTag decoded = NamedTag::fromJson(plain);
    EXPECT_EQ(decoded.id, someId);
    EXPECT_FALSE(decoded.customHex.has_value());
    EXPECT_FALSE(decoded.toJson().contains("customHex"));

    // Any value of the right type decodes, valid or not.
    const NamedTag odd = NamedTag::fromJson(Json::parse(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                                            "name":"","color":12,"customHex":"orange"})"));
    EXPECT_EQ(odd.color, 12);
    EXPECT_FALSE(odd.isValid());

    // Each text has one fault, so none can hide behind another. A fractional colour throws instead
    // of being rounded, and customHex may be null but not a number.
    const char* failing[] = {
        R"({"name":"a","color":1})",
        R"({"id":null,"name":"a","color":1})",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","color":1})",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a"})",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","color":"1"})",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","color":1.5})",
        R"({"id":"not-a-uuid","name":"a","color":1})",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":7,"color":1})",
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","color":1,"customHex":5})",
        R"([])",
    };
    for (const char* text : failing)
        EXPECT_THROW(NamedTag::fromJson(Json::parse(text)), DecodingError) << text;

    // One failing entry fails the whole list.
    const Json list = Json::array({ written, Json::parse(R"({"id":"x","name":"a","color":1})") });
    EXPECT_THROW(tarnwick::platform::decode<std::vector<NamedTag>>(list), DecodingError);
}
