#pragma once
// Helpers shared by the storage service's tests: URLs, snapshots of real
// trees (to prove that nothing was lost or changed), and a search for
// staging entries left behind.

#include "platform/appfolders.h"
#include "platform/serialexecutor.h"
#include "storage/storageservice.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <map>

#include <unistd.h>

// Readable failure messages for Qt values.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* out)
{
    *out << url.toString().toStdString();
}

namespace tarnwick::test {

inline QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

inline storage::OperationReport await(QFuture<storage::OperationReport> future)
{
    return platform::await(std::move(future));
}

// Relative path -> "file <sha256>", "link <target>" or "folder", for every
// entry of a tree (hidden ones included) and the root itself ("").
using TreeSnapshot = std::map<QString, QString>;

inline QString describeEntry(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
        return QStringLiteral("link ") + QFile::decodeName(QByteArray(target, length < 0 ? 0 : int(length)));
    }
    if (info.isDir())
        return QStringLiteral("folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (QByteArray chunk = file.read(1 << 20); !chunk.isEmpty(); chunk = file.read(1 << 20))
        hash.addData(chunk);
    return QStringLiteral("file ") + QString::fromLatin1(hash.result().toHex());
}

inline TreeSnapshot snapshot(const QString& root, bool withTrashFolders = false)
{
    TreeSnapshot tree;
    if (!QFileInfo(root).exists() && !QFileInfo(root).isSymLink())
        return tree;
    tree[QString()] = describeEntry(root);
    if (!QFileInfo(root).isDir() || QFileInfo(root).isSymLink())
        return tree;
    const QString state = platform::AppFolders::stateHome();
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        // The Trash of a volume appears at its top when something there was
        // trashed; it is no user item.
        if (!withTrashFolders && relative.startsWith(QLatin1String(".Trash-")))
            continue;
        // Nor is the program's own state (its intent journal), nor the
        // folders that lead to it.
        if (path == state || path.startsWith(state + u'/') || state.startsWith(path + u'/'))
            continue;
        tree[relative] = describeEntry(path);
    }
    return tree;
}

// Every staging entry (".Tarnwick-…" or ".tarnwick-rename-…") below root.
inline QStringList stagingEntries(const QString& root)
{
    QStringList found;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QLatin1String(".Tarnwick-")) || name.startsWith(QLatin1String(".tarnwick-")))
            found.append(path);
    }
    return found;
}

inline QStringList entryNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline std::vector<QUrl> urls(const QStringList& paths)
{
    std::vector<QUrl> list;
    for (const auto& path : paths)
        list.push_back(url(path));
    return list;
}

// A file of `size` bytes that are not all alike (so a copy is really read).
inline void writePatternFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + 7) & 0xff);
    for (qint64 written = 0; written < size;) {
        const qint64 chunk = std::min<qint64>(block.size(), size - written);
        block[0] = char(written >> 20);
        ASSERT_EQ(file.write(block.constData(), chunk), chunk);
        written += chunk;
    }
}

} // namespace tarnwick::test
