/*
 * Turns local folders into lists of items in two ways: a flat read of one folder's direct entries,
 * and a recursive walk that hands a visitor one entry at a time. Both drop hidden names before any
 * item is built, unless the caller wants them, and both count an item that can't be built instead
 * of failing. Large flat listings spread the building over a private thread pool, while the walk
 * keeps per-folder facts in a stack indexed by depth. The call for several locations runs one of
 * the two for each location, then merges the results and removes duplicates.
 */
#include "storage/macdirectoryservice.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/hiddenfiles.h"
#include "platform/textmatching.h"
#include "platform/treewalk.h"
#include "storage/storagerecords.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>

namespace tarnwick::storage::MacDirectoryService {

namespace {

using platform::CancelToken;
using shared::ListedItem;
using shared::ListingContext;

// Folders with fewer entries are built on the caller's thread: handing work
// to other threads costs more than it saves there.
constexpr qsizetype parallelThreshold = 2048;
constexpr qsizetype chunkSize = 512;

// Private, so that listings never wait on the global pool their callers run
// in. Never destroyed: its threads may outlive static destruction.
QThreadPool& listingPool()
{
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        // Beyond four threads the shared content-type lookup and the
        // kernel's name lookups stop scaling.
        created->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 4));
        return created;
    }();
    return *pool;
}

