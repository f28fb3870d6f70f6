// Downloads and uploads of files and folder trees. A tree is first read whole
// (every listing understood, every local entry of a kind we can send), then
// moved with as few tool runs as the tools allow: one sftp batch, or one curl
// run over one connection, for all the files of a transfer, since a login
// per file costs more than most files.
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

// Enough commands for any tree, little enough output per run to stay far
// below the runner's capture limit.
constexpr qsizetype filesPerRun = 2000;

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

// The listings of several folders in one sftp session: the output of each
// "ls" runs from its echoed command to the next echoed command. Anything
// else (a name with a line break faking an echo) refuses the listings.
std::vector<std::vector<RemoteItem>> sftpListings(
    const RemoteProvider& provider, const QStringList& folders, const CancelToken& cancel)
{
    QList<QByteArray> commands;
    for (const QString& folder : folders) {
        RemoteProvider::validatePath(folder);
        commands << "cd " + RemoteProvider::sftpQuoted(folder) << "ls -lan";
    }
    const QByteArray output = provider.sftp(commands, cancel).data;
    QList<QByteArray> chunks;
    bool inListing = false;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("sftp> ")) {
            inListing = line == "sftp> ls -lan";
            if (inListing)
                chunks.append(QByteArray());
        } else if (inListing) {
            chunks.last() += line + '\n';
        } else if (!line.trimmed().isEmpty()) {
            throw platform::CommandFailure(RemoteProvider::unsupportedListingMessage);
        }
    }
    if (chunks.size() != folders.size())
        throw platform::CommandFailure(RemoteProvider::unsupportedListingMessage);
    std::vector<std::vector<RemoteItem>> listings;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        listings.push_back(RemoteListing::checkedListing(Paths::decode(chunks[i]), RemoteListing::Form::sftp));
        detail::settleSftpNames(provider, folders[i], listings.back(), cancel);
        RemoteListing::sort(listings.back());
    }
    return listings;
}

// The listings of several folders in one curl run over one connection, each
// into a file of its own: MLSD, or LIST where MLSD fails or is not
// understood, as a single listing does.
// The largest file in `folder` (not below it).
std::int64_t largestFile(const QByteArray& folder)
{
    std::int64_t largest = 0;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            struct stat status {};
            if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
                largest = std::max<std::int64_t>(largest, status.st_size);
        }
        ::closedir(dir);
    }
    return largest;
}

std::vector<std::vector<RemoteItem>> ftpListings(
    const RemoteProvider& provider, const QStringList& folders, const CancelToken& cancel)
{
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        throw platform::CommandFailure(RemoteProvider::unsupportedListingMessage);
    // curl writes each listing to disk as it comes: a server that never ends
    // one is stopped at the size a single listing may reach, not at a full disk.
    const CancelToken limited;
    std::atomic<bool> overflowed = false;
    std::mutex watchMutex;
    std::condition_variable_any watchWake;
    std::jthread watch([&, folder = Paths::encode(scratch.path())](std::stop_token stop) {
        std::unique_lock lock(watchMutex);
        while (!stop.stop_requested()) {
            if (cancel.isCancelled() || largestFile(folder) > platform::ProcessService::captureLimit) {
                overflowed = !cancel.isCancelled();
                limited.cancel();
                return;
            }
            watchWake.wait_for(lock, stop, std::chrono::milliseconds(20), [] { return false; });
        }
    });
    const auto refuseOverflow = [&] {
        if (overflowed)
            throw platform::CommandFailure(platform::ProcessService::overflowMessage);
    };
    for (const detail::FtpListingAttempt& attempt : detail::ftpListingAttempts(provider)) {
        const bool mlsd = attempt.form == RemoteListing::Form::mlsd;
        QStringList arguments = QStringList{QStringLiteral("--fail-early")} + attempt.arguments;
        for (qsizetype i = 0; i < folders.size(); ++i)
            arguments << QStringLiteral("--output") << scratch.filePath(QStringLiteral("%1-%2").arg(mlsd).arg(i))
                      << provider.remoteURL(folders[i], true);
        try {
            if (!attempt.ran(provider, provider.curl(arguments, limited, attempt.accepted)))
                continue;
            std::vector<std::vector<RemoteItem>> listings;
            for (qsizetype i = 0; i < folders.size(); ++i) {
                // curl makes no file for a listing without a byte.
                QFile output(scratch.filePath(QStringLiteral("%1-%2").arg(mlsd).arg(i)));
                if (output.size() > platform::ProcessService::captureLimit)
                    throw platform::CommandFailure(platform::ProcessService::overflowMessage);
                const QByteArray text = output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray();
                listings.push_back(RemoteListing::checkedListing(Paths::decode(text), attempt.form));
                RemoteListing::sort(listings.back());
            }
            attempt.understood(provider);
            return listings;
        } catch (const platform::Cancelled&) {
            refuseOverflow();
            throw;
        } catch (const std::exception&) {
            refuseOverflow();
            if (!mlsd)
                throw;
        }
    }
    return {};
}

} // namespace

