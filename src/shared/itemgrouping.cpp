/*
 * Splits a list of items into titled groups. Each item is reduced to a text key, items with equal
 * keys are collected in input order, and the groups are then sorted by a fixed key list or by
 * localized comparison, and reversed as a whole for descending order. The fixed words among the
 * keys stay in English until localizedTitle translates them for display, so the functions that
 * make keys and orderList must spell them identically.
 */
#include "shared/itemgrouping.h"

#include "platform/textmatching.h"
#include "shared/nativelocalization.h"

#include <QHash>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <algorithm>
#include <functional>

namespace tarnwick::shared {

namespace {

const QString unknownKey = QStringLiteral("Unknown");
const QString foldersKey = QStringLiteral("Folders");
const QString untaggedKey = QStringLiteral("Untagged");

// The user's calendar as the relative periods see it: "now" in the system
// time zone and the locale's first day of the week.
struct Calendar {
    // Zone and first weekday are read once per Calendar, so one grouping run measures its items
    // against the same settings. The field today starts out invalid and must be set before
    // relativePeriod is called.
    QTimeZone zone = QTimeZone::systemTimeZone();
    Qt::DayOfWeek firstDay = QLocale::system().firstDayOfWeek();
    QDate today;

    QDate weekStart(QDate day) const
    {
        // Adding 7 keeps the remainder from going negative: with Sunday (7) as first day,
        // Wednesday (3) gives (3 - 7 + 7) % 7 = 3 days back.
        const int back = (day.dayOfWeek() - int(firstDay) + 7) % 7;
        return day.addDays(-back);
    }
    QDate localDate(const QDateTime& date) const { return date.toTimeZone(zone).date(); }
};

QString relativePeriod(const QDate& day, const Calendar& calendar)
{
    // The tests run from narrow to wide and the first match wins, so their order matters. With
    // weeks from Monday and today Wednesday the 15th, the 13th is "Earlier this week", the 6th to
    // 12th "Last week" and the 1st to 5th "Earlier this month". On a Monday, the day before is
    // still "Yesterday", not "Last week".
    const QDate& today = calendar.today;
    if (day > today)
        return QStringLiteral("Future");
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    const QDate week = calendar.weekStart(today);
    if (calendar.weekStart(day) == week)
        return QStringLiteral("Earlier this week");
    if (calendar.weekStart(day) == week.addDays(-7))
        return QStringLiteral("Last week");
    if (day.year() == today.year() && day.month() == today.month())
        return QStringLiteral("Earlier this month");
    // addMonths clamps to the end of a shorter month, so 31 March still yields February. In
    // January it yields December of the previous year, which therefore reads "Last month" and not
    // "Last year".
    const QDate lastMonth = today.addMonths(-1);
    if (day.year() == lastMonth.year() && day.month() == lastMonth.month())
        return QStringLiteral("Last month");
    if (day.year() == today.year())
        return QStringLiteral("Earlier this year");
    if (day.year() == today.year() - 1)
        return QStringLiteral("Last year");
    // A bare number, which orderList recognizes by parsing it.
    return QString::number(day.year());
}

QString dateKey(const std::optional<QDateTime>& date, GroupDateUnit unit, const Calendar& calendar)
{
    if (!date || !date->isValid())
        return unknownKey;
    const QDate day = calendar.localDate(*date);
    // The patterns put the year first and pad with zeros, so that comparing the texts gives date
    // order; these units have no fixed list.
    switch (unit) {
    case GroupDateUnit::year:
        return QLocale::c().toString(day, QStringLiteral("yyyy"));
    case GroupDateUnit::month:
        return QLocale::c().toString(day, QStringLiteral("yyyy-MM"));
    case GroupDateUnit::day:
        return QLocale::c().toString(day, QStringLiteral("yyyy-MM-dd"));
    case GroupDateUnit::relative:
        break;
    }
    return relativePeriod(day, calendar);
}

// The path without its last component; "/" stays "/".
QString parentPath(const QUrl& url)
{
    QString path = url.path();
    // Trailing slashes go first, or a folder URL would name itself as its parent: "/a/b/" gives
    // "/a". A path without a slash gives an empty text.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString sizeBand(std::int64_t size)
{
    // Limits are powers of two and belong to the band above: 1048576 bytes is "1–100 MB",
    // 1073741824 is "Over 1 GB". A new or renamed band must also be entered in orderList.
    if (size == 0)
        return QStringLiteral("Empty");
    if (size < (std::int64_t(1) << 20))
        return QStringLiteral("Under 1 MB");
    if (size < 100 * (std::int64_t(1) << 20))
        return QStringLiteral("1–100 MB");
    if (size < (std::int64_t(1) << 30))
        return QStringLiteral("100 MB–1 GB");
    return QStringLiteral("Over 1 GB");
}

// Smallest by Unicode scalar values of the canonical (NFC) forms, so capital
// letters come before small ones.
QString smallestTag(const QStringList& tags)
{
    if (tags.isEmpty())
        return untaggedKey;
    QString best;
    QList<uint> bestScalars;
    for (const QString& tag : tags) {
        // Scalars are compared because UTF-16 surrogates would sort before some lower code points.
        // Of "archive" and "Work" the result is "Work", as W (87) precedes a (97). The tag is
        // returned in its own spelling, not the normalized one.
        const QList<uint> scalars = tag.normalized(QString::NormalizationForm_C).toUcs4();
        if (best.isNull() || scalars < bestScalars) {
            best = tag;
            bestScalars = scalars;
        }
    }
    return best;
}

QString firstLetter(const QString& name)
{
    if (name.isEmpty())
        return QString();
    // Cuts at a grapheme boundary so that a letter followed by a combining accent stays whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

QString keyOf(const ListedItem& item, GroupField field, GroupDateUnit unit, const Calendar& calendar)
{
    switch (field) {
    case GroupField::created:
        return dateKey(item.created(), unit, calendar);
    case GroupField::modified:
        return dateKey(item.modified(), unit, calendar);
    case GroupField::deleted:
        return dateKey(item.deleted(), unit, calendar);
    case GroupField::cloud: {
        const QString status = label(item.cloud().availability);
        return status.isEmpty() ? QStringLiteral("Local") : status;
    }
    case GroupField::path:
        return parentPath(item.url());
    case GroupField::originalFolder:
        return item.originalLocation() ? parentPath(*item.originalLocation()) : unknownKey;
    case GroupField::kind:
        // Browsable items share one group whatever their kind; the size field does the same, which
        // keeps folders out of the size bands.
        return item.isBrowsable() ? foldersKey : item.kind();
    case GroupField::size:
        return item.isBrowsable() ? foldersKey : sizeBand(item.size());
    case GroupField::tag:
        return smallestTag(item.tags());
    case GroupField::name:
        return firstLetter(item.name());
    case GroupField::none:
        break;
    }
    return QString();
}

bool isDateField(GroupField field)
{
    return field == GroupField::created || field == GroupField::modified || field == GroupField::deleted;
}

// The fixed order of the keys, or an empty list when they follow the
// localized standard order.
QStringList orderList(GroupField field, GroupDateUnit unit, const QStringList& keys)
{
    if (field == GroupField::size)
        return {foldersKey, QStringLiteral("Empty"), QStringLiteral("Under 1 MB"), QStringLiteral("1–100 MB"),
            QStringLiteral("100 MB–1 GB"), QStringLiteral("Over 1 GB")};
    if (!isDateField(field) || unit != GroupDateUnit::relative)
        return {};
    QStringList order{QStringLiteral("Future"), QStringLiteral("Today"), QStringLiteral("Yesterday"),
        QStringLiteral("Earlier this week"), QStringLiteral("Last week"), QStringLiteral("Earlier this month"),
        QStringLiteral("Last month"), QStringLiteral("Earlier this year"), QStringLiteral("Last year")};
    // Older periods have bare years as keys, known only from the data. They are sorted as numbers,
    // newest first, to continue the list: 2019 and 2021 become 2021, 2019, followed by "Unknown".
    std::vector<std::pair<qlonglong, QString>> years;
    for (const QString& key : keys) {
        bool isNumber = false;
        const qlonglong year = key.toLongLong(&isNumber);
        if (isNumber)
            years.emplace_back(year, key);
    }
    std::sort(years.begin(), years.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& year : years)
        order.append(year.second);
    order.append(unknownKey);
    return order;
}

} // namespace

QString ItemGroup::localizedTitle(GroupField field) const
{
    switch (field) {
    case GroupField::path:
    case GroupField::originalFolder:
    case GroupField::none:
    case GroupField::name:
        return m_title;
    case GroupField::kind:
        // The items are checked rather than the title, so files whose own kind text happens to be
        // "Folders" keep it untranslated. The tag case below does the same for a real tag named
        // "Untagged".
        if (std::all_of(m_items.begin(), m_items.end(), [](const ListedItem& item) { return item.isBrowsable(); }))
            return NativeLocalization::text(foldersKey);
        return m_title;
    case GroupField::tag:
        if (std::none_of(m_items.begin(), m_items.end(), [](const ListedItem& item) { return !item.tags().isEmpty(); }))
            return NativeLocalization::text(untaggedKey);
        return m_title;
    case GroupField::created:
    case GroupField::modified:
    case GroupField::deleted:
    case GroupField::cloud:
    case GroupField::size:
        return NativeLocalization::text(m_title);
    }
    return m_title;
}

std::vector<ItemGroup> ItemGrouping::groups(const std::vector<ListedItem>& items, GroupField field,
    const QDateTime& now, bool ascending, GroupDateUnit dateUnit)
{
    // Ungrouped input gives one untitled group even when the list is empty; with any other field
    // an empty list gives no groups.
    if (field == GroupField::none)
        return {ItemGroup(QString(), items)};

    Calendar calendar;
    calendar.today = calendar.localDate(now);

    QStringList keys;
    std::vector<std::vector<ListedItem>> members;
    QHash<QString, qsizetype> indexOfKey;
    for (const ListedItem& item : items) {
        const QString key = keyOf(item, field, dateUnit, calendar);
        auto found = indexOfKey.constFind(key);
        if (found == indexOfKey.cend()) {
            // The index is taken before the append, so it is the slot the new key and its member
            // list are about to fill; both lists must grow together.
            found = indexOfKey.insert(key, keys.size());
            keys.append(key);
            members.emplace_back();
        }
        members[size_t(*found)].push_back(item);
    }

    // Indexes are sorted instead of the groups, so keys and members stay aligned and no items move
    // during sorting.
    std::vector<qsizetype> order(size_t(keys.size()));
    for (qsizetype i = 0; i < keys.size(); ++i)
        order[size_t(i)] = i;
    const QStringList fixed = orderList(field, dateUnit, keys);
    if (!fixed.isEmpty()) {
        std::vector<qsizetype> position(order.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const qsizetype at = fixed.indexOf(keys[i]);
            // In the six-entry size list, 99 puts a key without an entry last.
            position[size_t(i)] = at < 0 ? 99 : at;
        }
        std::stable_sort(order.begin(), order.end(),
            [&](qsizetype a, qsizetype b) { return position[size_t(a)] < position[size_t(b)]; });
    } else {
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return platform::TextMatching::localizedStandardCompare(keys[a], keys[b]) < 0;
        });
    }
    // The whole order turns round, special groups included: descending sizes start with "Over 1
    // GB" and end with "Folders", and descending relative dates start with "Unknown".
    if (!ascending)
        std::reverse(order.begin(), order.end());

    std::vector<ItemGroup> result;
    result.reserve(order.size());
    // Each index occurs once in the order, so its member list can be moved out.
    for (qsizetype index : order)
        result.emplace_back(keys[index], std::move(members[size_t(index)]));
    return result;
}

} // namespace tarnwick::shared