// Gives "/a" for "/a//" but keeps a lone "/". The slash matters for links: a status call on
// "link/" would look at the target, and the walk's link test would miss it.
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The item, or nothing when it cannot be built (the caller counts it).
std::optional<ListedItem> tryItem(const QString& path, const ListingContext& context)
{
    // Cancellation is rethrown ahead of the general handler so that it ends the listing rather
    // than counting as one skipped item. Exceptions outside these two types pass through as well.
    try {
        return ListedItem::fromUrl(QUrl::fromLocalFile(path), context);
    } catch (const platform::Cancelled&) {
        throw;
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

// The names of a folder's direct entries, in the file system's order.
std::vector<QString> readNames(const QString& folderPath, bool hidden, const ListingContext& context)
{
    // O_DIRECTORY makes the open fail for anything that is no folder, so a plain file surfaces as
    // a system error here and not as an empty listing.
    platform::FileDescriptor fd(::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        platform::SystemError::throwErrno(folderPath);
    platform::DirectoryStream stream = platform::DirectoryStream::fromDescriptor(fd);
    if (!stream)
        platform::SystemError::throwErrno(folderPath);
    std::vector<QString> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (!entry) {
            if (errno != 0)
                platform::SystemError::throwErrno(folderPath);
            break;
        }
        const char* raw = entry->d_name;
        // Drops only "." and "..". A name such as "..a" has a third character and goes on to the
        // hidden check.
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
            continue;
        QString name = QFile::decodeName(raw);
        if (!hidden && platform::HiddenFiles::isHidden(name, context.hiddenNames()))
            continue;
        names.push_back(std::move(name));
    }
    return names;
}

// Builds the items of many names on the listing pool, in chunks, keeping
// their order. Cancellation and unexpected errors end the whole call.
DirectoryListing buildInParallel(
    const QString& prefix, const std::vector<QString>& names, const ListingContext& context, const CancelToken& cancel)
{
    struct Chunk {
        qsizetype begin;
        qsizetype end;
        std::vector<std::optional<ListedItem>> items;
    };
    std::vector<Chunk> chunks;
    // 2100 names give four full chunks and a fifth holding names 2048 to 2099. Each chunk is
    // handled by one thread at a time, so its items need no lock.
    for (qsizetype begin = 0; begin < qsizetype(names.size()); begin += chunkSize)
        chunks.push_back({begin, std::min<qsizetype>(begin + chunkSize, qsizetype(names.size())), {}});

    // Only a hint to give up early, hence the relaxed load: a thread that sees it late just builds
    // a few more items. The error itself is guarded by the mutex.
    std::atomic<bool> stop = false;
    std::mutex errorMutex;
    std::exception_ptr error;
    QtConcurrent::blockingMap(&listingPool(), chunks, [&](Chunk& chunk) {
        chunk.items.reserve(size_t(chunk.end - chunk.begin));
        // Nothing may leave this function directly; the exception is stored and rethrown on the
        // calling thread. The first one stored wins and later ones are dropped.
        try {
            for (qsizetype i = chunk.begin; i < chunk.end && !stop.load(std::memory_order_relaxed); ++i) {
                cancel.check();
                chunk.items.push_back(tryItem(prefix + names[size_t(i)], context));
            }
        } catch (...) {
            stop = true;
            const std::lock_guard lock(errorMutex);
            if (!error)
                error = std::current_exception();
        }
    });
    // Must come before the merge: after a stop, chunks can hold fewer items than names, and
    // merging them would pass off a partial listing as complete.
    if (error)
        std::rethrow_exception(error);

    DirectoryListing listing;
    listing.items.reserve(names.size());
    // Chunks are joined in the order they were cut, which restores the order of the names
    // whichever thread finished first.
    for (Chunk& chunk : chunks) {
        for (auto& item : chunk.items) {
            if (item)
                listing.items.push_back(std::move(*item));
            else
                ++listing.skipped;
        }
    }
    return listing;
}

// Folder facts of the walk, one slot per depth: slot d holds the folder
// whose children are at depth d + 1. Filled lazily; valid while the walk is
// inside that folder (a walk in pre-order never returns to a folder).
struct FolderFacts {
    // The real path as walked, in file system encoding. It differs from the reported path when the
    // root was given as a link.
    QByteArray path;
    std::optional<QSet<QString>> hiddenNames;
    std::optional<ListingContext> context;
};

// One walk over one tree. The token, the visitor and the skip counter are references to the
// caller's objects, so a walker must not outlive the call that made it.
class TreeWalker {
public:
    TreeWalker(bool hidden, const CancelToken& cancel, const std::function<void(const detail::WalkedEntry&)>& visit,
        std::int64_t& skipped)
        : m_hidden(hidden)
        , m_cancel(cancel)
        , m_visit(visit)
        , m_skipped(skipped)
    {
    }

    void run(const QUrl& root);

private:
    class Entry;
    platform::TreeWalk::Action visit(const platform::TreeWalk::Entry& entry);

    bool m_hidden;
    const CancelToken& m_cancel;
    const std::function<void(const detail::WalkedEntry&)>& m_visit;
    std::int64_t& m_skipped;
    QByteArray m_walkRoot;
    QString m_shownRoot;
    std::vector<FolderFacts> m_folders;
};

// Lives only for the duration of one visitor call. It refers to a slot of the walker's folder
// stack, which may move or be overwritten as soon as the visitor returns, so a visitor must not
// keep its address.
class TreeWalker::Entry final : public detail::WalkedEntry {
public:
    Entry(QString name, QString path, bool directory, FolderFacts& folder)
        : m_name(std::move(name))
        , m_path(std::move(path))
        , m_directory(directory)
        , m_folder(folder)
    {
    }
    const QString& name() const override { return m_name; }
    const QString& path() const override { return m_path; }
    bool isDirectory() const override { return m_directory; }
    std::optional<ListedItem> item() const override
    {
        // The context is made on the first request within a folder and then shared by its later
        // entries. Folders in which the visitor wants no item never pay for one.
        if (!m_folder.context)
            m_folder.context.emplace(QFile::decodeName(m_folder.path));
        return tryItem(m_path, *m_folder.context);
    }

private:
    QString m_name;
    QString m_path;
    bool m_directory;
    FolderFacts& m_folder;
};

void TreeWalker::run(const QUrl& root)
{
    if (!root.isLocalFile())
        throw StorageError::notDirectory();
    m_shownRoot = withoutTrailingSlashes(root.toLocalFile());
    // The walk never follows a link; a root that is a link to a folder is
    // walked at its target and reported under the name it was given.
    QString walkRoot = m_shownRoot;
    // canonicalFilePath gives an empty text for a link whose target is missing, which the check
    // below turns into the same error as any other root that is no folder.
    const auto status = platform::tryFileStatus(m_shownRoot, platform::FollowLinks::no);
    if (status && status->isSymbolicLink())
        walkRoot = QFileInfo(m_shownRoot).canonicalFilePath();
    if (walkRoot.isEmpty())
        throw StorageError::notDirectory();
    m_walkRoot = QFile::encodeName(walkRoot);
    // Cleared because reported paths are joined as root, slash, relative path; keeping "/" would
    // give "//etc". The walk root was copied before this and stays "/".
    if (m_shownRoot == u"/")
        m_shownRoot.clear();
    // Slot 0 must exist before the walk starts, since entries at depth 1 look up their folder
    // there.
    m_folders.push_back({m_walkRoot, std::nullopt, std::nullopt});
    try {
        platform::TreeWalk::walk(
            walkRoot, [this](const auto& entry) { return visit(entry); }, m_cancel,
            [this](const platform::SystemError&) {
                ++m_skipped;
                return true;
            });
    } catch (const platform::SystemError&) {
        // Only the root itself ends the walk with an error.
        throw StorageError::notDirectory();
    }
}

platform::TreeWalk::Action TreeWalker::visit(const platform::TreeWalk::Entry& entry)
{
    using platform::TreeWalk::Action;
    QString name = QFile::decodeName(entry.name);
    FolderFacts& folder = m_folders[size_t(entry.depth - 1)];
    if (!m_hidden) {
        // Read once per folder and kept, even when the list is empty, so siblings don't read it
        // again.
        if (!folder.hiddenNames)
            folder.hiddenNames = platform::HiddenFiles::readList(QFile::decodeName(folder.path));
        if (platform::HiddenFiles::isHidden(name, *folder.hiddenNames))
            return Action::skipChildren;
    }
    // The walk's path is its root, separators, then the relative path.
    qsizetype relativeStart = m_walkRoot.size();
    // With walk root "/data/real" shown as "/home/link", the entry "/data/real/a/b" starts its
    // relative part at 11, giving "a/b" and the reported path "/home/link/a/b". For the root "/"
    // the loop may have no separator left to skip.
    while (relativeStart < entry.path.size() && entry.path.at(relativeStart) == '/')
        ++relativeStart;
    QString path = m_shownRoot + QLatin1Char('/') + QFile::decodeName(entry.path.mid(relativeStart));
    const bool isFolder = S_ISDIR(entry.status.st_mode);
    // Packages are reported like other folders but not entered. This has to be worked out before
    // the next statement moves the path away.
    const bool enter = isFolder && !platform::isPackage(path);
    m_visit(Entry(std::move(name), std::move(path), isFolder, folder));
    if (!enter)
        return isFolder ? Action::skipChildren : Action::proceed;
    // The walk enters this folder next: its facts take the slot of its depth.
    m_folders.resize(size_t(entry.depth) + 1);
    m_folders[size_t(entry.depth)] = FolderFacts{entry.path, std::nullopt, std::nullopt};
    return Action::proceed;
}

} // namespace

DirectoryListing list(const QUrl& folder, bool hidden, const CancelToken& cancel)
{
    const QString folderPath = withoutTrailingSlashes(folder.toLocalFile());
    const ListingContext context(folderPath);
    const std::vector<QString> names = readNames(folderPath, hidden, context);
    // The root already ends in a slash; adding another would give item paths such as "//etc".
    const QString prefix = folderPath == u"/" ? folderPath : folderPath + QLatin1Char('/');
    if (qsizetype(names.size()) >= parallelThreshold)
        return buildInParallel(prefix, names, context, cancel);

    DirectoryListing listing;
    listing.items.reserve(names.size());
    for (const QString& name : names) {
        cancel.check();
        if (auto item = tryItem(prefix + name, context))
            listing.items.push_back(std::move(*item));
        else
            ++listing.skipped;
    }
    return listing;
}

DirectoryListing search(const QUrl& root, const QString& query, bool hidden, const CancelToken& cancel)
{
    DirectoryListing listing;
    const auto visit = [&](const detail::WalkedEntry& entry) {
        // An empty query matches nothing, though the tree is still walked. The name is tested
        // first so that items are built for matches only.
        if (query.isEmpty() || !platform::TextMatching::localizedStandardContains(entry.name(), query))
            return;
        if (auto item = entry.item())
            listing.items.push_back(std::move(*item));
        else
            ++listing.skipped;
    };
    detail::walkTree(root, hidden, cancel, visit, listing.skipped);
    return listing;
}

// A location that fails counts as one skipped entry and the others go on. The last error is thrown
// only when no location succeeded; with no locations at all the result is empty. A query that is
// present but empty still chooses the search.
DirectoryListing listLocations(
    const std::vector<QUrl>& locations, const std::optional<QString>& query, bool hidden, const CancelToken& cancel)
{
    DirectoryListing merged;
    bool anySucceeded = false;
    std::exception_ptr lastError;
    for (const QUrl& location : locations) {
        cancel.check();
        try {
            DirectoryListing one = query ? search(location, *query, hidden, cancel) : list(location, hidden, cancel);
            merged.items.insert(merged.items.end(), std::make_move_iterator(one.items.begin()),
                std::make_move_iterator(one.items.end()));
            merged.skipped += one.skipped;
            anySucceeded = true;
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception&) {
            lastError = std::current_exception();
            ++merged.skipped;
        }
    }
    if (!anySucceeded && lastError)
        std::rethrow_exception(lastError);

    // Overlapping locations, such as a folder and one of its subfolders, can find the same item
    // twice. The first occurrence stays, so the order of the locations decides the order of the
    // result. The skip count is not reduced for duplicates.
    QSet<QUrl> seen;
    seen.reserve(qsizetype(merged.items.size()));
    std::vector<ListedItem> unique;
    unique.reserve(merged.items.size());
    for (ListedItem& item : merged.items)
        if (!seen.contains(item.url())) {
            seen.insert(item.url());
            unique.push_back(std::move(item));
        }
    merged.items = std::move(unique);
    return merged;
}

namespace detail {

void walkTree(const QUrl& root, bool hidden, const CancelToken& cancel,
    const std::function<void(const WalkedEntry&)>& visit, std::int64_t& skipped)
{
    TreeWalker(hidden, cancel, visit, skipped).run(root);
}

} // namespace detail

} // namespace tarnwick::storage::MacDirectoryService
