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

// A name that can be acted on inside its folder.
bool usableName(QStringView name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

std::optional<QDateTime> mlsdDate(QStringView value)
{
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
    const qsizetype space = line.indexOf(u' ');
    if (space < 0)
        return std::nullopt;
    QHash<QString, QString> facts;
    for (QStringView fact : line.first(space).split(u';')) {
        const qsizetype equals = fact.indexOf(u'=');
        if (equals <= 0 || equals == fact.size() - 1)
            continue;
        facts.insert(fact.first(equals).toString().toLower(), fact.mid(equals + 1).toString());
    }
    const QStringView name = line.mid(space + 1);
    const QString type = facts.value(u"type"_qs);
    if ((type != u"file" && type != u"dir") || !usableName(name))
        return std::nullopt;
    RemoteItem item;
    item.name = name.toString();
    item.directory = type == u"dir";
    bool ok = false;
    const qint64 size = facts.value(u"size"_qs).toLongLong(&ok);
    item.size = ok ? size : 0;
    if (facts.contains(u"modify"_qs))
        item.modified = mlsdDate(facts.value(u"modify"_qs));
    if (facts.contains(u"unix.mode"_qs))
        item.permissions = facts.value(u"unix.mode"_qs);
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
// server's clock or zone may run a little ahead). sftp prints the client's
// local time; FTP servers send theirs, conventionally UTC. Given in UTC,
// which the pane's items keep without a zone of their own.
//
// Made once per listing: the zone is read once, not from disk per entry
// as the C library's local time does.
class UnixDates {
public:
    UnixDates(RemoteListing::Form form, const QDateTime& now)
        : m_zone(form == RemoteListing::Form::sftp ? QTimeZone::systemTimeZone() : QTimeZone::utc())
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
        const int dayNumber = number(day);
        if (at == std::end(months) || dayNumber < 0)
            return std::nullopt;
        const int monthNumber = int(at - std::begin(months)) + 1;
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

    QTimeZone m_zone;
    QDateTime m_latest;
    int m_latestYear;
    mutable std::optional<Last> m_last;
};

// `pathName`: the name field may be a path, as sftp prints it for an
// "ls" of one item.
std::optional<RemoteItem> unixItem(
    QStringView line, RemoteListing::Form form, const UnixDates& dates, bool pathName = false)
{
    const auto separator = [](QChar c) { return c == u' ' || c == u'\t'; };
    QStringView fields[9];
    qsizetype at = 0;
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
    if (mode.isEmpty() || !QStringView(u"d-l").contains(mode.front()))
        return std::nullopt;
    bool ok = false;
    const qint64 size = fields[4].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    RemoteItem item;
    QStringView name = fields[8];
    if (mode.front() == u'l') {
        if (form == RemoteListing::Form::sftp) {
            // sftp prints no target; the whole field is the name.
            item.linkTarget = QString();
        } else {
            const qsizetype arrow = name.indexOf(u" -> ");
            if (arrow < 0)
                return std::nullopt;
            item.linkTarget = name.mid(arrow + 4).toString();
            name = name.first(arrow);
        }
    }
    if (!pathName && !usableName(name))
        return std::nullopt;
    item.name = name.toString();
    item.directory = mode.front() == u'd';
    item.size = size;
    item.permissions = permissionsFromLetters(mode);
    item.owner = fields[2].toString();
    item.group = fields[3].toString();
    item.modified = dates(fields[5], fields[6], fields[7]);
    return item;
}

// The length of the UTF-8 character at `at` and its code point, or 0 where
// the bytes are no character (overlong, a surrogate, cut short, too large).
std::pair<int, char32_t> utf8Character(const QByteArray& bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {1, lead};
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > bytes.size())
        return {0, 0};
    char32_t code = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {0, 0};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {0, 0};
    return {length, code};
}

// What sftp, run in C.UTF-8, prints as it is: tabs and line breaks, and
// what the C library counts as printable there.
bool printable(char32_t code)
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (code == u'\t' || code == u'\n' || code == u'\r')
        return true;
    if (utf8)
        return ::iswprint_l(wint_t(code), utf8) != 0;
    return code >= 0x20 && (code < 0x7F || code > 0x9F);
}

// More readings than this are not tried on the server: a name would need
// seven bytes that are not UTF-8 among its backslashes and digits.
constexpr int mostSftpNames = 64;

} // namespace

