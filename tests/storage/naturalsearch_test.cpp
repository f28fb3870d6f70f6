/*
 * These tests pass JSON text and a base SearchOptions to NaturalSearchFilters::parse and check the
 * options returned or the error thrown. Two failures are kept apart: text that does not decode to
 * the expected shape gives a DecodingError, while text that is too long or breaks a rule gives a
 * StorageError of kind invalidName. The merging tests start from a filled base and show which
 * fields the JSON replaces, which it clears when it leaves them out and which fall back to the
 * base.
 */
#include "storage/naturalsearch.h"

#include "storage/storagerecords.h"

#include <QDate>

#include <gtest/gtest.h>

using namespace tarnwick;
using storage::NaturalSearchFilters;
using storage::SearchOptions;
using storage::StorageError;

namespace {

// A day in the JSON means the local day, kept as UTC. In a zone two hours ahead of UTC, 2024-01-05
// becomes 22:00 on the 4th. startOfDay also copes with days on which a clock change skips
// midnight.
QDateTime dayStart(int year, int month, int day)
{
    return QDate(year, month, day).startOfDay(Qt::LocalTime).toUTC();
}

// False means either that parse accepted the text or that it threw a StorageError of another kind.
// Exceptions that are not a StorageError pass through and fail the calling test.
bool rejectedAsInvalid(const QString& json, const SearchOptions& base = {})
{
    try {
        NaturalSearchFilters::parse(json, base);
    } catch (const StorageError& error) {
        return error.kind() == StorageError::Kind::invalidName;
    }
    return false;
}

// Builds an object with one list that repeats the same value: names, 2 and a give
// {"names":["a","a"]}. The value is not escaped, so a quote or backslash in it would break the
// JSON.
QString listOf(const QString& key, int count, const QString& value)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QStringLiteral("\"%1\"").arg(value);
    // Passing both texts in one arg call fills the places in a single pass, so a percent sign and
    // digit inside the items are not taken for a placeholder.
    return QStringLiteral("{\"%1\":[%2]}").arg(key, items.join(QLatin1Char(',')));
}