std::vector<detail::FtpListingAttempt> detail::ftpListingAttempts(const RemoteProvider& provider)
{
    std::vector<FtpListingAttempt> attempts;
    switch (provider.mlsd()) {
    case RemoteProvider::Mlsd::unknown:
        // A server without MLST has no MLSD either. Asked on the control
        // connection, MLST is refused in one answer; a refused MLSD costs a
        // data connection, and curl then waits for a timer (200 ms or 1 s)
        // on servers that begin the data connection's TLS only later.
        attempts.push_back({RemoteListing::Form::mlsd,
            {QStringLiteral("--quote"), QStringLiteral("MLST"), QStringLiteral("--request"), QStringLiteral("MLSD")},
            {RemoteProvider::curlQuoteRefused}});
        break;
    case RemoteProvider::Mlsd::present:
        attempts.push_back({RemoteListing::Form::mlsd, {QStringLiteral("--request"), QStringLiteral("MLSD")}, {}});
        break;
    case RemoteProvider::Mlsd::absent:
        break;
    }
    // -a: names that begin with a dot are entries like any other.
    attempts.push_back({RemoteListing::Form::list, {QStringLiteral("--request"), QStringLiteral("LIST -a")}, {}});
    return attempts;
}

bool detail::FtpListingAttempt::ran(const RemoteProvider& provider, const CommandResult& result) const
{
    if (result.status == 0)
        return true;
    provider.setMlsd(RemoteProvider::Mlsd::absent);
    return false;
}

void detail::FtpListingAttempt::understood(const RemoteProvider& provider) const
{
    if (form == RemoteListing::Form::mlsd)
        provider.setMlsd(RemoteProvider::Mlsd::present);
}

