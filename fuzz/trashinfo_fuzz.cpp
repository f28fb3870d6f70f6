// Fuzz target of ".trashinfo" files, as found in the Trash folder of a
// stranger's drive: any file is refused with an Error or names an absolute
// path, and a relative path never leads out of the drive.
// Links: tarnwick_platform

#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

using namespace tarnwick::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir drive;
    static const QString info = [] {
        QDir().mkpath(drive.path() + QStringLiteral("/.Trash-0/info"));
        return drive.path() + QStringLiteral("/.Trash-0/info/item.trashinfo");
    }();
    if (size == 0)
        return 0;
    // The first byte picks a whole file, or a path put in a sound one.
    const bool wholeFile = data[0] % 2;
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QByteArray value = QByteArray(bytes).replace('\n', ' ').trimmed();
    if (!wholeFile)
        bytes = "[Trash Info]\nPath=" + value + "\nDeletionDate=2020-01-02T03:04:05\n";
    {
        QFile file(info);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            __builtin_trap();
    }
    Trash::Info read;
    try {
        read = Trash::readInfo(info);
    } catch (const Error&) {
        return 0;
    }
    const QString& path = read.originalPath;
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        __builtin_trap();
    // A relative path names an item on the drive itself.
    if (!wholeFile && !QByteArray::fromPercentEncoding(value).startsWith('/')
        && !path.startsWith(drive.path() + QLatin1Char('/')))
        __builtin_trap();
    return 0;
}
