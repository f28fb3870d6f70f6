#include "model/window/diagnosticsstore.h"

#include "platform/appfolders.h"
#include "platform/atomicfile.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/systemlog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::model::DiagnosticsStore {

namespace {

constexpr qsizetype sizeLimit = 1'000'000;
constexpr qsizetype keptSize = 500'000;

platform::SerialExecutor& writer()
{
    static platform::SerialExecutor* executor = [] {
        // Lines logged while quitting (a failed operation's last words) are
        // written before the application goes.
        qAddPostRoutine([] { writer().waitForIdle(); });
        return new platform::SerialExecutor;
    }();
    return *executor;
}

void fail(const QString& reason)
{
    platform::SystemLog::error(QStringLiteral("Tarnwick could not write diagnostics: ") + reason);
}

enum class Outcome { read, missing, failed };

// The whole file; a missing file is no failure, any other error is.
Outcome readWhole(const QString& path, QByteArray& content, QString& reason)
{
    const int fd = ::open(platform::Paths::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Outcome::missing;
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return Outcome::failed;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return Outcome::failed;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    ::close(fd);
    return Outcome::read;
}

// The folder was made when the line was logged: a folder gone since (a
// data folder removed meanwhile) is not made again from here.
void write(const QString& path, const QByteArray& line)
{
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
        fail(QStringLiteral("the folder of ") + path + QStringLiteral(" is gone"));
        return;
    }
    QByteArray content;
    QString reason;
    // An unreadable log is kept as it is: writing the new line alone would
    // throw its history away.
    if (readWhole(path, content, reason) == Outcome::failed) {
        fail(path + QStringLiteral(": ") + reason);
        return;
    }
    if (content.size() > sizeLimit) {
        const QByteArray tail = content.right(keptSize);
        const qsizetype lineEnd = tail.indexOf('\n');
        content = lineEnd < 0 ? QByteArray() : tail.mid(lineEnd + 1);
    }
    content += line;
    // The mode is the temporary file's before it takes the log's name.
    if (const auto failure
        = platform::writeFileAtomically(path, content, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail(path + QStringLiteral(": ") + *failure);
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
    writer().submit([path, line] { write(path, line); });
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
    writer().waitForIdle();
}

} // namespace tarnwick::model::DiagnosticsStore
