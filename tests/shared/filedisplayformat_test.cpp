/*
 * Checks the texts shown for file sizes, dates and item kinds. An explicit unit or style decides
 * the format; without one the text stored in the user defaults does, and without that the decimal
 * units and the System style apply. The expected strings depend on the locale and the time zone,
 * so both are fixed before a test runs, and dates are measured against a constant now.
 */
#include "shared/filedisplayformat.h"

#include "platform/userdefaults.h"
#include "shared/listeditem.h"
#include "shared/nativelocalization.h"
#include "support/testsupport.h"

#include <QLocale>

#include <limits>

using namespace tarnwick;
using namespace tarnwick::shared;
using platform::UserDefaults;

namespace {

// The system locale is read once per process: pin it before anything asks.
const bool localePinned = [] {
    // Runs while the globals are initialised, before main. LC_ALL outranks LANG and the other LC_
    // variables, so the settings of the machine do not matter.
    qputenv("LC_ALL", "en_US.UTF-8");
    // With UTC as the local zone, the clock times below hold even if a value is converted to local
    // time.
    qputenv("TZ", "UTC");
    return true;
}();

// A Friday at noon; the relative dates below are counted back from this moment.
const QDateTime now = QDateTime(QDate(2024, 3, 15), QTime(12, 0), Qt::UTC);

// Passes the units explicitly, so a choice stored in the defaults has no effect on tests that use
// this helper.
QString size(std::int64_t bytes, const char* units)
{
    return FileDisplayFormat::size(bytes, QString::fromLatin1(units));
}

QString date(const QDateTime& value, const char* style)
{
    return FileDisplayFormat::date(value, QString::fromLatin1(style), now);
}

class FileDisplayFormatTest : public test::TempFolderTest {
protected:
    // A failed assertion here keeps the test body from running, so a machine without the en_US
    // locale reports that cause instead of many mismatched texts.
    void SetUp() override { ASSERT_TRUE(localePinned); ASSERT_EQ(QLocale::system().name(), "en_US"); }
};

} // namespace

TEST_F(FileDisplayFormatTest, BytesAreGroupedInTheSystemLocale)
{
    EXPECT_EQ(size(1234567, "Bytes"), "1,234,567 B");
    EXPECT_EQ(size(0, "Bytes"), "0 B");
    EXPECT_EQ(size(999, "Bytes"), "999 B");
}

TEST_F(FileDisplayFormatTest, DecimalAndBinaryMultiples)
{
    // 1,500,000 divided by 1000 twice and 1,572,864 divided by 1024 twice both give 1.5. Decimals
    // appear only where needed: 12 kB has none and 2.25 GB has two.
    EXPECT_EQ(size(1500000, "Decimal"), "1.5 MB");
    EXPECT_EQ(size(1572864, "Binary"), "1.5 MiB");
    EXPECT_EQ(size(12000, "Decimal"), "12 kB");
    EXPECT_EQ(size(2250000000, "Decimal"), "2.25 GB");
    // 1000 bytes is a whole kilobyte in decimal, still bytes in binary.
    EXPECT_NE(size(1000, "Decimal"), size(1000, "Binary"));
    EXPECT_EQ(size(1000, "Decimal"), "1 kB");
    EXPECT_EQ(size(1024, "Binary"), "1 KiB");
    // Negative counts keep their sign and never overflow.
    EXPECT_EQ(size(-1500000, "Decimal"), "-1.5 MB");
    // The smallest 64-bit value has no positive counterpart, so plainly negating it would
    // overflow. The exact text is left open.
    EXPECT_FALSE(size(std::numeric_limits<std::int64_t>::min(), "Binary").isEmpty());
    // Unknown units, "Binary" in lower case included, read as decimal.
    for (const char* units : {"binary", "bytes", "", "Kilobytes"})
        EXPECT_EQ(size(1572864, units), size(1572864, "Decimal")) << units;
}