QByteArray RemoteListing::sftpPrinted(const QByteArray& name)
{
    // A character that is not printable in sftp's locale has its first byte
    // escaped, and the bytes after it, now no character, theirs.
    QByteArray printed;
    for (qsizetype at = 0; at < name.size();) {
        const auto [length, code] = utf8Character(name, at);
        if (length > 0 && printable(code)) {
            printed += name.mid(at, length);
            at += length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(name.at(at++));
        printed += '\\';
        printed += char('0' + (byte >> 6));
        printed += char('0' + ((byte >> 3) & 7));
        printed += char('0' + (byte & 7));
    }
    return printed;
}

QList<QByteArray> RemoteListing::sftpNames(const QString& printed)
{
    const QByteArray text = platform::Paths::encode(printed);
    std::vector<qsizetype> escapes;
    for (qsizetype i = 0; i + 3 < text.size(); ++i)
        if (text.at(i) == '\\' && text.at(i + 1) >= '0' && text.at(i + 1) <= '3' && text.at(i + 2) >= '0'
            && text.at(i + 2) <= '7' && text.at(i + 3) >= '0' && text.at(i + 3) <= '7')
            escapes.push_back(i);
    if (escapes.empty())
        return {text};
    if (escapes.size() > 12)
        return {};
    // Each sequence is either the byte or itself; a reading counts when
    // sftp would print it as this text.
    QList<QByteArray> names;
    for (unsigned chosen = 0; chosen < (1u << escapes.size()); ++chosen) {
        QByteArray name;
        qsizetype from = 0;
        for (std::size_t e = 0; e < escapes.size(); ++e) {
            if (!(chosen & (1u << e)))
                continue;
            const qsizetype at = escapes[e];
            name += text.mid(from, at - from);
            name += char(((text.at(at + 1) - '0') << 6) | ((text.at(at + 2) - '0') << 3) | (text.at(at + 3) - '0'));
            from = at + 4;
        }
        name += text.mid(from);
        if (!name.contains('\0') && sftpPrinted(name) == text)
            names << name;
    }
    return names.size() > mostSftpNames ? QList<QByteArray>() : names;
}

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
    return parseLines(text, [form, &dates](QStringView line) { return unixItem(line, form, dates); });
}

std::vector<RemoteItem> RemoteListing::checkedListing(const QString& text, Form form, const QDateTime& now)
{
    const UnixDates dates(form, now);
    std::vector<RemoteItem> items;
    std::vector<bool> opens;
    for (QStringView line : lines(text)) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || (form == Form::sftp && trimmed.startsWith(u"sftp> "))
            || (form != Form::mlsd && trimmed.startsWith(u"total ")))
            continue;
        if (form == Form::mlsd) {
            const qsizetype space = line.indexOf(u' ');
            const QString facts = space < 0 ? QString() : line.first(space).toString().toLower();
            if (!facts.contains(u"type="))
                throw CommandFailure(RemoteProvider::unsupportedListingMessage);
            if (facts.contains(u"type=cdir;") || facts.contains(u"type=pdir;"))
                continue;
            auto item = mlsdItem(line);
            if (!item)
                throw CommandFailure(RemoteProvider::unsafeNameMessage);
            items.push_back(std::move(*item));
            opens.push_back(false);
            continue;
        }
        auto item = unixItem(line, form, dates);
        if (!item) {
            // The folder itself and its parent.
            if (line.endsWith(u" .") || line.endsWith(u" .."))
                continue;
            throw CommandFailure(RemoteProvider::unsupportedListingMessage);
        }
        bool open = false;
        if (form == Form::sftp && item->name.contains(u'\\')) {
            const QList<QByteArray> names = sftpNames(item->name);
            if (names.isEmpty())
                throw CommandFailure(RemoteProvider::unsafeNameMessage);
            open = names.size() > 1;
            if (!open)
                item->name = platform::Paths::decode(names.front());
        }
        items.push_back(std::move(*item));
        opens.push_back(open);
    }
    // Two lines for one name: the server's names did not survive the way to
    // us, so no entry can be trusted to name the item it shows. Names still
    // open may print alike; the provider tells them apart.
    QSet<QString> names;
    names.reserve(qsizetype(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (opens[i])
            continue;
        if (names.contains(items[i].name))
            throw CommandFailure(RemoteProvider::unsafeNameMessage);
        names.insert(items[i].name);
    }
    return items;
}

void RemoteListing::sort(std::vector<RemoteItem>& items)
{
    std::vector<std::pair<QByteArray, qsizetype>> keys;
    keys.reserve(items.size());
    for (qsizetype i = 0; i < qsizetype(items.size()); ++i)
        keys.emplace_back(platform::TextMatching::localizedStandardSortKey(items[size_t(i)].name), i);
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
    for (const auto& key : keys)
        sorted.push_back(std::move(items[size_t(key.second)]));
    items = std::move(sorted);
}

