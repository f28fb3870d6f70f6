// Downloads and uploads of files and folder trees. A tree is first read whole
// (every listing understood, every local entry of a kind we can send), then
// its files move over a few sessions at once, each session taking the next
// file as it finishes one.
//
// A download is written under a hidden staging name beside its target and
// renamed to the target's name last, never over an existing item; whatever
// fails, the staging item goes.

#include "remote/remoteprovider.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/linkcontainment.h"
#include "platform/paths.h"
#include "platform/treewalk.h"
#include "remote/remotedetail.h"
#include "remote/remotelisting.h"
#include "shared/storageerror.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::remote {

using platform::CancelToken;
using platform::FileDescriptor;
using platform::SystemError;
namespace Paths = platform::Paths;

const QString RemoteProvider::ftpLinkMessage
    = QStringLiteral("This FTP server cannot create symbolic links. The source was retained.");
const QString RemoteProvider::uploadKindMessage
    = QStringLiteral("Upload regular files or folders; symbolic links are not followed.");

QString RemoteProvider::changedDuringDownloadMessage(const QString& name)
{
    return QStringLiteral("‘%1’ changed on the server during the download. Nothing was kept; download it again.")
        .arg(name);
}

QString RemoteProvider::skippedLinkMessage(const QString& path)
{
    return QStringLiteral(
        "The symbolic link ‘%1’ was not downloaded: its target is unknown, absolute or outside the downloaded folder.")
        .arg(path);
}

namespace {

// What a download may send beyond the size its listing gave before it is
// stopped: a file that grows a little while it is read fails its size check
// afterwards, one whose size lies fills no disk.
std::int64_t downloadLimit(std::int64_t listed)
{
    return listed + 64 * 1024 + listed / 64;
}

QString joined(const QString& folder, const QString& relative)
{
    return Paths::trimmed(folder) + QLatin1Char('/') + relative;
}

QString relativeChild(const QString& parent, const QString& name)
{
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

bool exists(const QString& path)
{
    struct stat status { };
    return ::lstat(Paths::encode(path).constData(), &status) == 0;
}

// A remote tree read whole: its folders parents first, its files and its
// links, each with its path relative to the top.
struct RemoteTree {
    struct File {
        QString remote;
        QString relative;
        std::int64_t size = 0;
    };
    struct Link {
        QString relative;
        QString target;
    };
    QStringList folders;
    std::vector<File> files;
    std::vector<Link> links;
};

} // namespace

void detail::inSessions(const RemoteProvider& provider, std::size_t count, int sessions, const CancelToken& cancel,
    const std::function<void(RemoteSession&, std::size_t)>& job)
{
    if (count == 0)
        return;
    const std::size_t workers = std::min(std::size_t(std::max(sessions, 1)), count);
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::atomic<std::size_t> connected = 0;
    std::vector<std::exception_ptr> failures(workers);
    // One byte each: the workers write theirs at once.
    std::vector<char> refused(workers, false);
    const auto work = [&](std::size_t worker) {
        std::optional<SessionPool::Lease> lease;
        try {
            lease.emplace(provider.session(cancel));
            ++connected;
        } catch (const platform::CommandFailure&) {
            // A server that takes fewer connections from one address refuses
            // some (each in its own way): the sessions that got through take
            // the work.
            refused[worker] = true;
            failures[worker] = std::current_exception();
            return;
        } catch (...) {
            failures[worker] = std::current_exception();
            failed = true;
            return;
        }
        try {
            for (std::size_t index; !failed && (index = next++) < count;)
                job(**lease, index);
        } catch (...) {
            failures[worker] = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t worker = 1; worker < workers; ++worker)
        threads.emplace_back(work, worker);
    work(0);
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t worker = 0; worker < workers; ++worker)
        if (failures[worker] && !(refused[worker] && connected > 0))
            std::rethrow_exception(failures[worker]);
    if (next < count && connected == 0)
        std::rethrow_exception(failures[0]);
}

std::vector<std::vector<RemoteItem>> detail::listings(
    const RemoteProvider& provider, const QStringList& folders, const CancelToken& cancel)
{
    std::vector<std::vector<RemoteItem>> result(std::size_t(folders.size()));
    for (const QString& folder : folders)
        RemoteProvider::validatePath(folder);
    // A session lists one folder a round trip; many folders go over a few.
    const int sessions = folders.size() > 8 ? RemoteProvider::sftpSessions : 1;
    inSessions(provider, result.size(), sessions, cancel, [&](RemoteSession& session, std::size_t i) {
        result[i] = session.list(folders[qsizetype(i)]);
        RemoteListing::sort(result[i]);
    });
    return result;
}
void detail::walkRemoteTree(const RemoteProvider& provider, const QString& top,
    const std::function<void(const RemoteItem&, const QString&, const QString&)>& visit, const CancelToken& cancel)
{
    struct Folder {
        QString remote;
        QString relative;
    };
    std::vector<Folder> level{{top, {}}};
    while (!level.empty()) {
        QStringList paths;
        for (const Folder& folder : level)
            paths << folder.remote;
        const auto listed = listings(provider, paths, cancel);
        std::vector<Folder> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            for (const RemoteItem& item : listed[i]) {
                const QString remote = RemoteProvider::child(level[i].remote, item.name);
                const QString relative = relativeChild(level[i].relative, item.name);
                visit(item, remote, relative);
                if (item.directory && !item.isLink())
                    next.push_back({remote, relative});
            }
        }
        level = std::move(next);
    }
}

