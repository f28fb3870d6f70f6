#include "remote/passwordfile.h"

#include "platform/appfolders.h"
#include "platform/paths.h"
#include "remote/remoteprovider.h"

#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tarnwick::remote {

namespace {

using platform::Paths::decode;
using platform::Paths::encode;

// A folder only we can enter: a real folder (not a link), ours, closed to
// everyone else.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat info {};
    return !path.isEmpty() && lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// Files that outlived the run that made them (the process died): nobody
// holds their lock. A file younger than a few seconds is left alone, so a
// file between its creation and its lock is never taken for one.
void removeAbandoned(const QByteArray& folder)
{
    const int dirFd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, PasswordFile::prefix, strlen(PasswordFile::prefix)) != 0)
            continue;
        const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()
            && now - info.st_mtime > 10 && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirFd, entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

[[noreturn]] void refuse()
{
    throw CommandFailure(RemoteProvider::sshPrepareMessage);
}

} // namespace

QString PasswordFile::folder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        return decode(runtime);
    const QByteArray own = encode(platform::AppFolders::temporary()) + "/tarnwick-" + QByteArray::number(geteuid());
    if (mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(own) ? decode(own) : QString();
}

PasswordFile::PasswordFile(const QByteArray& contents)
{
    const QString where = folder();
    if (where.isEmpty())
        refuse();
    removeAbandoned(encode(where));
    m_path = where + QLatin1Char('/') + QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray path = encode(m_path);
    m_fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        refuse();
    // The mode is the one asked for, whatever the umask; the lock tells a
    // later run that this file is still in use.
    bool ready = fchmod(m_fd, 0600) == 0 && flock(m_fd, LOCK_EX) == 0;
    for (qsizetype written = 0; ready && written < contents.size();) {
        const ssize_t n = write(m_fd, contents.constData() + written, size_t(contents.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        ready = n > 0;
        written += n > 0 ? n : 0;
    }
    if (!ready) {
        unlink(path.constData());
        close(m_fd);
        refuse();
    }
}

PasswordFile::~PasswordFile()
{
    unlink(encode(m_path).constData());
    close(m_fd);
}

} // namespace tarnwick::remote