std::vector<std::vector<RemoteItem>> detail::listings(
    const RemoteProvider& provider, const QStringList& folders, const CancelToken& cancel)
{
    std::vector<std::vector<RemoteItem>> result;
    for (qsizetype start = 0; start < folders.size(); start += filesPerRun) {
        const QStringList part = folders.mid(start, filesPerRun);
        auto listed = provider.connection().kind == RemoteProtocol::sftp ? sftpListings(provider, part, cancel)
                                                                         : ftpListings(provider, part, cancel);
        std::move(listed.begin(), listed.end(), std::back_inserter(result));
    }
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

// A folder's top-level entries, given as the top-level name of every entry
// below it, each weighed by the entries below it and dealt out to at most
// `sessions` shares of about equal weight, heaviest first.
std::vector<QStringList> shareOut(const QStringList& tops, int sessions)
{
    QHash<QString, qsizetype> weights;
    QStringList order;
    for (const QString& top : tops) {
        if (!weights.contains(top))
            order << top;
        ++weights[top];
    }
    std::stable_sort(order.begin(), order.end(),
        [&](const QString& a, const QString& b) { return weights.value(a) > weights.value(b); });
    std::vector<QStringList> shares(std::size_t(std::clamp(sessions, 1, int(std::max<qsizetype>(order.size(), 1)))));
    std::vector<qsizetype> load(shares.size());
    for (const QString& name : order) {
        const auto least = std::size_t(std::min_element(load.begin(), load.end()) - load.begin());
        shares[least] << name;
        load[least] += weights.value(name);
    }
    return shares;
}

// The batches that copy a remote folder's top-level entries `shares` into a
// local folder, each share in one sftp session through sftp's own walk.
std::vector<QList<QByteArray>> getBatches(const std::vector<QStringList>& shares, const QSet<QString>& folders,
    const QString& remote, const QString& local)
{
    std::vector<QList<QByteArray>> batches;
    for (const QStringList& share : shares) {
        QList<QByteArray> commands;
        for (const QString& name : share)
            commands << (folders.contains(name) ? "get -r " : "get ") + RemoteProvider::sftpQuoted(joined(remote, name))
                    + ' ' + RemoteProvider::sftpQuoted(joined(local, name));
        if (!commands.isEmpty())
            batches.push_back(commands);
    }
    return batches;
}

// Copies remote files to local paths: one sftp batch or one curl run per
// filesPerRun files.
void fetch(
    const RemoteProvider& provider, const std::vector<std::pair<QString, QString>>& files, const CancelToken& cancel)
{
    for (std::size_t start = 0; start < files.size(); start += filesPerRun) {
        const std::size_t end = std::min(files.size(), start + std::size_t(filesPerRun));
        if (provider.connection().kind == RemoteProtocol::sftp) {
            QList<QByteArray> commands;
            for (std::size_t i = start; i < end; ++i) {
                RemoteProvider::validatePath(files[i].first);
                RemoteProvider::validatePath(files[i].second);
                commands << "get " + RemoteProvider::sftpQuoted(files[i].first) + ' '
                        + RemoteProvider::sftpQuoted(files[i].second);
            }
            provider.sftp(commands, cancel);
        } else {
            // One connection for all; the first failed file ends the run.
            // No SIZE before each RETR: the sizes are checked against the
            // listing afterwards, and curl sends SIZE while the data
            // connection's TLS handshake waits for the RETR, then sees the
            // answer only when a timer wakes it, some 200 ms a file.
            QStringList arguments{QStringLiteral("--fail-early"), QStringLiteral("--ignore-content-length")};
            bool any = false;
            for (std::size_t i = start; i < end; ++i) {
                if (detail::needsPlainName(files[i].first)) {
                    detail::fetchUnderPlainName(provider, files[i].first, files[i].second, cancel);
                    continue;
                }
                arguments << QStringLiteral("--output") << files[i].second << provider.remoteURL(files[i].first, false);
                any = true;
            }
            if (any)
                provider.curl(arguments, cancel);
        }
    }
}

// Runs job(0) ... job(count - 1) at once, one thread each; what each
// threw, once all have ended.
std::vector<std::exception_ptr> eachInParallel(std::size_t count, const std::function<void(std::size_t)>& job)
{
    std::vector<std::exception_ptr> failures(count);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            try {
                job(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    return failures;
}

// The first failure is thrown once all have ended.
void inParallel(std::size_t count, const std::function<void(std::size_t)>& job)
{
    for (const std::exception_ptr& failure : eachInParallel(count, job))
        if (failure)
            std::rethrow_exception(failure);
}

bool isToolFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const platform::CommandFailure&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The files split over several sessions at once, each a `fetch` of its
// share. A server that takes fewer connections from one address refuses
// some sessions (each server in its own way: a 421 greeting, a refused
// login, a closed connection). When another session got through, the
// account and the server are fine, so a share whose run failed is fetched
// again once the others have ended, one at a time; only a failure then
// counts.
void fetchInSessions(const RemoteProvider& provider, const std::vector<std::pair<QString, QString>>& files,
    int sessions, const CancelToken& cancel)
{
    const std::size_t count = std::min(std::size_t(std::max(sessions, 1)), files.size() / 64 + 1);
    if (count <= 1) {
        fetch(provider, files, cancel);
        return;
    }
    std::vector<std::vector<std::pair<QString, QString>>> shares(count);
    for (std::size_t i = 0; i < files.size(); ++i)
        shares[i % count].push_back(files[i]);
    const auto failures = eachInParallel(count, [&](std::size_t i) { fetch(provider, shares[i], cancel); });
    const bool anyThrough = std::ranges::any_of(failures, [](const std::exception_ptr& failure) { return !failure; });
    for (std::size_t i = 0; i < count; ++i) {
        if (!failures[i])
            continue;
        if (!anyThrough || !isToolFailure(failures[i]) || cancel.isCancelled())
            std::rethrow_exception(failures[i]);
        fetch(provider, shares[i], cancel);
    }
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
            fetch(*this, {{remote, staging.path()}}, cancel);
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
    if (m_connection.kind == RemoteProtocol::sftp) {
        // sftp's own walk costs no round trip per file, as a command per
        // file would; each session takes a share of the top-level entries.
        // It leaves links out. What it wrote must be what was listed.
        validatePath(remote);
        validatePath(staging.path());
        if (::mkdir(Paths::encode(staging.path()).constData(), 0777) != 0)
            SystemError::throwErrno(staging.path());
        QStringList tops;
        for (const QString& relative : tree.folders)
            tops << relative.section(QLatin1Char('/'), 0, 0);
        for (const RemoteTree::File& file : tree.files)
            tops << file.relative.section(QLatin1Char('/'), 0, 0);
        const QSet<QString> folders(tree.folders.begin(), tree.folders.end());
        const auto batches = getBatches(shareOut(tops, sessions), folders, remote, staging.path());
        inParallel(batches.size(), [&](std::size_t i) { sftp(batches[i], cancel); });
        matchListed(staging.path(), tree, item.name, cancel);
    } else {
        if (::mkdir(Paths::encode(staging.path()).constData(), 0777) != 0)
            SystemError::throwErrno(staging.path());
        for (const QString& relative : tree.folders) {
            const QString path = joined(staging.path(), relative);
            if (::mkdir(Paths::encode(path).constData(), 0777) != 0)
                SystemError::throwErrno(path);
        }
        std::vector<std::pair<QString, QString>> files;
        for (const RemoteTree::File& file : tree.files)
            files.emplace_back(file.remote, joined(staging.path(), file.relative));
        fetchInSessions(*this, files, sessions, cancel);
        for (const RemoteTree::File& file : tree.files)
            checkSize(joined(staging.path(), file.relative), file.size, relativeChild(item.name, file.relative));
    }
    watch.reset();
    for (const QString& skipped : placeLinks(staging.path(), tree.links))
        result.skippedLinks << relativeChild(item.name, skipped);
    staging.place(result.path, item.name);
    if (progress)
        progress(total, total);
    return result;
}

void detail::readLocal(const QString& local, const QString& remote, bool ftp, LocalTree& tree)
{
    struct stat status { };
    if (::lstat(Paths::encode(local).constData(), &status) != 0)
        SystemError::throwErrno(local);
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

namespace {

// The folders, then the files of a local tree over FTP: MKD for every
// folder, as one curl run; then the files over one connection, a curl run
// per filesPerRun.
void ftpSend(const RemoteProvider& provider, const detail::LocalTree& tree, const QString& folder,
    const std::function<void()>& foldersRefused, const CancelToken& cancel)
{
    if (!tree.folders.isEmpty()) {
        QStringList arguments;
        for (const QString& path : tree.folders) {
            RemoteProvider::validatePath(path);
            arguments << QStringLiteral("--quote") << QStringLiteral("MKD ") + path;
        }
        arguments << QStringLiteral("--list-only") << provider.remoteURL(folder, true);
        try {
            provider.curl(arguments, cancel);
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception&) {
            if (foldersRefused)
                foldersRefused();
            throw;
        }
    }
    for (std::size_t start = 0; start < tree.files.size(); start += filesPerRun) {
        QStringList arguments{QStringLiteral("--fail-early")};
        for (std::size_t i = start; i < std::min(tree.files.size(), start + std::size_t(filesPerRun)); ++i)
            arguments << QStringLiteral("--upload-file") << tree.files[i].first
                      << provider.remoteURL(tree.files[i].second, false);
        provider.curl(arguments, cancel);
    }
}

// An sftp session started at once whose batch comes later: it connects and
// logs in meanwhile. Handed no batch, it ends having done nothing; it has
// ended when this goes.
class PendingSftp {
public:
    PendingSftp(const RemoteProvider& provider, const CancelToken& cancel)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            SystemError::throwErrno(QStringLiteral("pipe"));
        m_read.reset(ends[0]);
        m_write.reset(ends[1]);
        m_done = std::async(std::launch::async,
            [&provider, &cancel, read = m_read.get()] { return provider.sftpReading(read, cancel); });
    }
    ~PendingSftp()
    {
        m_write.reset();
        if (m_done.valid())
            m_done.wait();
    }
    PendingSftp(const PendingSftp&) = delete;
    PendingSftp& operator=(const PendingSftp&) = delete;

    CommandResult run(const QList<QByteArray>& commands)
    {
        const QByteArray input = RemoteProvider::sftpBatch(commands);
        // We hold the read end too, so a session that already ended never
        // makes the write fail; the batch is far below a pipe's buffer, so
        // it never waits either.
        platform::writeAll(m_write.get(), input.constData(), std::size_t(input.size()), QStringLiteral("pipe"));
        m_write.reset();
        return m_done.get();
    }

private:
    FileDescriptor m_read;
    FileDescriptor m_write;
    std::future<CommandResult> m_done;
};

} // namespace

detail::ItemSender::ItemSender(const RemoteProvider& provider, const QString& local, const QString& remote)
    : m_provider(provider)
    , m_local(Paths::trimmed(local))
    , m_remote(remote)
{
    RemoteProvider::validatePath(m_local);
    RemoteProvider::validatePath(m_remote);
    readLocal(m_local, m_remote, provider.connection().kind != RemoteProtocol::sftp, m_tree);
}

QStringList detail::ItemSender::topNames() const
{
    QStringList tops;
    const auto add = [&](const QString& path) {
        if (path != m_remote)
            tops << path.mid(m_remote.size() + 1).section(QLatin1Char('/'), 0, 0);
    };
    for (const QString& folder : m_tree.folders)
        add(folder);
    for (const auto& file : m_tree.files)
        add(file.second);
    return tops;
}

void detail::ItemSender::send(
    int sessions, const CancelToken& cancel, const std::function<void()>& foldersRefused) const
{
    if (m_provider.connection().kind != RemoteProtocol::sftp) {
        ftpSend(m_provider, m_tree, remoteParent(m_remote), foldersRefused, cancel);
        return;
    }
    const auto batches = sftpBatches(sessions);
    inParallel(batches.size(), [&](std::size_t i) { m_provider.sftp(batches[i], cancel); });
}

std::vector<QList<QByteArray>> detail::ItemSender::sftpBatches(int sessions) const
{
    const QSet<QString> folders(m_tree.folders.begin(), m_tree.folders.end());
    const auto quotedLocal = [&](const QString& name) { return RemoteProvider::sftpQuoted(joined(m_local, name)); };
    const auto quotedRemote = [&](const QString& name) { return RemoteProvider::sftpQuoted(joined(m_remote, name)); };
    std::vector<QList<QByteArray>> batches;
    if (m_tree.folders.isEmpty()) {
        QList<QByteArray> commands;
        if (!m_tree.files.empty())
            commands << "put " + RemoteProvider::sftpQuoted(m_local) + ' ' + RemoteProvider::sftpQuoted(m_remote);
        batches.push_back(commands);
    } else {
        const std::vector<QStringList> shares = shareOut(topNames(), sessions);
        // Each session makes the folder unless it is there: the caller made
        // it, or another session did.
        for (const QStringList& share : shares) {
            QList<QByteArray> commands{"-mkdir " + RemoteProvider::sftpQuoted(m_remote)};
            for (const QString& name : share)
                commands << (folders.contains(joined(m_remote, name)) ? "put -r " : "put ") + quotedLocal(name)
                        + ' ' + quotedRemote(name);
            batches.push_back(commands);
        }
    }
    // sftp's walk leaves links out; each follows the share that made its
    // folder.
    for (const auto& [target, path] : m_tree.links) {
        RemoteProvider::validatePath(target);
        const QString top = path.mid(m_remote.size() + 1).section(QLatin1Char('/'), 0, 0);
        auto& batch = *std::find_if(batches.begin(), batches.end() - 1, [&](const QList<QByteArray>& commands) {
            return std::any_of(commands.begin(), commands.end(),
                [&](const QByteArray& command) { return command.endsWith(' ' + quotedRemote(top)); });
        });
        batch << "ln -s " + RemoteProvider::sftpQuoted(target) + ' ' + RemoteProvider::sftpQuoted(path);
    }
    return batches;
}

void detail::ItemSender::fetchBack(const QString& copy, int sessions, const CancelToken& cancel) const
{
    RemoteProvider::validatePath(copy);
    if (m_tree.folders.isEmpty()) {
        if (!m_tree.files.empty())
            fetch(m_provider, {{m_remote, copy}}, cancel);
        return;
    }
    if (::mkdir(Paths::encode(copy).constData(), 0700) != 0)
        SystemError::throwErrno(copy);
    QSet<QString> folders;
    for (const QString& folder : m_tree.folders)
        folders << folder.mid(m_remote.size() + 1);
    const auto batches = getBatches(shareOut(topNames(), sessions), folders, m_remote, copy);
    inParallel(batches.size(), [&](std::size_t i) { m_provider.sftp(batches[i], cancel); });
}

void RemoteProvider::upload(const QString& item, const QString& folder, const CancelToken& cancel) const
{
    const QString local = Paths::trimmed(item);
    const QString name = Paths::lastComponent(local);
    const QString remote = child(folder, name);
    const detail::ItemSender sender(*this, local, remote);
    const auto refuseTaken = [&] { detail::refuseListedName(*this, folder, name, cancel); };
    if (!sender.isFolder()) {
        if (m_connection.kind == RemoteProtocol::sftp) {
            // The session that sends the item connects and logs in while the
            // listing runs; it is handed its commands only once the name is
            // known to be free.
            PendingSftp put(*this, cancel);
            refuseTaken();
            put.run(sender.sftpBatches(1).front());
            return;
        }
        refuseTaken();
        sender.send(1, cancel);
        return;
    }
    // Making the folder is the check that the name is free: made here, it
    // can't be one that appeared after a listing. A listing only says why
    // it failed. Over FTP it is the first folder of the run that makes them
    // all; sftp's sessions need it made before they start.
    if (m_connection.kind != RemoteProtocol::sftp) {
        sender.send(1, cancel, refuseTaken);
        return;
    }
    try {
        sftp({"mkdir " + sftpQuoted(remote)}, cancel);
    } catch (const platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        refuseTaken();
        throw;
    }
    sender.send(sftpSessions, cancel);
}

} // namespace tarnwick::remote