namespace {

RemoteTree readRemoteTree(const RemoteProvider& provider, const QString& top, const CancelToken& cancel)
{
    RemoteTree tree;
    detail::walkRemoteTree(
        provider, top,
        [&](const RemoteItem& item, const QString& remote, const QString& relative) {
            if (item.isLink())
                tree.links.push_back({relative, *item.linkTarget});
            else if (item.directory)
                tree.folders << relative;
            else
                tree.files.push_back({remote, relative, item.size});
        },
        cancel);
    return tree;
}
// One remote file to a new local file, stopped as the bytes arrive once
// more than its listed size and a margin came.
struct Fetch {
    QString remote;
    QString local;
    std::int64_t size = 0;
};

void fetchOne(RemoteSession& session, const Fetch& file)
{
    RemoteProvider::validatePath(file.remote);
    const FileDescriptor fd(::open(Paths::encode(file.local).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        SystemError::throwErrno(file.local);
    session.download(file.remote, fd.get(), downloadLimit(file.size));
}

void fetch(const RemoteProvider& provider, const std::vector<Fetch>& files, int sessions, const CancelToken& cancel)
{
    detail::inSessions(provider, files.size(), sessions, cancel,
        [&](RemoteSession& session, std::size_t i) { fetchOne(session, files[i]); });
}

// A file whose size is not the listed one changed while it was read, or
// between the listing and the read; either way the copy is not the file.
void checkSize(const QString& path, std::int64_t listed, const QString& name)
{
    struct stat status { };
    if (::lstat(Paths::encode(path).constData(), &status) != 0)
        SystemError::throwErrno(path);
    if (status.st_size != listed)
        throw platform::CommandFailure(RemoteProvider::changedDuringDownloadMessage(name));
}

// The staged tree holds exactly the listed folders and files, each file of
// its listed size; anything else changed on the server meanwhile.
void matchListed(const QString& root, const RemoteTree& tree, const QString& top, const CancelToken& cancel)
{
    QHash<QByteArray, std::int64_t> expected; // relative path -> size, -1 for a folder
    for (const QString& folder : tree.folders)
        expected.insert(Paths::encode(folder), -1);
    for (const RemoteTree::File& file : tree.files)
        expected.insert(Paths::encode(file.relative), file.size);
    const QByteArray prefix = Paths::encode(root) + '/';
    qsizetype seen = 0;
    platform::TreeWalk::walk(
        root,
        [&](const platform::TreeWalk::Entry& entry) {
            const QByteArray relative = entry.path.mid(prefix.size());
            const auto found = expected.constFind(relative);
            const bool folder = S_ISDIR(entry.status.st_mode);
            if (found == expected.cend() || (folder ? *found != -1 : *found != entry.status.st_size)
                || (!folder && !S_ISREG(entry.status.st_mode)))
                throw platform::CommandFailure(
                    RemoteProvider::changedDuringDownloadMessage(relativeChild(top, Paths::decode(relative))));
            ++seen;
            return platform::TreeWalk::Action::proceed;
        },
        cancel);
    if (seen != expected.size())
        throw platform::CommandFailure(RemoteProvider::changedDuringDownloadMessage(top));
}

// The hidden item a download is written under, removed when it goes unless
// it was moved to its final name.
class Staging {
public:
    explicit Staging(const QString& destination)
        : m_path(joined(destination,
            QStringLiteral(".Tarnwick-download-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()))
    {
    }
    ~Staging()
    {
        if (m_placed)
            return;
        try {
            platform::TreeWalk::removeTree(m_path);
        } catch (const std::exception&) {
            // Nothing there, or nothing more we could do.
        }
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const QString& path() const { return m_path; }

    // Never over an item that appeared meanwhile.
    void place(const QString& target, const QString& name)
    {
        if (::renameat2(AT_FDCWD, Paths::encode(m_path).constData(), AT_FDCWD, Paths::encode(target).constData(),
                RENAME_NOREPLACE)
            != 0) {
            if (errno == EEXIST)
                throw shared::StorageError::alreadyExists(name);
            SystemError::throwErrno(target);
        }
        m_placed = true;
    }

private:
    QString m_path;
    bool m_placed = false;
};

// Links come last, each only when it stays inside the downloaded folder,
// also through the links made before it; once all are made, each is checked
// again (a later link may change where an earlier one leads) until none
// leads out. Returns the links left out.
QStringList placeLinks(const QString& root, const std::vector<RemoteTree::Link>& links)
{
    QStringList skipped;
    if (links.empty())
        return skipped;
    const FileDescriptor rootFd(::open(Paths::encode(root).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd)
        SystemError::throwErrno(root);
    const auto folderOf = [](const QString& relative) {
        QStringList pieces = relative.split(QLatin1Char('/'));
        pieces.removeLast();
        return pieces;
    };
    std::vector<const RemoteTree::Link*> made;
    for (const RemoteTree::Link& link : links) {
        if (link.target.isEmpty()
            || !platform::LinkContainment::staysInside(rootFd.get(), folderOf(link.relative), link.target, true)) {
            skipped << link.relative;
            continue;
        }
        RemoteProvider::validatePath(link.target);
        const QString path = joined(root, link.relative);
        if (::symlink(Paths::encode(link.target).constData(), Paths::encode(path).constData()) != 0)
            SystemError::throwErrno(path);
        made.push_back(&link);
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (auto it = made.begin(); it != made.end();) {
            const RemoteTree::Link& link = **it;
            if (platform::LinkContainment::staysInside(rootFd.get(), folderOf(link.relative), link.target, true)) {
                ++it;
                continue;
            }
            const QString path = joined(root, link.relative);
            if (::unlink(Paths::encode(path).constData()) != 0)
                SystemError::throwErrno(path);
            skipped << link.relative;
            it = made.erase(it);
            changed = true;
        }
    }
    return skipped;
}

} // namespace

// Reports the bytes below the staging path while a download writes them:
// the tools print nothing we read while they run, but what they wrote is on
// our disk.
class StagingProgress {
public:
    StagingProgress(const QString& path, std::int64_t total, const RemoteProvider::TransferProgress& progress)
    {
        if (!progress)
            return;
        m_thread = std::jthread([path, total, progress](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any woken;
            std::unique_lock lock(mutex);
            // Woken early only by the end of the download.
            while (!woken.wait_for(lock, stop, std::chrono::milliseconds(250), [&] { return stop.stop_requested(); })) {
                std::int64_t done = 0;
                try {
                    done = std::int64_t(platform::TreeWalk::sum(path).regularFileBytes);
                } catch (const std::exception&) {
                    // Not made yet.
                }
                progress(std::min(done, total), total);
            }
        });
    }

private:
    std::jthread m_thread;
};


RemoteProvider::Download RemoteProvider::download(const RemoteItem& item, const QString& folder,
    const QString& destination, const CancelToken& cancel, int sessions, const TransferProgress& progress) const
{
    Download result{joined(destination, item.name), {}};
    if (exists(result.path))
        throw shared::StorageError::alreadyExists(item.name);
    const QString remote = child(folder, item.name);
    // A link is made only where its target stays inside what was
    // downloaded with it; alone, it holds nothing its target could name, so
    // the server would choose what it leads to among the user's own files.
    if (item.isLink())
        throw platform::CommandFailure(skippedLinkMessage(item.name));
    Staging staging(destination);
    if (!item.directory) {
        {
            StagingProgress watch(staging.path(), item.size, progress);
            fetchOne(*session(cancel), {remote, staging.path(), item.size});
        }
        checkSize(staging.path(), item.size, item.name);
        staging.place(result.path, item.name);
        if (progress)
            progress(item.size, item.size);
        return result;
    }
    const RemoteTree tree = readRemoteTree(*this, remote, cancel);
    if (sessions <= 0)
        sessions = m_connection.kind == RemoteProtocol::sftp ? sftpSessions : ftpSessions;
    std::int64_t total = 0;
    for (const RemoteTree::File& file : tree.files)
        total += file.size;
    std::optional<StagingProgress> watch(std::in_place, staging.path(), total, progress);
    if (::mkdir(Paths::encode(staging.path()).constData(), 0777) != 0)
        SystemError::throwErrno(staging.path());
    for (const QString& relative : tree.folders) {
        const QString path = joined(staging.path(), relative);
        if (::mkdir(Paths::encode(path).constData(), 0777) != 0)
            SystemError::throwErrno(path);
    }
    std::vector<Fetch> files;
    for (const RemoteTree::File& file : tree.files)
        files.push_back({file.remote, joined(staging.path(), file.relative), file.size});
    fetch(*this, files, sessions, cancel);
    // What was written must be what was listed.
    matchListed(staging.path(), tree, item.name, cancel);
    watch.reset();
    for (const QString& skipped : placeLinks(staging.path(), tree.links))
        result.skippedLinks << relativeChild(item.name, skipped);
    staging.place(result.path, item.name);
    if (progress)
        progress(total, total);
    return result;
}

void (*detail::afterLocalLook)(const QString& local) = nullptr;

void detail::readLocal(const QString& local, const QString& remote, bool ftp, LocalTree& tree)
{
    struct stat status { };
    if (::lstat(Paths::encode(local).constData(), &status) != 0)
        SystemError::throwErrno(local);
    if (afterLocalLook)
        afterLocalLook(local);
    switch (status.st_mode & S_IFMT) {
    case S_IFDIR: {
        tree.folders << remote;
        // A folder swapped for a link since the lstat is refused, not entered.
        for (const QString& name : platform::TreeWalk::entryNames(local, false))
            detail::readLocal(joined(local, name), RemoteProvider::child(remote, name), ftp, tree);
        break;
    }
    case S_IFLNK: {
        if (ftp)
            throw platform::CommandFailure(RemoteProvider::ftpLinkMessage);
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(Paths::encode(local).constData(), target.data(), std::size_t(target.size()));
        if (length < 0)
            SystemError::throwErrno(local);
        target.truncate(length);
        tree.links.emplace_back(Paths::decode(target), remote);
        break;
    }
    case S_IFREG:
        tree.files.emplace_back(local, remote);
        break;
    default:
        throw platform::CommandFailure(RemoteProvider::uploadKindMessage);
    }
}

detail::ItemSender::ItemSender(const RemoteProvider& provider, const QString& local, const QString& remote)
    : m_provider(provider)
    , m_local(Paths::trimmed(local))
    , m_remote(remote)
{
    RemoteProvider::validatePath(m_local);
    RemoteProvider::validatePath(m_remote);
    readLocal(m_local, m_remote, provider.connection().kind != RemoteProtocol::sftp, m_tree);
}

void detail::ItemSender::send(
    int sessions, const CancelToken& cancel, const std::function<void()>& foldersRefused) const
{
    if (!m_tree.folders.isEmpty()) {
        auto lease = m_provider.session(cancel);
        for (qsizetype i = 0; i < m_tree.folders.size(); ++i) {
            try {
                lease->makeFolder(m_tree.folders[i]);
            } catch (const platform::Cancelled&) {
                throw;
            } catch (const std::exception&) {
                if (i == 0 && foldersRefused)
                    foldersRefused();
                throw;
            }
        }
    }
    if (m_provider.connection().kind != RemoteProtocol::sftp)
        sessions = std::min(sessions, RemoteProvider::ftpSessions);
    inSessions(m_provider, m_tree.files.size(), sessions, cancel, [&](RemoteSession& session, std::size_t i) {
        const auto& [local, remote] = m_tree.files[i];
        const FileDescriptor fd(::open(Paths::encode(local).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            SystemError::throwErrno(local);
        session.upload(fd.get(), remote);
    });
    if (!m_tree.links.empty()) {
        auto lease = m_provider.session(cancel);
        for (const auto& [target, path] : m_tree.links) {
            RemoteProvider::validatePath(target);
            lease->makeLink(target, path);
        }
    }
}

void detail::ItemSender::fetchBack(const QString& copy, int sessions, const CancelToken& cancel) const
{
    RemoteProvider::validatePath(copy);
    std::vector<Fetch> files;
    const auto localOf = [&](const QString& remote) { return copy + remote.mid(m_remote.size()); };
    for (const auto& [local, remote] : m_tree.files) {
        struct stat status {};
        if (::lstat(Paths::encode(local).constData(), &status) != 0)
            SystemError::throwErrno(local);
        files.push_back({remote, localOf(remote), std::int64_t(status.st_size)});
    }
    for (const QString& folder : m_tree.folders) {
        const QString path = localOf(folder);
        if (::mkdir(Paths::encode(path).constData(), 0700) != 0)
            SystemError::throwErrno(path);
    }
    fetch(m_provider, files, sessions, cancel);
}

void RemoteProvider::upload(const QString& item, const QString& folder, const CancelToken& cancel) const
{
    const QString local = Paths::trimmed(item);
    const QString name = Paths::lastComponent(local);
    const QString remote = child(folder, name);
    const detail::ItemSender sender(*this, local, remote);
    const auto refuseTaken = [&] { detail::refuseListedName(*this, folder, name, cancel); };
    if (!sender.isFolder())
        refuseTaken();
    // Making the folder is the check that the name is free: made here, it
    // can't be one that appeared after a listing. A listing only says why
    // it failed.
    sender.send(m_connection.kind == RemoteProtocol::sftp ? sftpSessions : ftpSessions, cancel, refuseTaken);
}

} // namespace tarnwick::remote
