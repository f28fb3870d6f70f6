#include "model/window/diagnosticsstore.h"

#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/systemlog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::model::DiagnosticsStore {

namespace {

constexpr qsizetype sizeLimit = 1'000'000;
constexpr qsizetype keptSize = 500'000;

// Appends from the threads of this process one at a time; the lock on the
// file keeps other processes out.
std::mutex appending;

void fail(const QString& reason)
{
    platform::SystemLog::error(QStringLiteral("Tarnwick could not write diagnostics: ") + reason);
}

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

enum class Outcome { read, missing, failed };

bool readAll(int fd, QByteArray& content)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        content.append(buffer, got);
    }
}

// The whole file; a missing file is no failure, any other error is.
Outcome readWhole(const QString& path, QByteArray& content, QString& reason)
{
    const platform::FileDescriptor fd(
        ::open(platform::Paths::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return Outcome::missing;
        reason = lastError();
        return Outcome::failed;
    }
    if (!readAll(fd.get(), content)) {
        reason = lastError();
        return Outcome::failed;
    }
    return Outcome::read;
}

// The log opened for reading and appending and locked against other
// processes, created 0600 when missing. An existing log this user can't read
// stays as it is: writing the new line alone would throw its history away.
platform::FileDescriptor openLocked(const QByteArray& path, QString& reason)
{
    // A log replaced by another process while this one waited for the lock
    // is opened again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        platform::FileDescriptor fd(
            ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            reason = lastError();
            return {};
        }
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                reason = lastError();
                return {};
            }
        }
        struct stat opened {
        }, named{};
        if (::fstat(fd.get(), &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
            && opened.st_ino == named.st_ino)
            return fd;
    }
    reason = QStringLiteral("the log kept being replaced");
    return {};
}

// The content and the record in a new file that takes the log's name in one
// step (0600 before it does). Without a sync: a killed process loses nothing
// the kernel holds, and the rename replaces the log whole or not at all.
std::optional<QString> replace(const QByteArray& path, const QByteArray& content)
{
    QByteArray temporary = path;
    temporary.insert(path.lastIndexOf('/') + 1, '.');
    temporary += ".XXXXXX";
    const platform::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return lastError();
    try {
        platform::writeAll(fd.get(), content.constData(), std::size_t(content.size()), {});
    } catch (const platform::SystemError& error) {
        ::unlink(temporary.constData());
        return platform::describe(error);
    }
    if (::fchmod(fd.get(), 0600) != 0 || ::rename(temporary.constData(), path.constData()) != 0) {
        const QString reason = lastError();
        ::unlink(temporary.constData());
        return reason;
    }
    return std::nullopt;
}

// Closes the replaced log off the writer's thread: freeing a megabyte whose
// write-back the rename started waits for the disk, for milliseconds.
void closeLater(platform::FileDescriptor fd)
{
    static auto* closer = new platform::SerialExecutor;
    closer->submit([held = std::make_shared<platform::FileDescriptor>(std::move(fd))] { held->reset(); });
}

void write(const QString& path, const QByteArray& line)
{
    const QByteArray encoded = platform::Paths::encode(path);
    const std::lock_guard lock(appending);
    QString reason;
    platform::FileDescriptor fd = openLocked(encoded, reason);
    if (!fd)
        return fail(path + QStringLiteral(": ") + reason);
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return fail(path + QStringLiteral(": ") + lastError());
    const qsizetype size = qsizetype(status.st_size);
    // A record that stays inside one page of the file is copied by the
    // kernel in one step, which a kill can't cut in two: appended at once.
    // A longer one, or one that crosses a page, and the cut go through a new
    // file instead.
    static const qsizetype pageSize = qsizetype(::sysconf(_SC_PAGESIZE));
    if (size <= sizeLimit && size % pageSize + line.size() <= pageSize) {
        if ((status.st_mode & 07777) != 0600)
            ::fchmod(fd.get(), 0600);
        const ssize_t put = ::write(fd.get(), line.constData(), std::size_t(line.size()));
        if (put != line.size()) {
            // Nothing of a short write stays behind.
            const QString failure = put < 0 ? lastError() : QStringLiteral("short write");
            if (put > 0 && ::ftruncate(fd.get(), off_t(size)) != 0)
                return fail(path + QStringLiteral(": ") + lastError());
            return fail(path + QStringLiteral(": ") + failure);
        }
        return;
    }
    QByteArray content;
    content.reserve(size + line.size());
    if (::lseek(fd.get(), 0, SEEK_SET) != 0 || !readAll(fd.get(), content))
        return fail(path + QStringLiteral(": ") + lastError());
    if (content.size() > sizeLimit) {
        const QByteArray tail = content.right(keptSize);
        const qsizetype lineEnd = tail.indexOf('\n');
        content = lineEnd < 0 ? QByteArray() : tail.mid(lineEnd + 1);
    }
    content += line;
    if (const auto failure = replace(encoded, content))
        return fail(path + QStringLiteral(": ") + *failure);
    ::flock(fd.get(), LOCK_UN);
    closeLater(std::move(fd));
}

} // namespace

QString logPath()
{
    return platform::AppFolders::applicationSupport() + QStringLiteral("/Logs/operations.log");
}

QString escaped(const QString& message)
{
    QString out;
    out.reserve(message.size());
    for (const QChar c : message) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029 || u == 0x061c || u == 0x200e
            || u == 0x200f || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("\\u{") + QString::number(int(u), 16).toUpper().rightJustified(4, u'0')
                + QLatin1Char('}');
        else
            out += c;
    }
    return out;
}

void append(const QString& message)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QByteArray line = (stamp + QLatin1Char(' ') + escaped(message) + QLatin1Char('\n')).toUtf8();
    const QString path = logPath();
    if (!platform::AppFolders::ensurePrivateFolder(QFileInfo(path).absolutePath())) {
        fail(QStringLiteral("cannot make the folder of ") + path);
        return;
    }
    write(path, line);
}

QString read()
{
    const QString fallback = QStringLiteral("No operations recorded.");
    QByteArray content;
    QString reason;
    if (readWhole(logPath(), content, reason) != Outcome::read)
        return fallback;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(content);
    return decoder.hasError() ? fallback : text;
}

void flush()
{
    // Every record is in the file when append() returns.
}

} // namespace tarnwick::model::DiagnosticsStore
