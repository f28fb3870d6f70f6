/*
 * Searches folder trees on several threads and still returns the kept items in listing order. Each
 * root gets a tree of nodes and a shared stack of folders to read; a thread takes a folder, fills
 * that folder's node and pushes its subfolders. Once the helpers are gone, the tree is flattened
 * in pre-order into the result. A node is written only by the thread reading its folder, so the
 * mutex guards just the stack, the counters and the outcome. The walk borrows the caller's
 * objects, so it must be closed before they go.
 */
#include "storage/treesearch.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/hiddenfiles.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/textmatching.h"
#include "storage/storagerecords.h"
#include "storage/workerpool.h"

#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <variant>

namespace tarnwick::storage::detail {

namespace {

using platform::CancelToken;
using platform::FileDescriptor;
using shared::ListedItem;
using shared::ListingContext;

// Past eight threads the walk waits on the disk and on the kernel's locks
// more than it gains.
int walkThreads()
{
    // The calling thread is included: 16 cores give 8, and thus seven helpers.
    static const int count = std::clamp(QThread::idealThreadCount(), 1, 8);
    return count;
}

// Large enough that a folder of thousands of entries is read in a few calls.
constexpr std::size_t listingBufferSize = 64 * 1024;

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

bool isAscii(QByteArrayView bytes)
{
    // Where char is signed, a byte such as 0xC3 is negative and would pass the comparison without
    // the cast.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; });
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One folder of the walk and what it contributed, in listing order: the items
// kept and the subfolders entered, each subfolder right after its own item.
struct FolderNode {
    QByteArray path; // as the caller named it; "" for "/"
    bool listed = false; // opened and read
    std::vector<std::variant<ListedItem, std::unique_ptr<FolderNode>>> parts;

    FolderNode() = default;
    explicit FolderNode(QByteArray folderPath)
        : path(std::move(folderPath))
    {
    }
    FolderNode(const FolderNode&) = delete;
    FolderNode& operator=(const FolderNode&) = delete;
    // Let go of a deep tree level by level instead of by recursion.
    ~FolderNode()
    {
        std::vector<std::unique_ptr<FolderNode>> pending;
        const auto takeChildren = [&](FolderNode& node) {
            for (auto& slot : node.parts)
                if (auto* child = std::get_if<std::unique_ptr<FolderNode>>(&slot); child && *child)
                    pending.push_back(std::move(*child));
        };
        takeChildren(*this);
        while (!pending.empty()) {
            // The node has handed over its children by the time it dies at the end of this turn,
            // so its own destructor finds nothing to queue.
            std::unique_ptr<FolderNode> node = std::move(pending.back());
            pending.pop_back();
            takeChildren(*node);
        }
    }
};

// The listing context of the walk's root, read once and shared by the
// contexts of every folder below it.
class RootContext {
public:
    explicit RootContext(QString rootPath)
        : m_rootPath(std::move(rootPath))
    {
    }
    const ListingContext& get() const
    {
        // Several threads may ask first at the same moment; one builds the context while the
        // others wait. If building throws, the next caller tries again.
        std::call_once(m_once, [this] { m_context.emplace(m_rootPath); });
        return *m_context;
    }

private:
    QString m_rootPath;
    mutable std::once_flag m_once;
    mutable std::optional<ListingContext> m_context;
};

// One folder while a thread reads it. Its texts and the facts its items need
// are made on first use.
class WalkedFolder {
public:
    // Keeps a reference to the node's path, so the node must outlive it. One thread owns the
    // object, which is why its lazy fields need no lock.
    WalkedFolder(const QByteArray& path, const RootContext& root)
        : m_path(path)
        , m_root(root)
    {
    }

    const QString& path() const
    {
        if (!m_pathText)
            m_pathText = platform::Paths::decode(m_path);
        return *m_pathText;
    }
    const QSet<QString>& hiddenNames() const
    {
        if (!m_hiddenNames)
            m_hiddenNames = platform::HiddenFiles::readList(systemPath());
        return *m_hiddenNames;
    }
    const ListingContext& context() const
    {
        if (!m_context)
            m_context.emplace(systemPath(), m_root.get());
        return *m_context;
    }

private:
    // Nodes store "/" as "", so that joining gives "/etc" and not "//etc". Calls that need the
    // folder itself need the slash back.
    QString systemPath() const { return m_path.isEmpty() ? QStringLiteral("/") : path(); }

    const QByteArray& m_path;
    const RootContext& m_root;
    mutable std::optional<QString> m_pathText;
    mutable std::optional<QSet<QString>> m_hiddenNames;
    mutable std::optional<ListingContext> m_context;
};

// Passed to a filter for the length of one listing callback. The raw name points into the listing
// buffer, so neither it nor the entry may be kept. Name and path are decoded on demand, so a
// filter that decides on raw bytes avoids that cost.
class WalkEntry final : public WalkedEntry {
public:
    WalkEntry(const char* name, bool directory, const WalkedFolder& folder)
        : m_raw(name)
        , m_directory(directory)
        , m_folder(folder)
    {
    }
    QByteArrayView rawName() const override { return m_raw; }
    const QString& name() const override
    {
        if (!m_name)
            m_name = platform::Paths::decode(m_raw.data());
        return *m_name;
    }
    const QString& path() const override
    {
        if (!m_path)
            m_path = m_folder.path() + QLatin1Char('/') + name();
        return *m_path;
    }
    bool isDirectory() const override { return m_directory; }
    std::optional<ListedItem> item() const override { return tryItem(name(), m_folder.context()); }

private:
    QByteArrayView m_raw;
    bool m_directory;
    const WalkedFolder& m_folder;
    mutable std::optional<QString> m_name;
    mutable std::optional<QString> m_path;
};

// A folder waiting to be read: its name in an open parent, or for a root its
// own descriptor.
struct FolderJob {
    // Shared by the queued subfolders of one parent; the parent's descriptor closes when the last
    // of them has been opened.
    std::shared_ptr<const FileDescriptor> parent;
    QByteArray name;
    FileDescriptor own;
    // Owned by the parent node through a unique_ptr, so the address holds while the parent's parts
    // grow.
    FolderNode* node = nullptr;
};

// The walk of one root, shared by the threads that take part. Folders wait
// on a stack, so that the walk goes deep first and few descriptors of
// half-visited parents stay open.
class Walk {
public:
    Walk(bool hidden, const CancelToken& cancel, const EntryFilters& filters, const RootContext& root,
        const QSet<QByteArray>& listedBefore)
        : m_hidden(hidden)
        , m_cancel(cancel)
        , m_filters(filters)
        , m_root(root)
        , m_listedBefore(listedBefore)
    {
    }

    void add(FolderJob job)
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // m_waiting changes under the same mutex, so a thread about to sleep is either counted
        // here or sees the new job first.
        if (m_waiting > 0)
            m_changed.notify_one();
    }

    // A pool thread's part, unless the walk ended before the thread got here.
    void help()
    {
        {
            // Testing m_closed and counting the helper under one lock leaves close() two cases: it
            // waits for this helper, or the helper leaves without touching borrowed state.
            const std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
            ++m_helpers;
        }
        work();
        const std::lock_guard lock(m_mutex);
        --m_helpers;
        m_changed.notify_all();
    }

    // Takes folders until none is left or the walk stops.
    void work()
    {
        // Filter and buffer belong to one thread and are made with its first folder, so a helper
        // that finds no work makes neither.
        std::unique_ptr<EntryFilter> filter;
        std::unique_ptr<char[]> buffer;
        std::int64_t skipped = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_stop && m_cancel.isCancelled()) {
                m_stop = true;
                m_changed.notify_all();
            }
            // An empty stack is not the end while another thread is reading. With only the root
            // queued, the first thread takes it and the second waits here until subfolders arrive
            // or the first finishes.
            while (!m_stop && m_jobs.empty() && m_working > 0) {
                ++m_waiting;
                m_changed.wait(lock);
                --m_waiting;
            }
            if (m_stop || m_jobs.empty())
                break;
            FolderJob job = std::move(m_jobs.back());
            m_jobs.pop_back();
            ++m_working;
            lock.unlock();
            try {
                if (!filter)
                    filter = m_filters();
                if (!buffer)
                    buffer = std::make_unique<char[]>(listingBufferSize);
                read(job, *filter, buffer.get(), skipped);
            } catch (...) {
                // An exception must not leave a pool thread, and m_working must still drop below,
                // or the others would wait forever. searchTrees() rethrows it on the caller's
                // thread.
                fail(std::current_exception());
            }
            lock.lock();
            --m_working;
            // The last working thread wakes all the sleepers, since no one is left to add a
            // folder.
            if (m_working == 0 && m_jobs.empty())
                m_changed.notify_all();
        }
        m_skipped += skipped;
    }

