/*
 * Turns the text of a folder listing into RemoteItems, sorts them, and gives the provider its
 * blocking and its future-based listing call. Two line readers, mlsdItem and unixItem, give an
 * item or nothing. parseMLSD and parseUnixList drop the lines that gave nothing, while
 * checkedListing throws for them unless they name the folder itself or its parent. The readers
 * work on views into the listing text, which must outlive them; the items own their strings. One
 * UnixDates is made per listing and dates all its "ls -l" lines against the same moment.
 */
#include "remote/remotelisting.h"

#include "platform/paths.h"
#include "platform/textmatching.h"
#include "remote/remotedetail.h"
#include "remote/remoteprovider.h"

#include <QHash>
#include <QTimeZone>
#include <QSet>

#include <algorithm>
#include <map>

#include <locale.h>
#include <wctype.h>

namespace tarnwick::remote {

using platform::CancelToken;
namespace Paths = platform::Paths;

namespace {

// Used by lines() alone. ftpLines knows only CR LF and LF, so a name with U+2028 in it stays whole
// in checkedListing but is cut in parseMLSD and parseUnixList.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Each break character ends a line by itself, so "a\r\nb" gives "a", "" and "b"; the empty line is
// dropped later because neither line reader takes it.
QList<QStringView> lines(const QString& text)
{
    QList<QStringView> result;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isLineBreak(text.at(i))) {
            result.append(QStringView(text).mid(start, i - start));
            start = i + 1;
        }
    result.append(QStringView(text).mid(start));
    return result;
}

// An FTP listing's lines end with CR LF; a server that ends them with LF
// alone uses no CR LF at all. A CR or LF left inside a line belongs to a
// name.
QList<QStringView> ftpLines(const QString& text)
{
    // One CR LF anywhere decides for the whole text. "a\nb\r\nc" gives "a\nb" and "c", and
    // holdsLineBreakOrNul then finds the LF left in the first line.
    const bool crlf = text.contains(u"\r\n");
    const QStringView separator = crlf ? QStringView(u"\r\n") : QStringView(u"\n");
    QList<QStringView> result;
    qsizetype start = 0;
    for (qsizetype at; (at = text.indexOf(separator, start)) >= 0; start = at + separator.size())
        result.append(QStringView(text).mid(start, at - start));
    result.append(QStringView(text).mid(start));
    return result;
}

bool holdsLineBreakOrNul(QStringView line)
{
    return line.contains(u'\r') || line.contains(u'\n') || line.contains(QChar(0));
}

// A name that can be acted on inside its folder.
bool usableName(QStringView name)
{
    // A slash would lead to another folder, and "." and ".." name the folder itself or its parent,
    // so an edit built from such a name would act on the wrong item.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

std::optional<QDateTime> mlsdDate(QStringView value)
{
    // Only the first 14 characters count, so a fraction is ignored: "20250102030405.678" gives 2
    // January 2025, 03:04:05 UTC. A value that can't be read leaves the item without a date and
    // doesn't refuse it.
    if (value.size() < 14)
        return std::nullopt;
    const QStringView digits = value.first(14);
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const QDate date(digits.mid(0, 4).toInt(), digits.mid(4, 2).toInt(), digits.mid(6, 2).toInt());
    const QTime time(digits.mid(8, 2).toInt(), digits.mid(10, 2).toInt(), digits.mid(12, 2).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

std::optional<RemoteItem> mlsdItem(QStringView line)
{
    // The first space ends the facts and all after it is the name, further spaces included:
    // "type=file;size=5; a b" names "a b".
    const qsizetype space = line.indexOf(u' ');
    if (space < 0)
        return std::nullopt;
    QHash<QString, QString> facts;
    for (QStringView fact : line.first(space).split(u';')) {
        const qsizetype equals = fact.indexOf(u'=');
        // Skips a piece without a key or a value, such as the empty one after the last semicolon,
        // so "size=" counts as not sent. Keys are lowercased for the lookups below; values keep
        // their case, and the last of two equal keys wins.
        if (equals <= 0 || equals == fact.size() - 1)
            continue;
        facts.insert(fact.first(equals).toString().toLower(), fact.mid(equals + 1).toString());
    }
    const QStringView name = line.mid(space + 1);
    const QString type = facts.value(u"type"_qs);
    // checkedListing skips cdir and pdir lines before it calls this, so there any other type
    // refuses the listing; parseMLSD just drops the line.
    if ((type != u"file" && type != u"dir") || !usableName(name))
        return std::nullopt;
    RemoteItem item;
    item.name = name.toString();
    item.directory = type == u"dir";
    bool ok = false;
    const qint64 size = facts.value(u"size"_qs).toLongLong(&ok);
    // A size that is missing or no number becomes 0, so it can't be told from an empty file.
    item.size = ok ? size : 0;
    if (facts.contains(u"modify"_qs))
        item.modified = mlsdDate(facts.value(u"modify"_qs));
    if (facts.contains(u"unix.mode"_qs))
        item.permissions = facts.value(u"unix.mode"_qs);
    // The name is preferred and the number is the fallback; with neither the field stays unset.
    const auto firstOf = [&](const QString& name, const QString& number) -> std::optional<QString> {
        if (facts.contains(name))
            return facts.value(name);
        if (facts.contains(number))
            return facts.value(number);
        return std::nullopt;
    };
    item.owner = firstOf(u"unix.owner"_qs, u"unix.uid"_qs);
    item.group = firstOf(u"unix.group"_qs, u"unix.gid"_qs);
    return item;
}

// Skips the type letter and turns the next nine into octal digits: "-rw-r--r--" gives "644". A
// small s or t stands for a set x bit, so "drwxrwxrwt" gives "777"; capital S and T count as
// unset, and the special bits themselves are not kept. Anything after the tenth character is
// ignored.
QString permissionsFromLetters(QStringView field)
{
    if (field.size() < 10)
        return u"0"_qs;
    unsigned bits = 0;
    for (int i = 0; i < 9; ++i)
        if (QStringView(u"rwxst").contains(field.at(1 + i)))
            bits |= 0400u >> i;
    return QString::number(bits, 8);
}

// The date columns of an "ls -l" line: "Dec 17 05:03" within the last half
// year, "Dec 17  2025" otherwise. The time form names no year: it is the
// latest one that doesn't put the date more than a day ahead of `now` (a
// server's clock or zone may run a little ahead). FTP servers send their
// time, conventionally UTC. Given in UTC,
// which the pane's items keep without a zone of their own.
//
// Made once per listing: the zone is read once, not from disk per entry
// as the C library's local time does.
class UnixDates {
public:
    // The year comes from the limit, not from `now`: at noon on 31 December 2025 the limit is 1
    // January 2026, so the search has to start at 2026.
    UnixDates(RemoteListing::Form, const QDateTime& now)
        : m_zone(QTimeZone::utc())
        , m_latest(now.addDays(1).toUTC())
        , m_latestYear(m_latest.toTimeZone(m_zone).date().year())
    {
    }

    std::optional<QDateTime> operator()(QStringView month, QStringView day, QStringView yearOrTime) const
    {
        // A folder's entries mostly share a few dates, and a date in a
        // zone costs a lookup of its offset: the last one is kept.
        if (m_last && month == m_last->month && day == m_last->day && yearOrTime == m_last->yearOrTime)
            return m_last->value;
        const std::optional<QDateTime> value = read(month, day, yearOrTime);
        // Keeps copies of the columns, not views, and keeps a failed read too, so a repeated bad
        // date isn't parsed again.
        m_last = Last{month.toString(), day.toString(), yearOrTime.toString(), value};
        return value;
    }

private:
    struct Last {
        QString month;
        QString day;
        QString yearOrTime;
        std::optional<QDateTime> value;
    };

    std::optional<QDateTime> read(QStringView month, QStringView day, QStringView yearOrTime) const
    {
        static constexpr QStringView months[] = {
            u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
        const auto at = std::find(std::begin(months), std::end(months), month);
        // Day 0 passes here and is refused below, where it makes no valid date.
        const int dayNumber = number(day);
        if (at == std::end(months) || dayNumber < 0)
            return std::nullopt;
        const int monthNumber = int(at - std::begin(months)) + 1;
        // The length tells the forms apart: "2025" is a year and gives midnight, "05:03" is a
        // time.
        if (yearOrTime.size() == 4) {
            const QDate date(number(yearOrTime), monthNumber, dayNumber);
            if (!date.isValid())
                return std::nullopt;
            return QDateTime(date, QTime(0, 0), m_zone).toUTC();
        }
        if (yearOrTime.size() != 5 || yearOrTime.at(2) != u':')
            return std::nullopt;
        const QTime time(number(yearOrTime.first(2)), number(yearOrTime.last(2)));
        if (!time.isValid())
            return std::nullopt;
        // With `now` at 10 January 2026, "Dec 17 05:03" is past the limit in 2026 and so becomes
        // 2025. 29 February is invalid in a common year and falls to the year before; when that is
        // no leap year either, there is no date.
        for (int year = m_latestYear; year >= m_latestYear - 1; --year) {
            const QDateTime candidate(QDate(year, monthNumber, dayNumber), time, m_zone);
            if (candidate.isValid() && candidate <= m_latest)
                return candidate.toUTC();
        }
        return std::nullopt;
    }

    // The value of one to four decimal digits; -1 for anything else.
    static int number(QStringView digits)
    {
        // Four digits at most also keeps the sum far from overflowing an int.
        if (digits.isEmpty() || digits.size() > 4)
            return -1;
        int value = 0;
        for (const QChar c : digits) {
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c.unicode() - u'0');
        }
        return value;
    }

    // The order of these three matters: m_latestYear is computed from the two above it, and
    // members are initialized as declared.
    QTimeZone m_zone;
    QDateTime m_latest;
    int m_latestYear;
    // Written by a const call without a lock, so one UnixDates must stay on one thread.
    mutable std::optional<Last> m_last;
};

std::optional<RemoteItem> unixItem(QStringView line, const UnixDates& dates)
{
    const auto separator = [](QChar c) { return c == u' ' || c == u'\t'; };
    QStringView fields[9];
    qsizetype at = 0;
    // Cuts eight columns at runs of blanks. After the eighth just one blank is skipped, so further
    // blanks stay part of the name: "05:03  a" names " a". A line that ends within these columns
    // is no entry.
    for (int index = 0; index < 8; ++index) {
        const qsizetype start = at;
        while (at < line.size() && !separator(line.at(at)))
            ++at;
        fields[index] = line.mid(start, at - start);
        if (at == line.size())
            return std::nullopt;
        if (index < 7)
            while (at < line.size() && separator(line.at(at)))
                ++at;
        else
            ++at;
    }
    fields[8] = line.mid(at);
    const QStringView mode = fields[0];
    // Devices, sockets and pipes have other letters and give nothing, which makes checkedListing
    // refuse the whole folder.
    if (mode.isEmpty() || !QStringView(u"d-l").contains(mode.front()))
        return std::nullopt;
    bool ok = false;
    const qint64 size = fields[4].toLongLong(&ok);
    // Also catches shifted columns: with a group called "domain users" the fifth field is "users",
    // no number, so the line is refused instead of misread.
    if (!ok)
        return std::nullopt;
    RemoteItem item;
    QStringView name = fields[8];
    if (mode.front() == u'l') {
        // The arrow is looked for in link lines only, so a plain file named "a -> b" keeps its
        // full name. The target isn't held to usableName and may contain slashes.
        const qsizetype arrow = name.indexOf(u" -> ");
        if (arrow < 0)
            return std::nullopt;
        item.linkTarget = name.mid(arrow + 4).toString();
        name = name.first(arrow);
    }
    if (!usableName(name))
        return std::nullopt;
    item.name = name.toString();
    item.directory = mode.front() == u'd';
    item.size = size;
    item.permissions = permissionsFromLetters(mode);
    item.owner = fields[2].toString();
    item.group = fields[3].toString();
    // A date that can't be read leaves the item undated; the line still counts.
    item.modified = dates(fields[5], fields[6], fields[7]);
    return item;
}

} // namespace

namespace {

template <typename Parse>
std::vector<RemoteItem> parseLines(const QString& text, Parse parse)
{
    std::vector<RemoteItem> items;
    for (QStringView line : lines(text))
        if (auto item = parse(line))
            items.push_back(std::move(*item));
    return items;
}

} // namespace

std::vector<RemoteItem> RemoteListing::parseMLSD(const QString& text)
{
    return parseLines(text, mlsdItem);
}

std::vector<RemoteItem> RemoteListing::parseUnixList(const QString& text, Form form)
{
    const UnixDates dates(form, QDateTime::currentDateTime());
    return parseLines(text, [&dates](QStringView line) { return unixItem(line, dates); });
}

std::vector<RemoteItem> RemoteListing::checkedListing(const QString& text, Form form, const QDateTime& now)
{
    // Made for both forms, though only the LIST branch asks it for dates.
    const UnixDates dates(form, now);
    std::vector<RemoteItem> items;
    for (QStringView line : ftpLines(text)) {
        // A name with a line break or NUL in it can't be named in a
        // command: that entry is left out, the others stay.
        if (holdsLineBreakOrNul(line))
            continue;
        // Trimmed for these two tests only. The readers get the line as it came, since blanks at
        // the end belong to the name.
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || (form != Form::mlsd && trimmed.startsWith(u"total ")))
            continue;
        if (form == Form::mlsd) {
            const qsizetype space = line.indexOf(u' ');
            const QString facts = space < 0 ? QString() : line.first(space).toString().toLower();
            // A line without a type fact is taken as no MLSD at all; one that has it but still
            // gives no item is reported as an unsafe name.
            if (!facts.contains(u"type="))
                throw CommandFailure(RemoteProvider::unsupportedListingMessage);
            if (facts.contains(u"type=cdir;") || facts.contains(u"type=pdir;"))
                continue;
            auto item = mlsdItem(line);
            if (!item)
                throw CommandFailure(RemoteProvider::unsafeNameMessage);
            items.push_back(std::move(*item));
            continue;
        }
        auto item = unixItem(line, dates);
        // "." and ".." arrive here because usableName refuses them. A file named "a .." gives an
        // item above and so is not mistaken for the parent folder.
        if (!item) {
            // The folder itself and its parent.
            if (line.endsWith(u" .") || line.endsWith(u" .."))
                continue;
            throw CommandFailure(RemoteProvider::unsupportedListingMessage);
        }
        items.push_back(std::move(*item));
    }
    // Two lines for one name: the server's names did not survive the way to
    // us, so no entry can be trusted to name the item it shows.
    QSet<QString> names;
    names.reserve(qsizetype(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The comparison is exact, so "a" and "A" are two names.
        if (names.contains(items[i].name))
            throw CommandFailure(RemoteProvider::unsafeNameMessage);
        names.insert(items[i].name);
    }
    return items;
}

void RemoteListing::sort(std::vector<RemoteItem>& items)
{
    // Each sort key is made once per item, not once per comparison, and paired with the item's
    // index.
    std::vector<std::pair<QByteArray, qsizetype>> keys;
    keys.reserve(items.size());
    for (qsizetype i = 0; i < qsizetype(items.size()); ++i)
        keys.emplace_back(platform::TextMatching::localizedStandardSortKey(items[size_t(i)].name), i);
    // The comparison reads the items through their indexes, so they must stay in place until the
    // sort has ended. Equal keys are settled by comparing the names themselves.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const RemoteItem& left = items[size_t(a.second)];
        const RemoteItem& right = items[size_t(b.second)];
        if (left.directory != right.directory)
            return left.directory;
        if (const int order = a.first.compare(b.first))
            return order < 0;
        return left.name < right.name;
    });
    std::vector<RemoteItem> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in `keys`, so no item is moved from twice.
    for (const auto& key : keys)
        sorted.push_back(std::move(items[size_t(key.second)]));
    items = std::move(sorted);
}

std::vector<RemoteItem> RemoteProvider::listBlocking(const QString& path, const platform::CancelToken& cancel) const
{
    // A bad path throws before a session is taken.
    validatePath(path);
    std::vector<RemoteItem> items = session(cancel)->list(path);
    RemoteListing::sort(items);
    return items;
}

QFuture<std::vector<RemoteItem>> RemoteProvider::list(const QString& path, platform::CancelToken cancel) const
{
    // The job holds copies of the path and the token, since it may run after this call has
    // returned, and it uses the provider that it is handed, not `this`.
    return start([path, cancel](const RemoteProvider& provider) { return provider.listBlocking(path, cancel); });
}

} // namespace tarnwick::remote
