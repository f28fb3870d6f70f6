#pragma once
// Writes the data of extracted files on a few threads while the archive is
// read on. The reader opens each file itself and hands over pieces of its
// data with their offsets; the file's last piece also finishes it: the hole
// at its end, its mode, its time, the close.
//
// The calls are made from the one reading thread. Writing costs the kernel
// far more than reading a tar does, and files written from several threads
// at once take a fraction of the time of one thread. Each file goes to the
// writer with the least to do and stays with it, so that its pieces are
// written in order and no two threads wait for each other on one file; a
// file may be made by its writer too, before its first piece. The threads
// start only once there are two pieces to write: an archive of one small
// file is written on the reader's thread, by wait(). An idle writer is woken
// once a few pieces wait for it, not for each: for a tree of small files
// the wake-ups cost the reader more than the reading.
//
// A piece's bytes are kept by what owns them (`owned`) until the piece is
// written; PieceMemory below hands out such room without an allocation per
// piece.
//
// The bytes handed over and not yet written stay under a bound: the reader
// waits there. The first failure of a writer (SystemError naming the file)
// (or a checksum's ArchiveFailure) is thrown to the reader by its next
// call, and nothing more is written; what was written stays where the
// caller made it.

#include "platform/fd.h"

#include <QString>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwick::archive::detail {

class FileWriters {
public:
    struct File;
    // What finishes a file once its data is written. A `size` that is not
    // negative is the file's length (past its data: a hole at its end).
    struct Finish {
        std::int64_t size = -1;
        mode_t mode = 0600;
        struct timespec modified { };
    };

    explicit FileWriters(int threads = 4, std::int64_t boundBytes = 64ll << 20);
    // Drops what is not written yet and waits for the pieces being written.
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // A file opened for writing; `path` names it in errors.
    std::shared_ptr<File> start(platform::FileDescriptor fd, const QString& path);
    // A new file `name` in the open `folder`, made by its writer with
    // `mode` (less the process's mask; never through a link nor over an
    // item there); a failure to make it fails like a write. With `crc32`, the writer checksums the file's
    // pieces as it writes them (in order of their offsets) and, when the
    // whole differs, fails with ArchiveFailure(`mismatch`).
    std::shared_ptr<File> create(std::shared_ptr<const platform::FileDescriptor> folder, const QByteArray& name,
        const QString& path, std::optional<std::uint32_t> crc32 = {}, const QString& mismatch = {},
        mode_t mode = 0600);
    // Hands over `size` bytes at `data` to be written at `offset`: bytes
    // kept by `owned` (when `data` is null, they start where it points), or
    // bytes the caller keeps as long as this object. Waits while the bound
    // is reached.
    void write(const std::shared_ptr<File>& file, std::int64_t offset, const char* data, std::size_t size,
        std::shared_ptr<const void> owned = {});
    // The file's last piece (possibly empty), after which it is finished
    // with `finish` (its mode set only when it was not made with it).
    void finish(const std::shared_ptr<File>& file, const Finish& finish, std::int64_t offset = 0,
        const char* data = nullptr, std::size_t size = 0, std::shared_ptr<const void> owned = {});
    // Blocks until everything handed over is written and finished.
    void wait();
    // Throws a writer's failure, if there was one.
    void check();
    // Bytes handed over and not yet written.
    std::int64_t unwritten() const { return m_unwritten.load(std::memory_order_acquire); }

private:
    struct Piece {
        std::shared_ptr<File> file;
        std::int64_t offset = 0;
        const char* data = nullptr;
        std::size_t size = 0;
        std::shared_ptr<const void> owned;
        bool last = false;
    };
    // One writer's pieces, in the order they are written, and the bytes it
    // has still to write.
    struct Lane {
        std::deque<Piece> queue;
        std::int64_t bytes = 0;
        std::condition_variable wake;
        bool idle = false;
    };
    std::shared_ptr<File> assign(std::shared_ptr<File> file);
    void push(Piece piece);
    void wakeAll();
    void failed(std::exception_ptr failure);
    void runBatch(Lane& lane, std::unique_lock<std::mutex>& lock);
    void work(Lane& lane);

    const std::int64_t m_bound;
    std::mutex m_mutex;
    std::condition_variable m_progress;
    std::vector<Lane> m_lanes;
    std::vector<std::thread> m_threads;
    std::size_t m_queued = 0;
    std::size_t m_nextLane = 0;
    int m_running = 0;
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::atomic<bool> m_failed{false};
    std::atomic<std::int64_t> m_unwritten{0};
};

// Room for pieces: a small piece is cut from a slab of a megabyte, which is
// used again once its pieces are written. An allocation per piece, freed on
// a writer's thread, cost the reading thread a tenth of its time in the
// allocator and the kernel's page faults for a tree of small files. Used
// from the one reading thread; the slabs may go back from any.
class PieceMemory {
public:
    struct Room {
        char* data = nullptr;
        std::shared_ptr<const void> keep;
    };
    PieceMemory();
    Room take(std::size_t size);
    // Takes back the end of the room taken last (of `size`) that was not
    // used; false when it was not the last or has a slab of its own.
    bool shrinkLast(const Room& room, std::size_t used, std::size_t size);

private:
    struct Pool;
    std::shared_ptr<Pool> m_pool;
    std::shared_ptr<char> m_slab;
    std::size_t m_used = 0;
};

} // namespace tarnwick::archive::detail