    // After this, no helper touches the filters or the caller's state.
    void close()
    {
        // The caller's own work() may return while helpers are still inside a folder, for example
        // after a stop, so this waits for them.
        std::unique_lock lock(m_mutex);
        m_closed = true;
        m_changed.wait(lock, [&] { return m_helpers == 0; });
    }

    // Read without the lock, so call it only after close().
    std::exception_ptr error() const { return m_error; }
    std::int64_t skipped() const { return m_skipped; }

private:
    void fail(std::exception_ptr error)
    {
        const std::lock_guard lock(m_mutex);
        // The first failure is kept; later ones are dropped.
        if (!m_error)
            m_error = std::move(error);
        m_stop = true;
        m_changed.notify_all();
    }

    bool isHidden(const char* name, const WalkedFolder& folder) const
    {
        // Names with a dot are settled before the folder's hidden list is read, and a name is
        // decoded only when that list has entries.
        if (name[0] == '.')
            return true;
        const QSet<QString>& listed = folder.hiddenNames();
        return !listed.isEmpty() && listed.contains(platform::Paths::decode(name));
    }

    // The entry's kind from the listing; entries of unknown kind are
    // examined without following a link. Nothing when that fails.
    static std::optional<bool> isFolder(int folderFd, const dirent64* entry)
    {
        // A link is reported as a link, so one that points to a folder counts as an item and is
        // never entered.
        if (entry->d_type != DT_UNKNOWN)
            return entry->d_type == DT_DIR;
        struct stat status;
        if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return S_ISDIR(status.st_mode);
    }