TEST_F(FileDisplayFormatTest, CountsBelowOneKilobyteNameTheBytesInTheirNumber)
{
    // The singular goes with 1 and -1, the plural with 0. In binary 1023 is still below one unit
    // and is grouped as "1,023". The units "Bytes" keep the short B even for 1.
    struct Case {
        std::int64_t bytes;
        const char* units;
        const char* text;
    } cases[] = {
        {1, "Decimal", "1 byte"},
        {1, "Binary", "1 byte"},
        {-1, "Decimal", "-1 byte"},
        {0, "Decimal", "0 bytes"},
        {2, "Decimal", "2 bytes"},
        {999, "Decimal", "999 bytes"},
        {1023, "Binary", "1,023 bytes"},
        {1, "Bytes", "1 B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(size(c.bytes, c.units), QString::fromUtf8(c.text)) << c.bytes << " " << c.units;
}

TEST_F(FileDisplayFormatTest, UserDefaultsDecideWhenNoChoiceIsGiven)
{
    auto& defaults = UserDefaults::standard();
    // The fallbacks checked next need a store without a choice, so a leftover value stops the test
    // here.
    ASSERT_FALSE(defaults.contains(FileDisplayFormat::sizeUnitsKey));
    const QDateTime value(QDate(2024, 1, 5), QTime(9, 7, 3), Qt::UTC);

    EXPECT_EQ(FileDisplayFormat::size(1572864), size(1572864, "Decimal"));
    EXPECT_EQ(FileDisplayFormat::date(value, std::nullopt, now), date(value, "System"));

    // The stored values take effect on the very next call, so a format remembered from the calls
    // above would fail.
    defaults.set(FileDisplayFormat::sizeUnitsKey, QStringLiteral("Binary"));
    defaults.set(FileDisplayFormat::dateFormatKey, QStringLiteral("Universal"));
    EXPECT_EQ(FileDisplayFormat::size(1572864), "1.5 MiB");
    EXPECT_EQ(FileDisplayFormat::date(value, std::nullopt, now), "2024-01-05 09:07:03");
    // An explicit choice wins over the stored one.
    EXPECT_EQ(FileDisplayFormat::size(1572864, QStringLiteral("Bytes")), "1,572,864 B");
    EXPECT_EQ(FileDisplayFormat::date(value, QStringLiteral("System"), now), date(value, "System"));

    // A stored value that is no text counts as absent.
    defaults.set(FileDisplayFormat::sizeUnitsKey, qint64(2));
    EXPECT_EQ(FileDisplayFormat::size(1572864), size(1572864, "Decimal"));
}

TEST_F(FileDisplayFormatTest, SystemStyleIsMediumDateWithShortTime)
{
    const QDateTime value(QDate(2024, 1, 5), QTime(9, 7, 3), Qt::UTC);
    const QString text = date(value, "System");
    // Compares only parts of the text, because the joint between date and time and the space
    // before AM or PM vary with the locale data.
    EXPECT_TRUE(text.startsWith("Jan 5, 2024")) << text.toStdString();
    EXPECT_TRUE(text.contains("9:07")) << text.toStdString();
    EXPECT_FALSE(text.contains("9:07:03")) << "the short time has no seconds";
    // "Relative" is not a style of its own here and falls back to the System text.
    EXPECT_EQ(date(value, "Relative"), text);
}

TEST_F(FileDisplayFormatTest, UniversalIsFixedAndZeroPadded)
{
    EXPECT_EQ(date(QDateTime(QDate(2024, 1, 5), QTime(9, 7, 3), Qt::UTC), "Universal"), "2024-01-05 09:07:03");
    EXPECT_EQ(date(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC), "Universal"), "1999-12-31 23:59:59");
    // An invalid date gives an empty text rather than a row of zeros.
    EXPECT_EQ(FileDisplayFormat::date(QDateTime(), QStringLiteral("Universal"), now), QString());
}

TEST_F(FileDisplayFormatTest, ApplicationIsRelativeWithinAWeekBeforeNow)
{
    // The relative range starts just after seven days before now and includes now itself. Exactly
    // seven days gives the full date, while one second less gives "6 days ago".
    const QString fullDate = date(now.addDays(-7), "Application");
    EXPECT_EQ(fullDate, "Friday, March 8, 2024") << "exactly seven days before: the full date";
    EXPECT_EQ(date(now.addSecs(60), "Application"), "Friday, March 15, 2024") << "after now: the full date";

    EXPECT_EQ(date(now.addDays(-3), "Application"), "3 days ago");
    EXPECT_EQ(date(now.addSecs(-7 * 86400 + 1), "Application"), "6 days ago");
    // The largest whole unit is used and the rest dropped: two hours and five seconds read as 2
    // hours, 90 seconds as 1 minute.
    EXPECT_EQ(date(now.addSecs(-2 * 3600 - 5), "Application"), "2 hours ago");
    EXPECT_EQ(date(now.addSecs(-90), "Application"), "1 minute ago");
    const QString atNow = date(now, "Application");
    EXPECT_TRUE(atNow.contains("0 seconds")) << atNow.toStdString();
}

TEST_F(FileDisplayFormatTest, ItemKindAndSizeTexts)
{
    const auto virtualItem = [](const char* name, bool directory, std::int64_t size) {
        return ListedItem::virtualItem(QUrl::fromLocalFile(QStringLiteral("/data/") + name), QString::fromUtf8(name),
            directory, size, std::nullopt, false);
    };
    // sizeLabel is called without units, so the stored choice decides; plain bytes make the
    // expected labels exact.
    UserDefaults::standard().set(FileDisplayFormat::sizeUnitsKey, QStringLiteral("Bytes"));

    // The name ends in .txt, yet the directory flag decides the kind. Until its size has been
    // calculated, a folder shows a dash instead of a misleading zero.
    ListedItem folder = virtualItem("Photos.txt", true, 0);
    EXPECT_EQ(localizedKind(folder), NativeLocalization::text("Folder"));
    EXPECT_EQ(sizeLabel(folder), "—");
    folder.setSize(4096000);
    folder.setDirectorySizeCalculated(true);
    EXPECT_EQ(sizeLabel(folder), "4,096,000 B");

    const ListedItem plain = virtualItem("README", false, 1200);
    // Without an extension the kind is the fixed word "File", which is then localized. The check
    // guards the comparison below.
    ASSERT_EQ(plain.kind(), "File");
    EXPECT_EQ(localizedKind(plain), NativeLocalization::text("File"));
    EXPECT_EQ(sizeLabel(plain), "1,200 B");

    const ListedItem text = virtualItem("notes.txt", false, 0);
    // A kind found from the extension is passed on unchanged. An empty file shows "0 B", not the
    // dash of an uncounted folder.
    EXPECT_EQ(localizedKind(text), text.kind());
    EXPECT_EQ(sizeLabel(text), "0 B");
}
