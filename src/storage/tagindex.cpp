/*
 * Keeps a file of NUL-ended paths and finds the entries on disk that belong in it. Single paths
 * are appended as they are tagged; the whole file is swapped when a caller passes fresh finds to
 * replace(), since walk() itself only returns them. Reading drops repeats and cut records, so
 * appends need no look at what is already there. The file is the only state, and a failure to read
 * an entry or a folder costs that entry or folder, not the walk.
 */
#include "storage/tagindex.h"

#include "platform/appfolders.h"
#include "platform/atomicfile.h"
#include "platform/paths.h"
#include "platform/tagattribute.h"

#include <QByteArrayView>
#include <QFile>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarnwick::storage::TagIndex {

namespace {

// Deeper trees are left unwalked rather than holding a descriptor per level.
constexpr int maximumDepth = 200;

// The kernel hands the names back to back, each ended by a NUL: in "user.a\0user.b\0" the names
// span bytes 0 to 5 and 7 to 12. Whole names are compared, so a longer name that merely begins
// like a tag attribute does not count.
bool namesTag(const char* names, ssize_t length)
{
    const QByteArrayView all(names, length);
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf('\0', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView name = all.sliced(start, end - start);
        if (name == platform::TagAttribute::xdgTagsAttribute || name == platform::TagAttribute::tagsAttribute)
            return true;
        start = end + 1;
    }
    return false;
}

// Asks about a link itself, not its target. A failure counts as untagged, which lets the walk go
// on past entries it cannot query.
bool hasTagAttribute(const QByteArray& path)
{
    char buffer[4096];
    ssize_t length = ::llistxattr(path.constData(), buffer, sizeof buffer);
    if (length > 0)
        return namesTag(buffer, length);
    if (length < 0 && errno == ERANGE) {
        // Many attributes: ask for the size, then read them all.
        const ssize_t size = ::llistxattr(path.constData(), nullptr, 0);
        if (size <= 0)
            return false;
        std::unique_ptr<char[]> names(new char[size_t(size)]);
        length = ::llistxattr(path.constData(), names.get(), size_t(size));
        return length > 0 && namesTag(names.get(), length);
    }
    return false;
}

// closedir() also closes the descriptor the stream was made from, so once a Dir holds the stream
// nobody else may close that descriptor.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A folder being read: its stream and its path with a final "/".
struct Level {
    Dir dir;
    QByteArray path;
};

} // namespace

QString location()
{
    return platform::AppFolders::caches() + QStringLiteral("/tagged-items");
}

void note(const QString& path)
{
    if (!platform::AppFolders::ensurePrivateFolder(platform::AppFolders::caches()))
        return;
    const QByteArray file = platform::Paths::encode(location());
    // O_NOFOLLOW refuses a link placed under the list's name, and the mode counts only when this
    // call creates the file.
    const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat status {};
    // Past its cap the list waits for the next walk to rewrite it.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < maximumListBytes) {
        // The size is checked before the write, so the last record may run past the cap;
        // recorded() stops at the cap and drops the cut piece.
        const QByteArray record = platform::Paths::encode(path) + '\0';
        [[maybe_unused]] const ssize_t written = ::write(fd, record.constData(), size_t(record.size()));
    }
    ::close(fd);
}

std::vector<QString> recorded()
{
    QFile file(location());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(maximumListBytes);
    std::vector<QString> paths;
    // The set holds views into `bytes`, which must therefore stay unchanged until the loop ends.
    // "/a", "/b", "/a" comes back as "/a", "/b".
    QSet<QByteArrayView> seen;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\0', start);
        if (end < 0)
            break; // a record cut by the cap or by a crash mid-write
        const QByteArrayView record(bytes.constData() + start, end - start);
        start = end + 1;
        if (record.isEmpty() || record.front() != '/' || seen.contains(record))
            continue;
        seen.insert(record);
        paths.push_back(platform::Paths::decode(record.toByteArray()));
    }
    return paths;
}

