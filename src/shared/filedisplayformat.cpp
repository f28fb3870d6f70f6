/*
 * Turns byte counts and dates into display text. An explicit choice wins, then the user default,
 * then a built-in fallback, and the resulting name selects the branch. Dates and small byte counts
 * go through ICU formatters kept per thread and remade when the system settings they depend on
 * change; larger sizes go through QLocale. Where an ICU formatter is absent or reports failure, a
 * simpler text is returned instead of an error.
 */
#include "shared/filedisplayformat.h"

#include "platform/userdefaults.h"
#include "shared/listeditem.h"
#include "shared/nativelocalization.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace tarnwick::shared::FileDisplayFormat {

namespace {

QString choice(const std::optional<QString>& given, const char* key, const char* fallback)
{
    // A given but empty text still counts as a choice: the user default is not read, and the empty
    // name then matches no branch, which gives the default style.
    if (given)
        return *given;
    return platform::UserDefaults::standard().string(QString::fromLatin1(key)).value_or(QString::fromLatin1(fallback));
}

QString fromUnicode(const icu::UnicodeString& text)
{
    // Both classes hold UTF-16, so the buffer is reinterpreted rather than converted. The length
    // is passed because ICU's buffer need not end in a null; QString copies the characters, so the
    // result outlives the argument.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}


// The ICU locale of the system locale ("C" is the POSIX locale).
icu::Locale systemIcuLocale()
{
    const QString name = QLocale::system().name();
    if (name == QLatin1String("C"))
        return icu::Locale("en_US_POSIX");
    return icu::Locale(name.toLatin1().constData());
}

// ICU formatters are costly to make; each thread keeps the ones of the
// current system locale and time zone and remakes them when either changes.
struct Formatters {
    QString localeName;
    QByteArray zoneId;
    std::unique_ptr<icu::DateFormat> mediumShort;
    std::unique_ptr<icu::DateFormat> fullDate;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relative;
};

Formatters& formatters()
{
    thread_local Formatters cache;
    const QString localeName = QLocale::system().name();
    const QByteArray zoneId = QTimeZone::systemTimeZoneId();
    // The medium format stands for the whole set: if ICU could not make it, the next call tries
    // again. The other two may be null in a kept set, so users of the cache check for that.
    if (cache.mediumShort && cache.localeName == localeName && cache.zoneId == zoneId)
        return cache;

    const icu::Locale locale = systemIcuLocale();
    cache.localeName = localeName;
    cache.zoneId = zoneId;
    cache.mediumShort.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    cache.fullDate.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
    const icu::UnicodeString zone = icu::UnicodeString::fromUTF8(zoneId.toStdString());
    // adoptTimeZone takes ownership, so each format needs a TimeZone object of its own; sharing
    // one would delete it twice.
    for (icu::DateFormat* format : {cache.mediumShort.get(), cache.fullDate.get()})
        if (format)
            format->adoptTimeZone(icu::TimeZone::createTimeZone(zone));
    UErrorCode status = U_ZERO_ERROR;
    cache.relative = std::make_unique<icu::RelativeDateTimeFormatter>(
        locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        cache.relative.reset();
    return cache;
}

// A count below one kilobyte with the locale's own word for bytes in the
// count's plural form ("1 byte", "2 bytes"); Qt's data size texts have no
// singular.
QString byteCount(std::int64_t bytes)
{
    thread_local QString localeName;
    thread_local std::optional<icu::number::LocalizedNumberFormatter> formatter;
    const QString name = QLocale::system().name();
    // Only the locale is compared here, since a byte count does not depend on the time zone.
    if (!formatter || name != localeName) {
        localeName = name;
        formatter = icu::number::NumberFormatter::withLocale(systemIcuLocale())
                        .unit(icu::MeasureUnit::getByte())
                        .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME);
    }
    // ICU calls do nothing once the status holds a failure, so one check after both steps covers
    // them.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter->formatInt(bytes, status).toString(status);
    if (U_FAILURE(status))
        return QLocale::system().formattedDataSize(qint64(bytes), 0);
    return fromUnicode(text);
}

QString formatWith(icu::DateFormat* format, const QDateTime& date)
{
    if (!format)
        return QLocale::system().toString(date.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // UDate counts milliseconds since the epoch, as Qt does. The zone shown is the one set on the
    // formatter, not the one carried by the date.
    format->format(UDate(date.toMSecsSinceEpoch()), text);
    return fromUnicode(text);
}

// The largest whole unit of the elapsed time, as "3 days ago".
QString relativeText(icu::RelativeDateTimeFormatter* formatter, qint64 elapsedSeconds)
{
    struct Unit {
        qint64 seconds;
        URelativeDateTimeUnit unit;
    };
    static constexpr Unit units[] = {
        {86400, UDAT_REL_UNIT_DAY},
        {3600, UDAT_REL_UNIT_HOUR},
        {60, UDAT_REL_UNIT_MINUTE},
        {1, UDAT_REL_UNIT_SECOND},
    };
    Unit chosen = units[3];
    // Units run from largest to smallest, so the first that fits wins: 200000 seconds reach the
    // day unit, and 200000 / 86400 truncates to 2, "2 days ago". Zero fits none and keeps the
    // preset seconds. The elapsed time must not be negative.
    for (const Unit& unit : units)
        if (elapsedSeconds >= unit.seconds) {
            chosen = unit;
            break;
        }
    const double count = double(elapsedSeconds / chosen.seconds);
    if (!formatter)
        return QString::number(count);
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    // A negative offset reads as the past ("0 seconds ago" for now itself).
    formatter->formatNumeric(-count, chosen.unit, text, status);
    return U_SUCCESS(status) ? fromUnicode(text) : QString::number(count);
}

} // namespace

QString size(std::int64_t bytes, const std::optional<QString>& units)
{
    const QString chosen = choice(units, sizeUnitsKey, "Decimal");
    const QLocale locale = QLocale::system();
    if (chosen == QLatin1String("Bytes"))
        return locale.toString(qlonglong(bytes)) + QLatin1String(" B");

    const bool binary = chosen == QLatin1String("Binary");
    const double base = binary ? 1024.0 : 1000.0;
    // More digits for the larger units, as file managers show them:
    // 12 kB, 1.5 MB, 2.25 GB.
    double magnitude = std::fabs(double(bytes));
    int exponent = 0;
    // This loop only finds the unit step that sets the precision; Qt scales the count itself. In
    // decimal units 1500000 becomes 1500, then 1.5, so the exponent is 2 and one decimal is shown.
    // In binary units 1023 stays at exponent 0 and goes to byteCount.
    while (magnitude >= base && exponent < 6) {
        magnitude /= base;
        ++exponent;
    }
    if (exponent == 0)
        return byteCount(bytes);
    const int precision = exponent <= 1 ? 0 : (exponent == 2 ? 1 : 2);
    return locale.formattedDataSize(qint64(bytes), precision,
        binary ? QLocale::DataSizeIecFormat : QLocale::DataSizeSIFormat);
}

QString date(const QDateTime& date, const std::optional<QString>& style, const QDateTime& now)
{
    if (!date.isValid())
        return {};
    const QString chosen = choice(style, dateFormatKey, "System");
    if (chosen == QLatin1String("Universal"))
        return QLocale::c().toString(date.toTimeZone(QTimeZone::systemTimeZone()), QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    Formatters& cache = formatters();
    if (chosen == QLatin1String("Application")) {
        const qint64 elapsedMs = date.msecsTo(now);
        // Future dates have a negative elapsed time and get the full date, as does a date exactly
        // 604800 seconds back. One 90000000 ms back passes 90000 seconds on and reads as 1 day.
        if (elapsedMs >= 0 && elapsedMs < qint64(604800) * 1000)
            return relativeText(cache.relative.get(), elapsedMs / 1000);
        return formatWith(cache.fullDate.get(), date);
    }
    return formatWith(cache.mediumShort.get(), date);
}

} // namespace tarnwick::shared::FileDisplayFormat

namespace tarnwick::shared {

QString localizedKind(const ListedItem& item)
{
    if (item.isBrowsable())
        return NativeLocalization::text(QStringLiteral("Folder"));
    if (item.kind() == QLatin1String("File"))
        return NativeLocalization::text(QStringLiteral("File"));
    return item.kind();
}

QString sizeLabel(const ListedItem& item)
{
    // The flag decides, not the size: a folder calculated as zero bytes shows a size text instead
    // of the dash. A link to a folder is treated like a folder.
    if ((item.isBrowsable() || item.linksToFolder()) && !item.directorySizeCalculated())
        return QStringLiteral("—");
    return FileDisplayFormat::size(item.size());
}

} // namespace tarnwick::shared
