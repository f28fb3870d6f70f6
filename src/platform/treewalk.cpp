#include "platform/treewalk.h"

#include "platform/fd.h"
#include "platform/paths.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace tarnwick::platform::TreeWalk {

namespace {

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

SystemError errorAt(int code, const QByteArray& path)
{
    return SystemError(code, Paths::decode(path));
}

// O_NOFOLLOW makes a link in place of the folder fail (ELOOP) instead of
// being entered.
FileDescriptor openFolderAt(int parentFd, const char* name)
{
    return FileDescriptor(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Reads the next entry; nullptr at the end. A read error throws.
dirent* nextEntry(DIR* stream, const QByteArray& folderPath)
{
    errno = 0;
    dirent* entry = ::readdir(stream);
    if (!entry && errno != 0)
        throw errorAt(errno, folderPath);
    return entry;
}

struct Walker {
    const std::function<Action(const Entry&)>& visit;
    const CancelToken& cancel;
    const ErrorHandler& onError;
    bool stopped = false;

    void report(const SystemError& error)
    {
        if (!onError || !onError(error))
            throw error;
    }

    void folder(FileDescriptor fd, QByteArray& path, int depth)
    {
        DirectoryStream stream = DirectoryStream::fromDescriptor(fd);
        if (!stream) {
            report(errorAt(errno, path));
            return;
        }
        const qsizetype base = path.size();
        while (!stopped) {
            dirent* item = nullptr;
            try {
                item = nextEntry(stream.get(), path);
            } catch (const SystemError& error) {
                report(error);
                return;
            }
            if (!item)
                return;
            if (isDotOrDotDot(item->d_name))
                continue;
            cancel.check();
            const QByteArray name(item->d_name);
            path.truncate(base);
            path += '/';
            path += name;
            struct stat status;
            if (::fstatat(stream.descriptor(), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                report(errorAt(errno, path));
                continue;
            }
            const Action action = visit(Entry{stream.descriptor(), name, path, status, depth});
            if (action == Action::stop) {
                stopped = true;
                return;
            }
            if (action == Action::proceed && S_ISDIR(status.st_mode)) {
                FileDescriptor child = openFolderAt(stream.descriptor(), item->d_name);
                if (!child)
                    report(errorAt(errno, path));
                else
                    folder(std::move(child), path, depth + 1);
            }
        }
        path.truncate(base);
    }
};

// Empties the open folder `fd` depth first. Links are unlinked, never
// entered: every folder is opened with O_NOFOLLOW relative to its parent.
void emptyFolder(int fd, QByteArray& path, const CancelToken& cancel)
{
    FileDescriptor own(::dup(fd));
    if (!own)
        throw errorAt(errno, path);
    DirectoryStream stream = DirectoryStream::fromDescriptor(own);
    if (!stream)
        throw errorAt(errno, path);
    const qsizetype base = path.size();
    while (dirent* item = nextEntry(stream.get(), path)) {
        if (isDotOrDotDot(item->d_name))
            continue;
        cancel.check();
        path.truncate(base);
        path += '/';
        path += item->d_name;
        bool folder = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(fd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                throw errorAt(errno, path);
            folder = S_ISDIR(status.st_mode);
        }
        if (!folder && ::unlinkat(fd, item->d_name, 0) == 0)
            continue;
        if (!folder && errno != EISDIR)
            throw errorAt(errno, path);
        FileDescriptor child = openFolderAt(fd, item->d_name);
        if (!child)
            throw errorAt(errno, path);
        emptyFolder(child.get(), path, cancel);
        if (::unlinkat(fd, item->d_name, AT_REMOVEDIR) != 0)
            throw errorAt(errno, path);
    }
    path.truncate(base);
}

struct Summer {
    const CancelToken& cancel;
    Totals totals;
    // Only files with several links are remembered.
    std::set<std::pair<dev_t, ino_t>> seenInodes;

    bool firstSighting(const struct stat& status)
    {
        if (status.st_nlink <= 1 || S_ISDIR(status.st_mode))
            return true;
        return seenInodes.insert({status.st_dev, status.st_ino}).second;
    }

    void folder(int fd, QByteArray& path)
    {
        FileDescriptor own(::dup(fd));
        DirectoryStream stream = DirectoryStream::fromDescriptor(own);
        if (!stream) {
            totals.lastError = errorAt(errno, path);
            return;
        }
        const qsizetype base = path.size();
        for (;;) {
            dirent* item = nullptr;
            try {
                item = nextEntry(stream.get(), path);
            } catch (const SystemError& error) {
                totals.lastError = error;
                break;
            }
            if (!item)
                break;
            if (isDotOrDotDot(item->d_name))
                continue;
            cancel.check();
            struct stat status;
            if (::fstatat(fd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                path.truncate(base);
                totals.lastError = errorAt(errno, path + '/' + item->d_name);
                continue;
            }
            ++totals.entries;
            if (S_ISREG(status.st_mode))
                totals.regularFileBytes += std::uint64_t(status.st_size);
            if (firstSighting(status))
                totals.apparentBytes += std::uint64_t(status.st_size);
            if (!S_ISDIR(status.st_mode))
                continue;
            path.truncate(base);
            path += '/';
            path += item->d_name;
            FileDescriptor child = openFolderAt(fd, item->d_name);
            if (!child)
                totals.lastError = errorAt(errno, path);
            else
                folder(child.get(), path);
        }
        path.truncate(base);
    }
};

} // namespace

void walk(const QString& root, const std::function<Action(const Entry&)>& visit, const CancelToken& cancel,
    const ErrorHandler& onError)
{
    QByteArray path = Paths::trimmed(Paths::encode(root));
    FileDescriptor fd = openFolderAt(AT_FDCWD, path.constData());
    if (!fd)
        throw errorAt(errno, path);
    // Children of the root are "/name", not "//name".
    if (path == "/")
        path.clear();
    Walker walker{visit, cancel, onError};
    walker.folder(std::move(fd), path, 1);
}

void removeTree(const QString& path, const CancelToken& cancel)
{
    cancel.check();
    auto [parentPath, name] = Paths::split(Paths::encode(path));
    if (name.isEmpty())
        throw SystemError(EINVAL, path);
    FileDescriptor parent(::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        throw SystemError(errno, path);
    removeTreeAt(parent.get(), name, path, cancel);
}

void removeTreeAt(int parentFd, const QByteArray& name, const QString& path, const CancelToken& cancel)
{
    cancel.check();
    struct stat status;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError(errno, path);
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(parentFd, name.constData(), 0) != 0)
            throw SystemError(errno, path);
        return;
    }
    FileDescriptor folder = openFolderAt(parentFd, name.constData());
    if (!folder)
        throw SystemError(errno, path);
    QByteArray walked = Paths::encode(path);
    emptyFolder(folder.get(), walked, cancel);
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0)
        throw SystemError(errno, path);
}

Totals sum(const QString& path, const CancelToken& cancel)
{
    cancel.check();
    QByteArray bytes = Paths::encode(path);
    struct stat status;
    if (::fstatat(AT_FDCWD, bytes.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError(errno, path);
    Summer summer{cancel, {}, {}};
    summer.totals.apparentBytes = std::uint64_t(status.st_size);
    if (S_ISREG(status.st_mode))
        summer.totals.regularFileBytes = std::uint64_t(status.st_size);
    if (!S_ISDIR(status.st_mode))
        return summer.totals;
    FileDescriptor fd = openFolderAt(AT_FDCWD, bytes.constData());
    if (!fd)
        throw SystemError(errno, path);
    bytes = Paths::trimmed(std::move(bytes));
    if (bytes == "/")
        bytes.clear();
    summer.folder(fd.get(), bytes);
    return std::move(summer.totals);
}

} // namespace tarnwick::platform::TreeWalk
