#include "archive/filewriters.h"

#include "archive/archivemember.h"
#include "archive/staging.h"
#include "platform/error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace tarnwick::archive::detail {

using platform::SystemError;

struct FileWriters::File {
    platform::FileDescriptor fd;
    // Where the writer makes the file, when it is not open yet.
    std::shared_ptr<const platform::FileDescriptor> folder;
    QByteArray name;
    QString path;
    // The checksum the data must have, and what it has so far.
    std::optional<std::uint32_t> expected;
    QString mismatch;
    std::uint32_t crc = 0;
    mode_t made = 0600;
    std::size_t lane = 0;
    Finish finish;
};

namespace {

// An idle writer is woken once this many pieces or bytes wait for it.
constexpr std::size_t wakePieces = 16;
constexpr std::int64_t wakeBytes = 4 << 20;
// What a writer takes from its queue at a time.
constexpr std::size_t batchPieces = 32;
constexpr std::int64_t batchBytes = 8 << 20;
// Pieces that may wait at once: each may hold a descriptor (its file's, or a
// copy of its folder's), and a tree of tiny files would otherwise queue one
// per file until the process runs out of them.
constexpr std::size_t boundPieces = 512;

void finishFile(platform::FileDescriptor& fd, const FileWriters::Finish& finish, mode_t made, const QString& path)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, finish.modified};
    if (finish.size >= 0 && ::ftruncate(fd.get(), off_t(finish.size)) != 0)
        SystemError::throwErrno(path);
    // Made with its mode, a file is never given more than it asked for: the
    // mask only takes bits away.
    if ((finish.mode != made && ::fchmod(fd.get(), finish.mode) != 0)
        || (times[1].tv_nsec != UTIME_OMIT && ::futimens(fd.get(), times) != 0))
        SystemError::throwErrno(path);
    if (::close(fd.release()) != 0)
        SystemError::throwErrno(path);
}

} // namespace

FileWriters::FileWriters(int threads, std::int64_t boundBytes)
    : m_bound(boundBytes)
    , m_lanes(std::size_t(std::max(threads, 1)))
{
}

FileWriters::~FileWriters()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        for (Lane& lane : m_lanes)
            lane.queue.clear();
    }
    for (Lane& lane : m_lanes)
        lane.wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

std::shared_ptr<FileWriters::File> FileWriters::start(platform::FileDescriptor fd, const QString& path)
{
    auto file = std::make_shared<File>();
    file->fd = std::move(fd);
    file->path = path;
    // Opened elsewhere: its mode is set at the end whatever it is.
    file->made = mode_t(-1);
    return assign(std::move(file));
}

std::shared_ptr<FileWriters::File> FileWriters::create(std::shared_ptr<const platform::FileDescriptor> folder,
    const QByteArray& name, const QString& path, std::optional<std::uint32_t> crc32, const QString& mismatch,
    mode_t mode)
{
    auto file = std::make_shared<File>();
    file->made = mode & 0777;
    file->folder = std::move(folder);
    file->name = name;
    file->path = path;
    file->expected = crc32;
    file->mismatch = mismatch;
    file->crc = std::uint32_t(::crc32(0, nullptr, 0));
    return assign(std::move(file));
}

std::shared_ptr<FileWriters::File> FileWriters::assign(std::shared_ptr<File> file)
{
    // The writer with the fewest bytes to write; among equals the next in
    // turn, or idle writers would leave every file to the first.
    const std::lock_guard lock(m_mutex);
    std::size_t least = m_nextLane;
    for (std::size_t i = 1; i < m_lanes.size(); ++i) {
        const std::size_t lane = (m_nextLane + i) % m_lanes.size();
        if (m_lanes[lane].bytes < m_lanes[least].bytes)
            least = lane;
    }
    file->lane = least;
    m_nextLane = (least + 1) % m_lanes.size();
    return file;
}

void FileWriters::write(const std::shared_ptr<File>& file, std::int64_t offset, const char* data, std::size_t size,
    std::shared_ptr<const void> owned)
{
    push({file, offset, data, size, std::move(owned), false});
}

void FileWriters::finish(const std::shared_ptr<File>& file, const Finish& finish, std::int64_t offset, const char* data,
    std::size_t size, std::shared_ptr<const void> owned)
{
    // The queue's lock publishes `finish` to the writer.
    file->finish = finish;
    push({file, offset, data, size, std::move(owned), true});
}

void FileWriters::push(Piece piece)
{
    std::unique_lock lock(m_mutex);
    if (m_threads.empty() && m_queued > 0) {
        m_threads.reserve(m_lanes.size());
        for (Lane& lane : m_lanes)
            m_threads.emplace_back([this, &lane] { work(lane); });
    }
    if (!piece.data)
        piece.data = static_cast<const char*>(piece.owned.get());
    const auto size = std::int64_t(piece.size);
    const auto roomFor = [&] {
        const std::int64_t unwritten = m_unwritten.load(std::memory_order_relaxed);
        return m_failure || (unwritten == 0 && m_queued == 0)
            || (unwritten + size <= m_bound && m_queued < boundPieces);
    };
    if (!roomFor()) {
        // Writers that wait for more pieces would wait for ever.
        wakeAll();
        m_progress.wait(lock, roomFor);
    }
    if (m_failure)
        std::rethrow_exception(m_failure);
    Lane& lane = m_lanes[piece.file->lane];
    m_unwritten.fetch_add(size, std::memory_order_release);
    lane.bytes += size;
    lane.queue.push_back(std::move(piece));
    ++m_queued;
    if (lane.idle && (lane.queue.size() >= wakePieces || lane.bytes >= wakeBytes)) {
        lane.idle = false;
        lock.unlock();
        lane.wake.notify_one();
    }
}

