#pragma once
// Fixtures of the archive tests, made with the real tools and Python's
// tarfile and zipfile in the test's temporary folder; no archive is checked
// in.

#include "platform/error.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QMap>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

namespace tarnwick::test {

// The message of what `call` threw, or "(no failure)".
inline QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const platform::Error& error) {
        return error.localizedDescription();
    }
    return QStringLiteral("(no failure)");
}

// Python with `add(t, name, data, type, linkname, mode)` for tar entries,
// `mtime` 2001-09-09, and the archive's path in `path`.
inline const char* pythonPrelude = R"(
import io, os, sys, tarfile, zipfile
path = sys.argv[1]
def add(t, name, data=b'', type=tarfile.REGTYPE, linkname='', mode=0o644, size=None):
    i = tarfile.TarInfo(name)
    i.type = type; i.linkname = linkname; i.mode = mode; i.mtime = 1000000000
    i.size = len(data) if size is None else size
    t.addfile(i, io.BytesIO(data) if type == tarfile.REGTYPE else None)
)";

// Runs the prelude and `script` with the archive path; fails the test when
// Python fails.
inline void makeWithPython(const QString& archive, const QString& script)
{
    const CommandOutput out = runCommand(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromUtf8(pythonPrelude) + script, archive});
    ASSERT_EQ(out.exitCode, 0) << out.standardError.toStdString();
}

// This test executable, to run one of its tests again in a child that is
// killed midway.
inline QString thisTestProgram()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

inline void runTool(const QString& program, const QStringList& arguments, const QString& directory = {})
{
    QStringList args = arguments;
    CommandOutput out;
    if (directory.isEmpty())
        out = runCommand(program, args);
    else
        out = runCommand(QStringLiteral("/usr/bin/env"), QStringList{QStringLiteral("-C"), directory, program} + args);
    ASSERT_EQ(out.exitCode, 0) << program.toStdString() << ": " << out.standardOutput.toStdString()
                               << out.standardError.toStdString();
}

// Every item below `root`: relative path → "<type> <mode> <mtime> <sha256 or
// link target>"; what two trees are compared by.
inline std::map<std::string, std::string> treeOf(const QString& root, bool withTimes = true)
{
    std::map<std::string, std::string> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        QString description;
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            description = QStringLiteral("link ") + QString::fromUtf8(target, int(n));
        } else if (S_ISDIR(status.st_mode)) {
            description = QStringLiteral("dir %1").arg(status.st_mode & 07777, 0, 8);
        } else {
            description = QStringLiteral("file %1 %2")
                              .arg(status.st_mode & 07777, 0, 8)
                              .arg(QString::fromLatin1(
                                  QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex()));
        }
        if (withTimes && !S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode))
            description += QStringLiteral(" %1").arg(status.st_mtim.tv_sec);
        tree[path.mid(root.size() + 1).toStdString()] = description.toStdString();
    }
    return tree;
}

// XDG_RUNTIME_DIR pointed at a fresh private folder on a memory file system
// (/dev/shm) while it lives, as a session has one; restored and removed
// after.
class RuntimeFolder {
public:
    RuntimeFolder()
        : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        QByteArray pattern("/dev/shm/tarnwick-test-XXXXXX");
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_path = QFile::decodeName(pattern);
        qputenv("XDG_RUNTIME_DIR", pattern);
    }
    ~RuntimeFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(m_path).toStdString()), ignored);
        if (m_saved.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_saved);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    const QString& path() const { return m_path; }

private:
    QByteArray m_saved;
    QString m_path;
};

} // namespace tarnwick::test