    void read(FolderJob& job, EntryFilter& filter, char* buffer, std::int64_t& skipped)
    {
        auto fd = std::make_shared<const FileDescriptor>(job.parent
                ? FileDescriptor(::openat(job.parent->get(), job.name.constData(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
                : std::move(job.own));
        // Released before the listing starts, so that a long read does not hold the parent's
        // descriptor open.
        job.parent.reset();
        // The node stays unlisted, so a later root naming this folder tries it again.
        if (!*fd) {
            ++skipped;
            return;
        }
        platform::TestHooks::reach("search.folder");
        FolderNode& node = *job.node;
        node.listed = true;
        const WalkedFolder folder(node.path, m_root);
        const bool read = platform::readEntries(fd->get(), buffer, listingBufferSize, [&](const dirent64& entry) {
            const char* name = entry.d_name;
            if (isDotOrDotDot(name))
                return true;
            m_cancel.check();
            // Relaxed order is enough because the flag only asks for an early end; results pass
            // between threads under the mutex. A listing cut short here is not returned, as
            // searchTrees() throws after a stop.
            if (m_stop.load(std::memory_order_relaxed))
                return false;
            if (!m_hidden && isHidden(name, folder))
                return true;
            const std::optional<bool> directory = isFolder(fd->get(), &entry);
            if (!directory) {
                ++skipped;
                return true;
            }
            const WalkEntry walked(name, *directory, folder);
            if (auto item = filter.match(walked, skipped))
                node.parts.emplace_back(std::move(*item));
            // A package can be kept as an item but its contents are not searched.
            if (!*directory || platform::isPackage(walked.path()))
                return true;
            QByteArray childPath = node.path + '/' + name;
            // With roots "/a/b" and then "/a", the second walk still offers the item "b" to the
            // filter but does not read that folder again.
            if (m_listedBefore.contains(childPath))
                return true;
            auto child = std::make_unique<FolderNode>(std::move(childPath));
            FolderNode* placed = child.get();
            // The node takes its place right after its own item before the job is queued. Once
            // queued, another thread may be filling it, so this thread leaves it alone.
            node.parts.emplace_back(std::move(child));
            add({fd, QByteArray(name), {}, placed});
            return true;
        });
        if (!read)
            ++skipped;
    }

    const bool m_hidden;
    const CancelToken& m_cancel;
    const EntryFilters& m_filters;
    const RootContext& m_root;
    const QSet<QByteArray>& m_listedBefore;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<FolderJob> m_jobs;
    int m_working = 0;
    int m_waiting = 0;
    int m_helpers = 0;
    bool m_closed = false;
    // Set under the mutex, but atomic because read() tests it for each entry without locking.
    std::atomic<bool> m_stop = false;
    std::exception_ptr m_error;
    std::atomic<std::int64_t> m_skipped = 0;
};

// The items of a walked tree in pre-order; the folders read go into `listed`.
void collect(FolderNode& root, std::vector<ListedItem>& items, QSet<QByteArray>& listed)
{
    // Pairs a node with its next part. If a folder holds item A, subfolder A with item C, and item
    // B, the result is A, C, B. An explicit stack keeps deep trees off the call stack.
    std::vector<std::pair<FolderNode*, std::size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == 0 && node->listed)
            listed.insert(node->path);
        if (next == node->parts.size()) {
            stack.pop_back();
            continue;
        }
        // The index advances before the push below, which may move the stack's pairs. `slot` lies
        // in the node, not in the stack, so it stays valid.
        auto& slot = node->parts[next++];
        if (auto* item = std::get_if<ListedItem>(&slot))
            items.push_back(std::move(*item));
        else
            stack.push_back({std::get<std::unique_ptr<FolderNode>>(slot).get(), 0});
    }
}

QString withoutTrailingSlashes(QString path)
{
    // Folders are recognised by their path bytes, so "/a/" must become "/a"; "//" becomes "/",
    // never empty.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

NameContainment::NameContainment(const QString& text)
    : m_text(text)
{
    const QByteArray latin = text.toLatin1();
    if (!text.isEmpty() && isAscii(latin))
        m_asciiLower = latin.toLower();
}

bool NameContainment::matches(const WalkedEntry& entry) const
{
    if (m_text.isEmpty())
        return false;
    const QByteArrayView raw = entry.rawName();
    if (m_asciiLower.isEmpty() || !isAscii(raw))
        return matches(entry.name());
    // Case-insensitive byte search: what the containment test comes to for
    // ASCII on both sides.
    const qsizetype last = raw.size() - m_asciiLower.size();
    // A search text longer than the name makes `last` negative and the loop does not run. For "me"
    // in "ReadMe.txt" `last` is 8 and the match comes at start 4.
    for (qsizetype start = 0; start <= last; ++start) {
        qsizetype i = 0;
        while (i < m_asciiLower.size() && asciiLower(raw[start + i]) == m_asciiLower[i])
            ++i;
        if (i == m_asciiLower.size())
            return true;
    }
    return false;
}

bool NameContainment::matches(const QString& name) const
{
    return platform::TextMatching::localizedStandardContains(name, m_text);
}

std::optional<ListedItem> tryItem(const QString& name, const ListingContext& context)
{
    try {
        // Cancelled is passed on before the handler for Error could turn it into a missing item.
        return ListedItem::fromEntry(name, context);
    } catch (const platform::Cancelled&) {
        throw;
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

// Roots are searched one after another and never offered to the filter themselves. An invalid
// root, an error or a cancel throws, and what earlier roots found is dropped.
DirectoryListing searchTrees(
    const std::vector<QUrl>& roots, bool hidden, const CancelToken& cancel, const EntryFilters& filters)
{
    DirectoryListing listing;
    QSet<QByteArray> listed;
    for (const QUrl& root : roots) {
        if (!root.isLocalFile())
            throw StorageError::notDirectory();
        const QString rootPath = withoutTrailingSlashes(platform::Paths::localPath(root));
        // The system call would stop at the NUL and open a different, shorter path.
        if (rootPath.contains(QChar(0)))
            throw StorageError::notDirectory();
        // The root's own final link is followed; nothing below it is.
        FileDescriptor fd(::open(platform::Paths::encode(rootPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            throw StorageError::notDirectory();
        FolderNode tree(rootPath == u"/" ? QByteArray() : platform::Paths::encode(rootPath));
        // Covers a repeated root and one below an earlier root: after "/a" was walked, "/a/b" adds
        // nothing if it was read then.
        if (listed.contains(tree.path))
            continue;
        const RootContext context(rootPath);
        const auto walk = std::make_shared<Walk>(hidden, cancel, filters, context, listed);
        walk->add({nullptr, {}, std::move(fd), &tree});
        // Starts at 1 because this thread walks too. With a busy pool the helpers may come late or
        // find the walk closed, and this thread does the work alone.
        for (int i = 1; i < walkThreads(); ++i)
            workerPool().start([walk] { walk->help(); });
        walk->work();
        // Has to precede reading the error, flattening the tree and leaving the loop body, where
        // `tree` and `context` are destroyed.
        walk->close();
        if (walk->error())
            std::rethrow_exception(walk->error());
        // When a thread notices the cancel between folders, no error is recorded, so the partial
        // tree is refused here.
        cancel.check();
        listing.skipped += walk->skipped();
        // `listed` changes only now, with the helpers gone, which is why they could read it
        // without a lock.
        collect(tree, listing.items, listed);
    }
    return listing;
}

} // namespace tarnwick::storage::detail