void FileWriters::wakeAll()
{
    // Called with the lock held.
    for (Lane& lane : m_lanes) {
        if (lane.idle && !lane.queue.empty()) {
            lane.idle = false;
            lane.wake.notify_one();
        }
    }
}

void FileWriters::failed(std::exception_ptr failure)
{
    // Called with the lock held. Nothing more is written after a failure.
    if (!m_failure)
        m_failure = std::move(failure);
    m_failed.store(true, std::memory_order_release);
    for (Lane& lane : m_lanes) {
        for (const Piece& piece : lane.queue) {
            m_unwritten.fetch_sub(std::int64_t(piece.size), std::memory_order_release);
            lane.bytes -= std::int64_t(piece.size);
        }
        m_queued -= lane.queue.size();
        lane.queue.clear();
    }
}

void FileWriters::runBatch(Lane& lane, std::unique_lock<std::mutex>& lock)
{
    std::vector<Piece> batch;
    std::int64_t bytes = 0;
    while (!lane.queue.empty() && batch.size() < batchPieces && bytes < batchBytes) {
        bytes += std::int64_t(lane.queue.front().size);
        batch.push_back(std::move(lane.queue.front()));
        lane.queue.pop_front();
        --m_queued;
    }
    ++m_running;
    lock.unlock();
    std::exception_ptr failure;
    for (Piece& piece : batch) {
        // Nothing more is written after a failure.
        if (!failure && !m_failed.load(std::memory_order_acquire)) {
            try {
                File& file = *piece.file;
                if (!file.fd) {
                    file.fd.reset(::openat(file.folder->get(), file.name.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file.made));
                    file.folder.reset();
                    if (!file.fd)
                        SystemError::throwErrno(file.path);
                }
                if (file.expected) {
                    file.crc
                        = std::uint32_t(::crc32_z(file.crc, reinterpret_cast<const Bytef*>(piece.data), piece.size));
                    if (piece.last && file.crc != *file.expected)
                        throw ArchiveFailure(file.mismatch);
                }
                writeAll(file.fd.get(), piece.data, piece.size, file.path, piece.offset);
                if (piece.last)
                    finishFile(file.fd, file.finish, file.made, file.path);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        m_unwritten.fetch_sub(std::int64_t(piece.size), std::memory_order_release);
        // The file closes here when it failed and this was its last piece.
        piece = {};
    }
    lock.lock();
    --m_running;
    lane.bytes -= bytes;
    if (failure)
        failed(failure);
    m_progress.notify_all();
}

void FileWriters::work(Lane& lane)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (lane.queue.empty() && !m_stop) {
            lane.idle = true;
            lane.wake.wait(lock, [&] { return m_stop || !lane.idle; });
            lane.idle = false;
        }
        if (m_stop)
            return;
        if (!lane.queue.empty())
            runBatch(lane, lock);
    }
}

void FileWriters::wait()
{
    std::unique_lock lock(m_mutex);
    // Without threads the one piece there is is written here.
    if (m_threads.empty())
        for (Lane& lane : m_lanes)
            while (!lane.queue.empty() && !m_failure)
                runBatch(lane, lock);
    wakeAll();
    m_progress.wait(lock, [&] { return m_running == 0 && (m_queued == 0 || m_failure); });
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void FileWriters::check()
{
    const std::lock_guard lock(m_mutex);
    if (m_failure)
        std::rethrow_exception(m_failure);
}

namespace {

constexpr std::size_t slabBytes = 1 << 20;
// Pieces larger than this get room of their own.
constexpr std::size_t slabPiece = slabBytes / 4;
// Slabs kept for use again.
constexpr std::size_t keptSlabs = 16;

} // namespace

struct PieceMemory::Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> free;
};

PieceMemory::PieceMemory()
    : m_pool(std::make_shared<Pool>())
{
}

PieceMemory::Room PieceMemory::take(std::size_t size)
{
    if (size > slabPiece) {
        std::shared_ptr<char[]> own(new char[size]);
        char* data = own.get();
        return {data, std::move(own)};
    }
    if (!m_slab || slabBytes - m_used < size) {
        std::unique_ptr<char[]> slab;
        {
            const std::lock_guard lock(m_pool->mutex);
            if (!m_pool->free.empty()) {
                slab = std::move(m_pool->free.back());
                m_pool->free.pop_back();
            }
        }
        if (!slab)
            slab.reset(new char[slabBytes]);
        // Back to the pool when its last piece is written.
        m_slab = std::shared_ptr<char>(slab.release(), [pool = m_pool](char* data) {
            std::unique_ptr<char[]> back(data);
            const std::lock_guard lock(pool->mutex);
            if (pool->free.size() < keptSlabs)
                pool->free.push_back(std::move(back));
        });
        m_used = 0;
    }
    char* data = m_slab.get() + m_used;
    m_used += size;
    // Keeps the slab, points at the piece.
    return {data, std::shared_ptr<const void>(m_slab, data)};
}

bool PieceMemory::shrinkLast(const Room& room, std::size_t used, std::size_t size)
{
    if (size > slabPiece || !m_slab || !room.data || room.data + size != m_slab.get() + m_used)
        return false;
    m_used -= size - used;
    return true;
}

} // namespace tarnwick::archive::detail
