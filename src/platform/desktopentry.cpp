/*
 * Builds the text of grouped key files, checks it with an external validator and puts it on disk.
 * A caller quotes an argument first, then render escapes the whole value, and install takes the
 * bytes through complaint before write touches the target. A snapshotOf taken beforehand lets
 * restore undo the change, and toMap and fromMap carry that snapshot through a QVariantMap.
 * Failures leave as exceptions, but a rejected entry is complaint's return value, which install
 * turns into one.
 */
#include "platform/desktopentry.h"

#include "platform/atomicfile.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/processservice.h"
#include "platform/subprocess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::platform::DesktopEntry {
namespace {

const QString validator = QStringLiteral("/usr/bin/desktop-file-validate");

QString quoted(const QString& argument, bool fieldCodes)
{
    // Two layers of escaping stack up: this one, then escapeValue in render. The argument a\b
    // becomes "a\\b" here and "a\\\\b" in the file, and a reader undoes them in the reverse order.
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        // With field codes on, 50% becomes "50%%"; a lone percent would be read as the start of a
        // code.
        if (fieldCodes && c == u'%')
            out += u'%';
        out += c;
    }
    return out + u'"';
}

} // namespace

QString escapeValue(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

QString execArgument(const QString& argument) { return quoted(argument, true); }
QString activationArgument(const QString& argument) { return quoted(argument, false); }

QByteArray render(const QString& group, const QList<QPair<QString, QString>>& keys)
{
    QByteArray out = '[' + group.toUtf8() + "]\n";
    for (const auto& [key, value] : keys)
        out += key.toUtf8() + '=' + escapeValue(value).toUtf8() + '\n';
    return out;
}

std::optional<QString> complaint(const QByteArray& bytes, const QString& fileName)
{
    // The folder and the copy in it are removed on leaving, also when something below throws.
    QTemporaryDir folder;
    if (!folder.isValid())
        throw CommandFailure(folder.errorString());
    const QString path = folder.filePath(fileName);
    if (const auto failure = writeFileAtomically(path, bytes))
        throw CommandFailure(*failure);
    SubprocessRequest request;
    request.program = validator;
    request.arguments = {path};
    const SubprocessResult result = Subprocess::run(request);
    if (result.status == 0)
        return std::nullopt;
    // The tool names the temporary file: the entry's own name says enough.
    QString said = QString::fromUtf8(result.output).trimmed();
    said.replace(path, fileName);
    // A failing status without output must still count as a complaint, since an empty optional
    // means the entry passed.
    return said.isEmpty() ? QStringLiteral("desktop-file-validate (%1)").arg(result.status) : said;
}

void write(const QString& path, const QByteArray& bytes)
{
    const QString folder = path.section(u'/', 0, -2);
    if (!QDir().mkpath(folder))
        throw SystemError(EACCES, folder);
    if (const auto failure = writeFileAtomically(path, bytes))
        throw CommandFailure(*failure);
}

void install(const QString& path, const QByteArray& bytes)
{
    if (const auto said = complaint(bytes, path.section(u'/', -1)))
        throw CommandFailure(*said);
    write(path, bytes);
}

QVariantMap Snapshot::toMap() const
{
    return {{QStringLiteral("existed"), existed}, {QStringLiteral("bytes"), bytes}};
}

std::optional<Snapshot> Snapshot::fromMap(const QVariantMap& map)
{
    const QVariant existed = map.value(QStringLiteral("existed"));
    const QVariant bytes = map.value(QStringLiteral("bytes"));
    // Both types must match exactly: a missing key yields an invalid QVariant, and bytes stored as
    // a string are refused, not converted.
    if (existed.typeId() != QMetaType::Bool || bytes.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return Snapshot{existed.toBool(), bytes.toByteArray()};
}

Snapshot snapshotOf(const QString& path)
{
    const QByteArray encoded = Paths::encode(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT may count as "no file": restore deletes the path for such a snapshot, so
        // other errors throw.
        if (errno == ENOENT)
            return {};
        SystemError::throwErrno(path);
    }
    Snapshot snapshot{true, {}};
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may change errno, so it is saved first.
            const int code = errno;
            ::close(fd);
            throw SystemError(code, path);
        }
        if (n == 0)
            break;
        snapshot.bytes.append(buffer, n);
    }
    ::close(fd);
    return snapshot;
}

void restore(const QString& path, const Snapshot& snapshot)
{
    if (snapshot.existed)
        return write(path, snapshot.bytes);
    // A file already gone is the state this snapshot asks for.
    if (::unlink(Paths::encode(path).constData()) != 0 && errno != ENOENT)
        SystemError::throwErrno(path);
}

} // namespace tarnwick::platform::DesktopEntry
