/*
 * Runs values through JSON encoding and decoding, mostly by way of a small record with its own
 * toJson and fromJson. Encoding puts each field into an object that becomes bytes; decoding parses
 * the bytes, then checks each field's type and range, and a mismatch ends in DecodingError instead
 * of a default. The enum takes part through a table of titles. Later tests cover UUIDs, dates, the
 * nesting limit and documents large enough to expose repeated passes.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick::platform;

namespace {

enum class Fruit { apple, pear };

} // namespace

// A specialization can't be declared inside the unnamed namespace, so that is closed above and
// opened again below.
template <>
struct tarnwick::platform::EnumTitles<Fruit> {
    // The count must match the rows. A larger one would compile and add a row pairing apple with
    // an empty title.
    static constexpr std::array<std::pair<Fruit, std::string_view>, 2> entries{{
        {Fruit::apple, "Apple"},
        {Fruit::pear, "Pear"},
    }};
};

namespace {

// fromJson fills the fields by position, so their order here must match the order of its list.
struct Record {
    QString name;
    std::optional<QUrl> link;
    Fruit fruit = Fruit::apple;
    std::uint64_t inode = 0;

    // The list is evaluated from left to right, so with several bad fields the first one in it
    // decides the error. A link that is absent or null gives an empty optional; one that is
    // present must be valid.
    static Record fromJson(const Json& json)
    {
        return {required<QString>(json, "name"), optional<QUrl>(json, "link"), required<Fruit>(json, "fruit"),
                required<std::uint64_t>(json, "inode")};
    }
    Json toJson() const
    {
        Json json = Json::object();
        put(json, "name", name);
        putOptional(json, "link", link);
        put(json, "fruit", fruit);
        put(json, "inode", inode);
        return json;
    }
};

TEST(Json, RecordRoundTripKeepsFullUnsignedRangeAndLeavesOutEmptyOptionals)
{
    // This inode is 2^64 - 2: too large for a signed 64-bit integer, and a double would round it
    // to 2^64. It survives only if it stays unsigned all the way.
    const Record record{QStringLiteral("a"), std::nullopt, Fruit::pear, std::numeric_limits<std::uint64_t>::max() - 1};
    const QByteArray bytes = encodeBytes(record);
    // Keys come out sorted by name, not in the order of the put calls, and the empty link leaves
    // no key behind.
    EXPECT_EQ(bytes, QByteArray(R"({"fruit":"Pear","inode":18446744073709551614,"name":"a"})"));
    const Record back = decodeBytes<Record>(bytes);
    EXPECT_EQ(back.inode, record.inode);
    EXPECT_EQ(back.fruit, Fruit::pear);
    EXPECT_FALSE(back.link.has_value());
}

TEST(Json, DecodingNeverRepairs)
{
    // The rows without a note are an empty link, which doesn't count as an absent one, a root that
    // is no object, and a text that breaks off.
    const char* bad[] = {
        R"({"fruit":"Pear","inode":1})",                              // missing required key
        R"({"name":1,"fruit":"Pear","inode":1})",                     // wrong type
        R"({"name":"a","fruit":"Plum","inode":1})",                   // unknown title
        R"({"name":"a","fruit":"Pear","inode":-1})",                  // out of range
        R"({"name":"a","fruit":"Pear","inode":1.5})",                 // not whole
        R"({"name":"a","fruit":"Pear","inode":1,"link":"http://a b"})", // unparsable URL
        R"({"name":"a","fruit":"Pear","inode":1,"link":""})",
        R"([1,2])",
        R"({"name":)",
    };
    for (const char* text : bad)
        EXPECT_THROW(decodeBytes<Record>(QByteArray(text)), DecodingError) << text;
    // Unknown keys and null optionals are fine.
    EXPECT_NO_THROW(decodeBytes<Record>(R"({"name":"a","fruit":"Pear","inode":1,"link":null,"extra":[1]})"));
    // A list fails as a whole when one element fails.
    EXPECT_THROW(decode<std::vector<Record>>(parseJson(R"([{"name":"a","fruit":"Pear","inode":1},{}])")),
                 DecodingError);
}

TEST(Json, UuidsAndDates)
{
    const QUuid uuid = decode<QUuid>(Json("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
    EXPECT_EQ(encode(uuid), Json("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    // QUuid's own parser takes braces, so the decoder has to turn them away itself.
    EXPECT_THROW(decode<QUuid>(Json("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}")), DecodingError);
    EXPECT_THROW(decode<QUuid>(Json("not-a-uuid")), DecodingError);

    // Dates are seconds since the start of 2001 in UTC, so 0 is that midnight and one day later is
    // 86400.
    const QDateTime date = decode<QDateTime>(Json(0.0));
    EXPECT_EQ(date, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_DOUBLE_EQ(encode(QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC)).get<double>(), 86400.0);

    // 100,000,000 days either side of 1970 read; beyond, the conversion to
    // milliseconds would overflow, so it is damage.
    const double limit = 8.64e12 - referenceDateOffset;
    EXPECT_EQ(decode<QDateTime>(Json(limit)).toMSecsSinceEpoch(), qint64(8.64e15));
    EXPECT_EQ(decode<QDateTime>(Json(-8.64e12 - referenceDateOffset)).toMSecsSinceEpoch(), -qint64(8.64e15));
    // Starts one second outside each end. 9.3e15 seconds would be 9.3e18 milliseconds, just more
    // than the 9.22e18 a qint64 can hold.
    for (double far : {limit + 1, -8.64e12 - referenceDateOffset - 1, 9.3e15, -9.3e15, 1e300,
             std::numeric_limits<double>::infinity()})
        EXPECT_THROW(decode<QDateTime>(Json(far)), DecodingError) << far;
    EXPECT_THROW(decodeBytes<QDateTime>("1e400"), DecodingError);
    // NaN compares false with both limits, so a test for "too small or too large" alone would let
    // it through.
    EXPECT_FALSE(dateFromReferenceSeconds(std::numeric_limits<double>::quiet_NaN()).isValid());
}

TEST(Json, RefusesNestingBeyondTheLimit)
{
    // nested(2) is "[[]]".
    const auto nested = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
    EXPECT_NO_THROW(parseJson(nested(maxJsonNesting)));
    EXPECT_THROW(parseJson(nested(maxJsonNesting + 1)), DecodingError);
    // The object is a level as well, which makes this one more than the limit.
    EXPECT_THROW(parseJson("{\"a\":" + nested(maxJsonNesting) + "}"), DecodingError);
    // Far deeper documents are refused too, without running out of stack.
    EXPECT_THROW(parseJson(nested(1'000'000)), DecodingError);
    EXPECT_EQ(parseJson(nested(5000), std::numeric_limits<int>::max()).size(), 1u);
}

TEST(Json, WideDocumentsAndLongTextsDecodeInOnePass)
{
    // 200,000 members whose values close a level each: a decoder that
    // revisits the open object whenever a member closes never finishes.
    constexpr int members = 200'000;
    QByteArray wide = "{";
    // Gives "k0":[],"k1":{},"k2":[] and so on, so both kinds of bracket close right after a key.
    for (int i = 0; i < members; ++i)
        wide += (i ? ",\"k" : "\"k") + QByteArray::number(i) + (i % 2 ? "\":{}" : "\":[]");
    wide += "}";
    EXPECT_EQ(parseJson(wide).size(), std::size_t(members));

    QByteArray list = "[";
    for (int i = 0; i < members; ++i)
        list += i ? ",{\"a\":[1]}" : "{\"a\":[1]}";
    list += "]";
    EXPECT_EQ(parseJson(list).size(), std::size_t(members));

    // Brackets and escaped quotes inside texts open no level.
    const QByteArray brackets = QByteArray(100'000, '[') + "\\\"{" + QByteArray(100'000, '{');
    // With a limit of 1 the outer array uses up the only level, so a single bracket counted inside
    // the text would be refused. The escaped quote must not end the text either. Decoded, it is
    // 100,000 + 2 + 100,000 bytes.
    const Json text = parseJson("[\"" + brackets + "\"]", 1);
    EXPECT_EQ(text.at(0).get<std::string>().size(), std::size_t(200'002));
    QByteArray escapes;
    for (int i = 0; i < 100'000; ++i)
        escapes += "\\u00e9\\n\\\"";
    // Each round decodes to four bytes: two for the é in UTF-8, one for the newline and one for
    // the quote.
    EXPECT_EQ(parseJson("\"" + escapes + "\"").get<std::string>().size(), std::size_t(400'000));

    // A document both too deep and damaged reports the damage.
    try {
        // The brace after the comma is the damage, and it comes after all 300 brackets, so the
        // parser can't report the depth as soon as the limit is passed.
        parseJson(QByteArray(300, '[') + "1,}");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("nested deeper"))) << error.localizedDescription().toStdString();
    }
}

} // namespace
