#include "storage/directoryservice.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/hiddenfiles.h"
#include "platform/paths.h"
#include "storage/storagerecords.h"
#include "storage/treesearch.h"

#include <QFile>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>

namespace tarnwick::storage::DirectoryService {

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
        // Most of an item's time is the kernel's: eight threads list a big
        // folder a sixth sooner than four, even on a busy machine.
        created->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 8));
        return created;
    }();
    return *pool;
}

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The names of a folder's direct entries, in the file system's order, a
// block at a time: a big folder never holds all its names twice (once in a
// list of names, once in its items).
class NameReader {
public:
    NameReader(const QString& folderPath, bool hidden, const ListingContext& context)
        : m_folderPath(folderPath)
        , m_hidden(hidden)
        , m_context(context)
    {
        const QByteArray encoded = platform::Paths::encode(folderPath);
        // A NUL would end the path early and list another folder.
        if (encoded.contains('\0'))
            throw platform::SystemError(ENOENT, folderPath);
        platform::FileDescriptor fd(::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            platform::SystemError::throwErrno(folderPath);
        m_stream = platform::DirectoryStream::fromDescriptor(fd);
        if (!m_stream)
            platform::SystemError::throwErrno(folderPath);
    }

    // Up to `count` more names; fewer only at the end.
    std::vector<QString> read(qsizetype count)
    {
        std::vector<QString> names;
        names.reserve(size_t(std::min<qsizetype>(count, 1024)));
        while (qsizetype(names.size()) < count) {
            errno = 0;
            const dirent* entry = ::readdir(m_stream.get());
            if (!entry) {
                if (errno != 0)
                    platform::SystemError::throwErrno(m_folderPath);
                break;
            }
            const char* raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
                continue;
            QString name = platform::Paths::decode(raw);
            if (!m_hidden && platform::HiddenFiles::isHidden(name, m_context.hiddenNames()))
                continue;
            names.push_back(std::move(name));
        }
        return names;
    }

private:
    const QString& m_folderPath;
    bool m_hidden;
    const ListingContext& m_context;
    platform::DirectoryStream m_stream;
};

// Builds the items of names[begin, end) on the listing pool, in chunks,
// keeping their order, and runs `meanwhile` (which throws nothing) on the
// calling thread while they are built. Cancellation and unexpected errors
// end the whole call.
DirectoryListing buildInParallel(const std::vector<QString>& names, qsizetype begin, qsizetype end,
    const ListingContext& context, const CancelToken& cancel, const std::function<void()>& meanwhile)
{
    struct Chunk {
        qsizetype begin;
        qsizetype end;
        std::vector<std::optional<ListedItem>> items;
    };
    std::vector<Chunk> chunks;
    for (qsizetype first = begin; first < end; first += chunkSize)
        chunks.push_back({first, std::min<qsizetype>(first + chunkSize, end), {}});

    std::atomic<bool> stop = false;
    std::mutex errorMutex;
    std::exception_ptr error;
    QFuture<void> built = QtConcurrent::map(&listingPool(), chunks, [&](Chunk& chunk) {
        chunk.items.reserve(size_t(chunk.end - chunk.begin));
        try {
            for (qsizetype i = chunk.begin; i < chunk.end && !stop.load(std::memory_order_relaxed); ++i) {
                cancel.check();
                chunk.items.push_back(detail::tryItem(names[size_t(i)], context));
            }
        } catch (...) {
            stop = true;
            const std::lock_guard lock(errorMutex);
            if (!error)
                error = std::current_exception();
        }
    });
    if (meanwhile)
        meanwhile();
    built.waitForFinished();
    if (error)
        std::rethrow_exception(error);

    DirectoryListing listing;
    listing.items.reserve(size_t(end - begin));
    for (Chunk& chunk : chunks) {
        for (auto& item : chunk.items) {
            if (item)
                listing.items.push_back(std::move(*item));
            else
                ++listing.skipped;
        }
        // Let go of each chunk once moved, so that the peak stays near one
        // copy of the listing.
        std::vector<std::optional<ListedItem>>().swap(chunk.items);
    }
    return listing;
}

} // namespace