bool replace(const std::vector<QString>& paths)
{
    if (!platform::AppFolders::ensurePrivateFolder(platform::AppFolders::caches()))
        return false;
    QByteArray bytes;
    // Paths are written as given, repeats included. An empty vector leaves an empty file, which
    // reads back as no paths.
    for (const QString& path : paths)
        bytes += platform::Paths::encode(path) + '\0';
    return !platform::writeFileAtomically(location(), bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

WalkResult walk(const std::vector<QString>& roots, const platform::CancelToken& cancel, qint64 maximumEntries)
{
    WalkResult result;
    for (const QString& root : roots) {
        if (cancel.isCancelled() || result.truncated)
            break;
        QByteArray rootPath = platform::Paths::encode(platform::Paths::trimmed(root));
        if (rootPath.isEmpty())
            continue;
        // A root is tested before it is opened, so a root that is a plain file or a link can still
        // be reported although it is never entered.
        ++result.visited;
        if (hasTagAttribute(rootPath))
            result.tagged.push_back(platform::Paths::decode(rootPath));
        const int rootFd = ::open(rootPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (rootFd < 0)
            continue;
        struct stat rootStatus {};
        if (::fstat(rootFd, &rootStatus) != 0) {
            ::close(rootFd);
            continue;
        }
        // The stream owns the descriptor only once fdopendir() succeeds; on failure it is still
        // ours to close.
        Dir rootDir(::fdopendir(rootFd));
        if (!rootDir) {
            ::close(rootFd);
            continue;
        }
        std::vector<Level> stack;
        // "/" keeps its single slash, giving "/usr" for a child, while "/home" becomes "/home/"
        // first.
        stack.push_back({std::move(rootDir), rootPath == "/" ? rootPath : rootPath + '/'});
        // Pre-order: a subfolder is entered as soon as it is met, so only one
        // stream per level is open.
        while (!stack.empty()) {
            if (cancel.isCancelled())
                return result;
            Level& level = stack.back();
            errno = 0;
            const dirent* entry = ::readdir(level.dir.get());
            // The end of a folder and a read error both finish the level. Popping closes the
            // stream and leaves `level` dangling, so the loop starts over at once.
            if (!entry) {
                stack.pop_back();
                continue;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            // The root counts too: with a limit of 10 and one root, nine entries below it are
            // examined and the tenth sets `truncated`, leaving `visited` at 11.
            if (++result.visited > maximumEntries) {
                result.truncated = true;
                return result;
            }
            QByteArray path = level.path + name;
            if (hasTagAttribute(path))
                result.tagged.push_back(platform::Paths::decode(path));
            unsigned char type = entry->d_type;
            // Some file systems do not report a type. Only folders matter from here on, so
            // everything else may pass as a regular file.
            if (type == DT_UNKNOWN) {
                struct stat status {};
                if (::fstatat(::dirfd(level.dir.get()), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
            }
            // A hidden folder has had its own attributes tested by now; only its contents are left
            // out. The root is level 1 of the stack.
            if (type != DT_DIR || name[0] == '.' || int(stack.size()) >= maximumDepth)
                continue;
            // Opening through the parent's descriptor still reaches the right folder if an
            // ancestor was renamed, and O_NOFOLLOW covers a name that became a link since it was
            // listed.
            const int fd = ::openat(::dirfd(level.dir.get()), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat status {};
            if (::fstat(fd, &status) != 0 || status.st_dev != rootStatus.st_dev) {
                ::close(fd);
                continue;
            }
            Dir child(::fdopendir(fd));
            if (!child) {
                ::close(fd);
                continue;
            }
            path += '/';
            // Growing the stack may move its levels, so `level` must not be used after this.
            stack.push_back({std::move(child), std::move(path)});
        }
    }
    return result;
}

} // namespace tarnwick::storage::TagIndex