TEST(NaturalSearchFiltersTest, RejectsWhatTheRulesForbid)
{
    // Both are one character past the limits of 255 and 32 that LimitsAreInclusive accepts.
    const QString longName(256, QLatin1Char('n'));
    const QString longExtension(33, QLatin1Char('e'));
    // All of these decode properly and fail on a rule afterwards. An object whose fields are all
    // empty or null is refused too, since it would describe no filter.
    const struct {
        const char* why;
        QString json;
    } cases[] = {
        { "an empty object gives nothing", "{}" },
        { "empty lists give nothing", R"({"names":[],"extensions":[],"kinds":[]})" },
        { "nulls give nothing", R"({"names":null,"minimumBytes":null})" },
        { "33 names", listOf("names", 33, "a") },
        { "33 extensions", listOf("extensions", 33, "a") },
        { "33 kinds", listOf("kinds", 33, "music") },
        { "an empty name", R"({"names":[""]})" },
        { "a name of 256 characters", listOf("names", 1, longName) },
        { "an empty extension", R"({"extensions":[""]})" },
        { "an extension of 33 characters", listOf("extensions", 1, longExtension) },
        { "an extension with a blank", R"({"extensions":["p df"]})" },
        { "an extension with an asterisk", R"({"extensions":["*.pdf"]})" },
        { "a capitalised kind word", R"({"kinds":["Picture"]})" },
        { "an unknown kind word", R"({"kinds":["spreadsheet"]})" },
        { "a one-digit month", R"({"modifiedAfter":"2024-1-05"})" },
        { "an impossible date", R"({"createdBefore":"2023-02-30"})" },
        { "a date with a time", R"({"createdAfter":"2024-01-05T00:00"})" },
        { "a negative maximum", R"({"maximumBytes":-1})" },
        { "a negative minimum", R"({"minimumBytes":-5})" },
        { "a maximum below the minimum", R"({"minimumBytes":10,"maximumBytes":9})" },
        { "equal modification days", R"({"modifiedAfter":"2024-03-01","modifiedBefore":"2024-03-01"})" },
        { "creation days in the wrong order", R"({"createdAfter":"2024-03-02","createdBefore":"2024-03-01"})" },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(rejectedAsInvalid(c.json)) << c.why;

    SearchOptions base;
    base.minimumBytes = 100;
    // The bounds are compared after merging. 99 is valid by itself, but the minimum of 100 comes
    // from the base and makes the range impossible.
    EXPECT_TRUE(rejectedAsInvalid(R"({"maximumBytes":99})", base)) << "a maximum below the base's minimum";
}

TEST(NaturalSearchFiltersTest, TextThatIsNoDescriptionThrowsTheDecodingError)
{
    // Besides plain broken text, these have a wrong type: a string for a list or a number, an
    // array for the object, a number for a date. A string with an impossible date does decode and
    // is refused as invalidName instead.
    for (const char* json :
        { "not json", R"({"names":"report"})", R"({"minimumBytes":"5"})", "[1,2]", R"({"modifiedAfter":20240101})" }) {
        EXPECT_THROW(NaturalSearchFilters::parse(QString::fromUtf8(json), {}), platform::DecodingError) << json;
    }
}

TEST(NaturalSearchFiltersTest, TextLimitIsCheckedBeforeDecoding)
{
    QString json = QStringLiteral("{\"minimumBytes\":1}");
    // The object takes 18 characters, so 16366 blanks bring it to exactly 16384. Blanks after the
    // object are valid JSON, and as all of it is ASCII, characters and bytes agree.
    json += QString(16384 - json.size(), QLatin1Char(' '));
    EXPECT_EQ(NaturalSearchFilters::parse(json, {}).minimumBytes, 1);
    // One byte more, even of broken JSON, is refused as too long.
    EXPECT_TRUE(rejectedAsInvalid(json + QLatin1Char('x')));
}

TEST(NaturalSearchFiltersTest, LimitsAreInclusive)
{
    // The 32 names are identical and all are kept, so duplicates count towards the limit and are
    // not merged.
    EXPECT_EQ(NaturalSearchFilters::parse(listOf("names", 32, "a"), {}).nameTerms->size(), 32);
    EXPECT_NO_THROW(NaturalSearchFilters::parse(listOf("names", 1, QString(255, QLatin1Char('n'))), {}));
    // 255 user-perceived characters, each two code units.
    QString accented;
    for (int i = 0; i < 255; ++i)
        accented += QStringLiteral("e\u0301");
    // The text has 510 code units, so a check on QString's size would wrongly refuse it.
    EXPECT_NO_THROW(NaturalSearchFilters::parse(listOf("names", 1, accented), {}));
    EXPECT_NO_THROW(NaturalSearchFilters::parse(listOf("extensions", 1, QString(32, QLatin1Char('e'))), {}));
}

TEST(NaturalSearchFiltersTest, BuildsOnTheBase)
{
    SearchOptions base;
    base.name = QStringLiteral("typed");
    base.regularExpression = true;
    base.fileExtension = QStringLiteral("txt");
    base.tag = QStringLiteral("Red");
    base.text = QStringLiteral("content");
    base.kind = QStringLiteral("Files");
    base.hidden = true;
    base.nameTerms = QStringList { QStringLiteral("old") };

    const SearchOptions result = NaturalSearchFilters::parse(
        QStringLiteral(R"({"names":["Report","Q3"],"extensions":[".pdf","docx"],"kinds":["picture","document"],)"
                       R"("modifiedAfter":"2024-01-05","modifiedBefore":"2024-01-06"})"),
        base);
    // Names in the JSON take over from the typed name: it is emptied and its regular expression
    // flag is switched off.
    EXPECT_EQ(result.name, QString());
    EXPECT_FALSE(result.regularExpression);
    // The new terms replace the base's "old" and are not appended to it.
    EXPECT_EQ(result.nameTerms, (QStringList { "Report", "Q3" }));
    EXPECT_EQ(result.naturalKinds, (QStringList { "picture", "document" }));
    // The list becomes one comma-separated text, with the leading dot of the first extension left
    // as given.
    EXPECT_EQ(result.fileExtension, QStringLiteral(".pdf,docx"));
    EXPECT_EQ(result.modifiedAfter, dayStart(2024, 1, 5));
    EXPECT_EQ(result.modifiedBefore, dayStart(2024, 1, 6));
    EXPECT_EQ(result.tag, base.tag);
    EXPECT_EQ(result.text, base.text);
    // The base's kind is separate from naturalKinds, so the kinds in the JSON do not change it.
    EXPECT_EQ(result.kind, base.kind);
    EXPECT_TRUE(result.hidden);

    // Absent lists become absent; an empty extension list keeps the base's.
    const SearchOptions sized
        = NaturalSearchFilters::parse(QStringLiteral(R"({"extensions":[],"maximumBytes":0})"), base);
    EXPECT_EQ(sized.nameTerms, std::nullopt);
    EXPECT_EQ(sized.naturalKinds, std::nullopt);
    EXPECT_EQ(sized.fileExtension, QStringLiteral("txt"));
    // Zero is a real limit and not a sign for none. It is also what makes this object acceptable,
    // as the empty list gives nothing by itself.
    EXPECT_EQ(sized.maximumBytes, 0);
}

TEST(NaturalSearchFiltersTest, OnlyModifiedAfterAndByteBoundsFallBackToTheBase)
{
    SearchOptions base;
    base.modifiedAfter = dayStart(2020, 1, 1);
    base.modifiedBefore = dayStart(2030, 1, 1);
    base.createdAfter = dayStart(2021, 1, 1);
    base.createdBefore = dayStart(2031, 1, 1);
    base.maximumBytes = 5000;

    const SearchOptions result = NaturalSearchFilters::parse(QStringLiteral(R"({"minimumBytes":10})"), base);
    EXPECT_EQ(result.minimumBytes, 10);
    EXPECT_EQ(result.maximumBytes, 5000);
    EXPECT_EQ(result.modifiedAfter, base.modifiedAfter);
    // Unlike modifiedAfter, the other three dates are cleared when the JSON leaves them out, even
    // though the base has them.
    EXPECT_EQ(result.modifiedBefore, std::nullopt);
    EXPECT_EQ(result.createdAfter, std::nullopt);
    EXPECT_EQ(result.createdBefore, std::nullopt);

    // 2024 is a leap year, so its 29 February is a real date, unlike 30 February 2023 among the
    // refused cases.
    const SearchOptions created = NaturalSearchFilters::parse(
        QStringLiteral(R"({"createdAfter":"2024-02-28","createdBefore":"2024-02-29"})"), base);
    EXPECT_EQ(created.createdAfter, dayStart(2024, 2, 28));
    EXPECT_EQ(created.createdBefore, dayStart(2024, 2, 29));
}

} // namespace