std::int64_t list(const QUrl& folder, bool hidden, const CancelToken& cancel, const ItemBatches& batches)
{
    const QString folderPath = withoutTrailingSlashes(platform::Paths::localPath(folder));
    const ListingContext context = ListingContext::withOpenFolder(folderPath);
    NameReader reader(folderPath, hidden, context);
    std::vector<QString> names = reader.read(parallelThreshold);
    std::int64_t skipped = 0;
    if (qsizetype(names.size()) >= parallelThreshold) {
        // One chunk first, for a quick first batch; then many at a time, so
        // that every thread of the pool stays busy; the names read a group
        // at a time, each while the items of the one before are built.
        constexpr qsizetype group = chunkSize * 16;
        qsizetype begin = 0;
        qsizetype step = chunkSize;
        std::vector<QString> next;
        std::exception_ptr readError;
        for (;;) {
            const qsizetype count = qsizetype(names.size());
            while (begin < count) {
                const qsizetype end = std::min(begin + step, count);
                DirectoryListing part = buildInParallel(names, begin, end, context, cancel, [&] {
                    if (end != count)
                        return;
                    try {
                        next = reader.read(group);
                    } catch (...) {
                        readError = std::current_exception();
                    }
                });
                skipped += part.skipped;
                if (!part.items.empty())
                    batches(std::move(part.items));
                // A folder that fails to read on gives what was read before.
                if (readError)
                    std::rethrow_exception(readError);
                begin = end;
                step = group;
            }
            names = std::move(next);
            next = {};
            if (names.empty())
                return skipped;
            begin = 0;
        }
    }

    std::vector<ListedItem> items;
    items.reserve(names.size());
    for (const QString& name : names) {
        cancel.check();
        if (auto item = detail::tryItem(name, context))
            items.push_back(std::move(*item));
        else
            ++skipped;
    }
    if (!items.empty())
        batches(std::move(items));
    return skipped;
}

DirectoryListing list(const QUrl& folder, bool hidden, const CancelToken& cancel)
{
    DirectoryListing listing;
    listing.skipped = list(folder, hidden, cancel, [&](std::vector<ListedItem>&& batch) {
        if (listing.items.empty())
            listing.items = std::move(batch);
        else
            listing.items.insert(
                listing.items.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    });
    return listing;
}

namespace {

class NameFilter final : public detail::EntryFilter {
public:
    explicit NameFilter(const QString& query)
        : m_containment(query)
    {
    }
    std::optional<ListedItem> match(const detail::WalkedEntry& entry, std::int64_t& skipped) override
    {
        if (!m_containment.matches(entry))
            return std::nullopt;
        auto item = entry.item();
        if (!item)
            ++skipped;
        return item;
    }

private:
    const detail::NameContainment m_containment;
};

} // namespace

DirectoryListing search(const QUrl& root, const QString& query, bool hidden, const CancelToken& cancel)
{
    return detail::searchTrees({root}, hidden, cancel, [&] { return std::make_unique<NameFilter>(query); });
}

std::int64_t listLocations(const std::vector<QUrl>& locations, const std::optional<QString>& query, bool hidden,
    const CancelToken& cancel, const ItemBatches& batches)
{
    std::int64_t skipped = 0;
    bool anySucceeded = false;
    std::exception_ptr lastError;
    // Duplicates can only come from a second location.
    QSet<QUrl> seen;
    const bool merging = locations.size() > 1;
    const auto deliver = [&](std::vector<ListedItem>&& batch) {
        if (merging)
            std::erase_if(batch, [&](const ListedItem& item) {
                if (seen.contains(item.url()))
                    return true;
                seen.insert(item.url());
                return false;
            });
        if (!batch.empty())
            batches(std::move(batch));
    };
    for (const QUrl& location : locations) {
        cancel.check();
        try {
            if (query) {
                DirectoryListing one = search(location, *query, hidden, cancel);
                skipped += one.skipped;
                deliver(std::move(one.items));
            } else {
                skipped += list(location, hidden, cancel, deliver);
            }
            anySucceeded = true;
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception&) {
            lastError = std::current_exception();
            ++skipped;
        }
    }
    if (!anySucceeded && lastError)
        std::rethrow_exception(lastError);
    return skipped;
}

DirectoryListing listLocations(
    const std::vector<QUrl>& locations, const std::optional<QString>& query, bool hidden, const CancelToken& cancel)
{
    DirectoryListing merged;
    merged.skipped = listLocations(locations, query, hidden, cancel, [&](std::vector<ListedItem>&& batch) {
        merged.items.insert(
            merged.items.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    });
    return merged;
}

} // namespace tarnwick::storage::DirectoryService
