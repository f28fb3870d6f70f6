/*
 * Finds shipped files and resolves functions in shipped modules. function() asks find() for the
 * path on first use, and find() passes its first hit through trusted(), so a file is checked
 * before it is loaded. Loaded modules are kept in a table behind a mutex.
 */
#include "platform/modules.h"

#include "platform/paths.h"

#include <QHash>
#include <QLibrary>

#include <mutex>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::Modules {

namespace {

QString programFolder()
{
    char buffer[PATH_MAX];
    // readlink() adds no terminating zero, so the length it returns marks the end of the path.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    const QString program = Paths::decode(QByteArray(buffer, length));
    return program.left(program.lastIndexOf(QLatin1Char('/')));
}

bool ownedSafely(const struct stat& status)
{
    // The effective user counts here. Mode 0755 passes, while 0775 fails on the group's write bit.
    const bool owner = status.st_uid == 0 || status.st_uid == ::geteuid();
    return owner && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool trusted(const QString& path)
{
    const QByteArray file = Paths::encode(path);
    struct stat status {};
    // lstat() doesn't follow a link, so a link in place of the file is refused as not regular.
    if (::lstat(file.constData(), &status) != 0 || !S_ISREG(status.st_mode) || !ownedSafely(status))
        return false;
    // The slash is kept so that a file at the top gives "/" and not an empty path.
    const QByteArray folder = file.left(file.lastIndexOf('/') + 1);
    struct stat folderStatus {};
    return ::stat(folder.constData(), &folderStatus) == 0 && ownedSafely(folderStatus);
}

QString find(const QString& name)
{
    QStringList folders { programFolder(), QStringLiteral(TARNWICK_HELPER_INSTALL_DIR) };
    const QByteArray testFolder = qgetenv("TARNWICK_TEST_HELPER_DIR");
    if (!testFolder.isEmpty())
        folders.prepend(Paths::decode(testFolder));
    for (const QString& folder : std::as_const(folders)) {
        if (folder.isEmpty())
            continue;
        const QString candidate = folder + QLatin1Char('/') + name;
        struct stat status {};
        // The first place that has the name decides: a refused file ends the search and doesn't
        // fall through to a later folder.
        if (::lstat(Paths::encode(candidate).constData(), &status) == 0)
            return trusted(candidate) ? candidate : QString();
    }
    return {};
}

QFunctionPointer function(const QString& name, const char* symbol)
{
    static std::mutex mutex;
    static QHash<QString, QLibrary*> loaded;
    const std::lock_guard lock(mutex);
    // A name not found leaves a null entry behind, so the next call searches again.
    QLibrary*& library = loaded[name];
    if (!library) {
        const QString path = find(name);
        if (path.isEmpty())
            return nullptr;
        library = new QLibrary(path);
    }
    return library->resolve(symbol);
}

} // namespace tarnwick::platform::Modules