void detail::settleSftpNames(
    const RemoteProvider& provider, const QString& folder, std::vector<RemoteItem>& items, const CancelToken& cancel)
{
    struct Open {
        QList<QByteArray> names; // the readings, in byte order
        std::vector<std::size_t> lines;
        QList<QByteArray> found;
    };
    std::map<QString, Open> open;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].name.contains(u'\\')) {
            QList<QByteArray> names = RemoteListing::sftpNames(items[i].name);
            if (names.size() < 2)
                continue;
            Open& entry = open[items[i].name];
            std::sort(names.begin(), names.end());
            entry.names = names;
            entry.lines.push_back(i);
        }
    if (open.empty())
        return;
    // One lookup per reading.
    QList<QByteArray> commands;
    std::vector<std::pair<Open*, QByteArray>> asked;
    for (auto& [printed, entry] : open)
        for (const QByteArray& name : entry.names) {
            commands << "-ls -lan " + RemoteProvider::sftpQuoted(RemoteProvider::child(folder, Paths::decode(name)));
            asked.emplace_back(&entry, name);
        }
    // Each lookup's answer runs from its echoed command to the next: an
    // entry line where the name exists, an error where it doesn't.
    std::vector<std::optional<RemoteItem>> answers;
    const UnixDates noDates(RemoteListing::Form::sftp, QDateTime());
    const QByteArray output = provider.sftp(commands, cancel).data;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("sftp> "))
            answers.emplace_back();
        else if (!answers.empty() && !answers.back())
            answers.back() = unixItem(Paths::decode(line), RemoteListing::Form::sftp, noDates, true);
    }
    if (answers.size() != asked.size())
        throw CommandFailure(RemoteProvider::unsupportedListingMessage);
    for (std::size_t i = 0; i < asked.size(); ++i)
        if (answers[i])
            asked[i].first->found << asked[i].second;
    for (auto& [printed, entry] : open) {
        if (entry.found.size() != qsizetype(entry.lines.size()))
            throw CommandFailure(RemoteProvider::unsafeNameMessage);
        // sftp prints a folder sorted by bytes: the found names are the
        // lines in order. A file's line must be what its lookup saw.
        for (std::size_t j = 0; j < entry.lines.size(); ++j) {
            RemoteItem& item = items[entry.lines[j]];
            const QByteArray& name = entry.found[qsizetype(j)];
            if (entry.lines.size() > 1 && !item.directory && !item.linkTarget) {
                // A named pointer: clang 14 can't capture a structured binding.
                const Open* const wanted = &entry;
                const auto seen = std::find_if(asked.begin(), asked.end(),
                    [&](const auto& question) { return question.first == wanted && question.second == name; });
                const std::optional<RemoteItem>& answer = answers[std::size_t(seen - asked.begin())];
                if (answer->directory || answer->linkTarget || answer->size != item.size
                    || answer->permissions != item.permissions)
                    throw CommandFailure(RemoteProvider::unsafeNameMessage);
            }
            item.name = Paths::decode(name);
        }
    }
}

std::vector<RemoteItem> RemoteProvider::listBlocking(const QString& path, const platform::CancelToken& cancel) const
{
    using RemoteListing::Form;
    std::vector<RemoteItem> items;
    if (m_connection.kind == RemoteProtocol::sftp) {
        validatePath(path);
        // -a: names that begin with a dot are entries like any other.
        const CommandResult result = sftp({"cd " + sftpQuoted(path), "ls -lan"}, cancel);
        items = RemoteListing::checkedListing(platform::Paths::decode(result.data), Form::sftp);
        detail::settleSftpNames(*this, path, items, cancel);
    } else {
        for (const detail::FtpListingAttempt& attempt : detail::ftpListingAttempts(*this)) {
            try {
                const CommandResult result
                    = curl(attempt.arguments + QStringList{remoteURL(path, true)}, cancel, attempt.accepted);
                if (!attempt.ran(*this, result))
                    continue;
                items = RemoteListing::checkedListing(platform::Paths::decode(result.data), attempt.form);
                attempt.understood(*this);
                break;
            } catch (const platform::Cancelled&) {
                throw;
            } catch (const std::exception&) {
                // No MLSD, a refused login or a listing we can't read: LIST
                // decides, and its error is the one the user sees.
                if (attempt.form != Form::mlsd)
                    throw;
            }
        }
    }
    RemoteListing::sort(items);
    return items;
}

QFuture<std::vector<RemoteItem>> RemoteProvider::list(const QString& path, platform::CancelToken cancel) const
{
    return start([path, cancel](const RemoteProvider& provider) { return provider.listBlocking(path, cancel); });
}

} // namespace tarnwick::remote
