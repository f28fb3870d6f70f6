/*
 * Turns a JSON crash log into a short plain-text summary and encodes reports for sending.
 * recentCrash() filters the folder's entries by name, type, size and time, sorts them newest first
 * and hands each log to crash() until one yields a report. crash() judges the header, then the
 * body, and builds three fixed lines followed by the frame lines. Text from the log must match a
 * pattern to reach the summary. No state is kept between calls.
 */
#include "app/appreport.h"

#include "platform/json.h"
#include "platform/paths.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::app {
namespace {

using nlohmann::json;

constexpr int maxFrameLines = 16;
constexpr int maxFieldLength = 80;

qsizetype graphemeCount(const QString& text)
{
    // The finder starts at position 0 and each call moves to the next boundary, so an empty text
    // counts 0 and a letter followed by a combining accent counts 1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// A summary field: a text of at most 80 characters matching the pattern in
// whole, else "unknown".
QString field(const json& object, const char* key, const QRegularExpression& pattern)
{
    if (!object.is_object())
        return QStringLiteral("unknown");
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return QStringLiteral("unknown");
    const QString text = QString::fromStdString(found->get<std::string>());
    if (graphemeCount(text) > maxFieldLength || !pattern.match(text).hasMatch())
        return QStringLiteral("unknown");
    return text;
}

std::optional<QUuid> parseUuid(const json& value)
{
    // The form is tested first because QUuid::fromString() also takes an id in braces; here only
    // the bare form with hyphens counts.
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}$"));
    if (!value.is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>());
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

// An image's identity: its ELF build-id in hexadecimal, shown upper case.
std::optional<QString> imageIdentity(const json& value)
{
    // Whole bytes only, 8 to 64 of them: a 20-byte id has 40 digits and passes, 41 digits do not.
    static const QRegularExpression form(QStringLiteral("^([0-9A-Fa-f]{2}){8,64}$"));
    if (!value.is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>());
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return text.toUpper();
}

// The textual description of a marker value: true reads "1", false "0".
QString describe(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return {};
    if (found->is_boolean())
        return found->get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    if (found->is_number_float()) {
        // Only a whole number inside the 64-bit range converts; 1e300 does not.
        const double number = found->get<double>();
        // The upper bound is exclusive because 2^63 is one past the largest qint64, and converting
        // a double outside the range is undefined. 1.0 becomes "1", while 0.5 falls through to
        // dump().
        if (number >= -0x1p63 && number < 0x1p63 && number == std::trunc(number))
            return QString::number(qint64(number));
    }
    return QString::fromStdString(found->dump());
}

// Gives one line per frame of the faulting thread that lies in the program's own image, in the
// log's order. A damaged list gives no lines at all; a damaged frame loses only its own line.
QStringList frameLines(const json& body)
{
    QStringList lines;
    const auto faulting = body.find("faultingThread");
    const auto threads = body.find("threads");
    const auto images = body.find("usedImages");
    if (faulting == body.end() || !faulting->is_number_integer() || threads == body.end() || !threads->is_array()
        || images == body.end() || !images->is_array())
        return lines;
    for (const json* list : {&*threads, &*images})
        for (const json& entry : *list)
            if (!entry.is_object())
                return lines;
    // A value above the signed range wraps to a negative number and is refused with the other
    // negatives, so the unsigned comparison below sees a true index.
    const auto index = faulting->get<std::int64_t>();
    if (index < 0 || std::uint64_t(index) >= threads->size())
        return lines;
    const json& thread = (*threads)[std::size_t(index)];
    const auto frames = thread.find("frames");
    if (frames == thread.end() || !frames->is_array())
        return lines;
    for (const json& frame : *frames) {
        // Only lines that were added count towards the limit: after 10 frames of other images, 16
        // of the program's own can still follow.
        if (lines.size() == maxFrameLines)
            break;
        if (!frame.is_object())
            continue;
        const auto imageIndex = frame.find("imageIndex");
        const auto offset = frame.find("imageOffset");
        if (imageIndex == frame.end() || !imageIndex->is_number_integer() || offset == frame.end()
            || !offset->is_number_unsigned())
            continue;
        const auto at = imageIndex->get<std::int64_t>();
        if (at < 0 || std::uint64_t(at) >= images->size())
            continue;
        const json& image = (*images)[std::size_t(at)];
        const auto name = image.find("name");
        if (name == image.end() || !name->is_string() || name->get<std::string>() != programImageName)
            continue;
        // contains() comes first because operator[] on a const object needs the key to exist.
        const auto identity = image.contains("uuid") ? imageIdentity(image["uuid"]) : std::nullopt;
        if (!identity)
            continue;
        lines << *identity + QStringLiteral(" +0x") + QString::number(offset->get<std::uint64_t>(), 16);
    }
    return lines;
}

// A report nests a few levels; anything deeper is damage, and reading it
// (copies, dumps) would recurse once per level.
constexpr int maxReportNesting = 16;

// Text that does not parse, or that holds something other than an object, gives none. Just
// DecodingError is caught; another exception passes through crash() to its caller.
std::optional<json> parseObject(const QByteArray& bytes)
{
    try {
        json value = platform::parseJson(bytes, maxReportNesting);
        if (value.is_object())
            return value;
    } catch (const platform::DecodingError&) {
    }
    return std::nullopt;
}

struct Candidate {
    QByteArray name;
    qint64 modifiedNanoseconds;
};

// Opens relative to the folder descriptor, so the file comes from the folder that was listed even
// if its path has changed. Type and size are tested again on the open file because the name may
// meanwhile stand for another one.
std::optional<QByteArray> readLog(int folder, const QByteArray& name)
{
    // O_NOFOLLOW makes a link fail, and O_NONBLOCK keeps the open from waiting on a pipe without a
    // writer.
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    QByteArray bytes;
    bool whole = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= crashLogSizeLimit;
    if (whole) {
        bytes.resize(qsizetype(status.st_size));
        qsizetype done = 0;
        // A read may return fewer bytes than asked, so it goes on until the size is reached. An
        // end or error before that keeps the bytes so far, and parsing in crash() judges them;
        // bytes added after fstat() are not read.
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, std::size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        bytes.truncate(done);
    }
    ::close(fd);
    if (!whole)
        return std::nullopt;
    return bytes;
}

} // namespace

QByteArray AppReport::toJson() const
{
    try {
        // ordered_json keeps the order of insertion; plain json would sort the keys.
        nlohmann::ordered_json object;
        object["id"] = id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        object["kind"] = kind.toStdString();
        object["details"] = details.toStdString();
        return QByteArray::fromStdString(object.dump());
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::optional<AppReport> AppReport::crash(const QByteArray& log, const QString& bundleIdentifier)
{
    const qsizetype lineFeed = log.indexOf('\n');
    if (lineFeed < 0)
        return std::nullopt;
    // The header is judged on its own, so a log of another program is turned away before its body,
    // which can be far larger, is parsed.
    const auto header = parseObject(log.left(lineFeed));
    if (!header || header->empty())
        return std::nullopt;
    const auto bundle = header->find("bundleID");
    const auto bugType = header->find("bug_type");
    if (bundle == header->end() || !bundle->is_string() || QString::fromStdString(*bundle) != bundleIdentifier)
        return std::nullopt;
    if (bugType == header->end() || !bugType->is_string() || *bugType != "309")
        return std::nullopt;
    const auto incident = header->contains("incident_id") ? parseUuid((*header)["incident_id"]) : std::nullopt;
    if (!incident)
        return std::nullopt;
    const auto body = parseObject(log.mid(lineFeed + 1));
    if (!body)
        return std::nullopt;
    // A marker counts whether written as true, 1, 1.0, "YES" or "True"; an absent one gives an
    // empty text and lets the log through.
    for (const char* marker : {"isNonFatal", "isSimulated"}) {
        const QString text = describe(*body, marker).toLower();
        if (text == u"1" || text == u"true" || text == u"yes")
            return std::nullopt;
    }

    static const QRegularExpression versionForm(QStringLiteral("^[0-9.]+$"));
    static const QRegularExpression buildForm(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression systemForm(QStringLiteral("^Linux [0-9.]+( \\([0-9A-Za-z_]+\\))?$"));
    static const QRegularExpression kindForm(QStringLiteral("^(SEGV|BUS|ILL|FPE|TRAP|SYS|SI)_[A-Z_]+$"));
    static const QRegularExpression signalForm(QStringLiteral("^SIG[A-Z]+$"));
    // Without an exception entry this is null, and the third line reads "unknown · unknown".
    const json exception = body->contains("exception") ? (*body)["exception"] : json();
    QStringList lines{
        QStringLiteral("Vostrel ") + field(*header, "app_version", versionForm) + QStringLiteral(" (")
            + field(*header, "build_version", buildForm) + u')',
        field(*header, "os_version", systemForm),
        field(exception, "type", kindForm) + QStringLiteral(" · ") + field(exception, "signal", signalForm),
    };
    lines += frameLines(*body);
    return AppReport{*incident, QStringLiteral("crash"), lines.join(u'\n')};
}

std::optional<AppReport> AppReport::recentCrash(
    const QString& folder, const QString& bundleIdentifier, const QDateTime& since)
{
    const int folderFd = ::open(platform::Paths::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return std::nullopt;
    // Milliseconds to nanoseconds, the unit of the file times: since at 1000 ms gives
    // 1'000'000'000, and a file with just that time is left out.
    const qint64 cutOff = since.toMSecsSinceEpoch() * 1'000'000;
    std::vector<Candidate> candidates;
    // closedir() also closes the descriptor given to fdopendir(); the duplicate keeps folderFd
    // open for fstatat() and for readLog() later.
    if (DIR* listing = ::fdopendir(::dup(folderFd))) {
        while (const dirent* entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (!name.startsWith("Tarnwick-") || !name.endsWith(".ips"))
                continue;
            struct stat status {};
            if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
                || status.st_size > crashLogSizeLimit)
                continue;
            const qint64 modified = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
            if (modified > cutOff)
                candidates.push_back({name, modified});
        }
        ::closedir(listing);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.modifiedNanoseconds > b.modifiedNanoseconds; });
    std::optional<AppReport> result;
    for (const Candidate& candidate : candidates) {
        const auto bytes = readLog(folderFd, candidate.name);
        if (!bytes)
            continue;
        // A damaged log is skipped, whatever it holds: it must never stop a launch.
        try {
            if ((result = crash(*bytes, bundleIdentifier)))
                break;
        } catch (const std::exception&) {
        }
    }
    ::close(folderFd);
    return result;
}

} // namespace tarnwick::app
