#include "model/window/diagnosticsstore.h"

#include "platform/appfolders.h"
#include "platform/atomicfile.h"
#include "platform/serialexecutor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// The folder was made when the line was logged: a folder gone since (a
// data folder removed meanwhile) is not made again from here.
void write(const QString& path, const QByteArray& line)
{
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return;
    QByteArray content;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        content = existing.readAll();
    content += line;
    if (content.size() > sizeLimit) {
        qsizetype start = content.size() - keptSize;
        // Keep whole lines: start after the first line break inside the cut.
        if (start > 0 && content.at(start - 1) != '\n') {
            const qsizetype lineEnd = content.indexOf('\n', start);
            start = lineEnd < 0 ? content.size() : lineEnd + 1;
        }
        content = content.mid(start);
    }
    platform::writeFileAtomically(path, content, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

QString logPath()
{
    return platform::AppFolders::applicationSupport() + QStringLiteral("/Logs/operations.log");
}

void append(const QString& message)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QByteArray line = (stamp + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
    const QString path = logPath();
    if (!platform::AppFolders::ensurePrivateFolder(QFileInfo(path).absolutePath()))
        return;
    writer().submit([path, line] { write(path, line); });
}

void flush()
{
    writer().waitForIdle();
}

} // namespace tarnwick::model::DiagnosticsStore
