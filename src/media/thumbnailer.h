#pragma once
// Makes thumbnails of local files off the main thread, in helper processes
// of ours, and keeps them in the desktop's shared thumbnail cache.
//
// A request goes to a queue served by a few worker threads, each driving one
// helper process (tools/thumbnailer) in the sandbox (platform/sandbox.h),
// which gets the file as an open descriptor and never its path, and decodes
// each file in a child of its own that sees nothing of any other file. A worker
// first looks in the shared cache (a thumbnail or a recorded failure for the
// file's URI and modification time); otherwise its helper decodes the file.
// A helper that answers too late is killed, one that dies is restarted for
// the next request; either way the file gets a failure record and the
// program goes on. Helpers limit their own memory (setrlimit) and die with
// the program. Only the program writes the shared cache. A helper idle for
// idleTime ends while another one runs: one stays for the next folder.
//
// Where the sandbox cannot start, nothing is decoded: every request fails at
// once with the reason (and sandboxUnavailable set), and nothing is recorded.
//
// Cancelling: the caller holds the ticket; dropping it or calling cancel()
// takes a waiting request out of the queue, and the answer of one already
// running is dropped (its thumbnail still goes into the shared cache).
//
// Thread: request() and the tickets from any thread; answers arrive on the
// main thread, while the context object given with the request lives. The destructor stops
// the workers and kills the helpers.

#include "media/thumbnailstore.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::media {

struct ThumbnailerOptions {
    // The helper program; empty finds tarnwick-thumbnailer beside the
    // running program or in the install prefix (platform/modules.h).
    QString helperProgram;
    // Added to the helper's command line (tests give it their hooks).
    QStringList helperArguments;
    // Worker threads and helpers; 0 picks by the number of cores.
    int workers = 0;
    // The longest one file may take.
    std::chrono::milliseconds timeLimit { 8000 };
    // The address space each helper may use.
    int memoryLimitMB = 2048;
    // The shared cache's root; empty means ThumbnailStore::defaultRoot() at
    // each request.
    QString cacheRoot;
    // How long a helper stays without work while another one runs.
    std::chrono::milliseconds idleTime { 5000 };
    // Off only to measure what the sandbox costs.
    bool sandboxed = true;
    // Off only to measure what a child per file costs: the helper then
    // decodes every file itself, and a file that takes it over reaches the
    // files after it.
    bool childPerInput = true;
};

struct ThumbnailResult {
    // Fits in the pixels asked for; null on failure.
    QImage image;
    // Why there is no image (empty on success).
    QString failure;
    // True when the image or the failure came from the shared cache.
    bool fromCache = false;
    // No sandbox could start, so the file was not decoded; the failure says why.
    bool sandboxUnavailable = false;
};

class ThumbnailTicket {
public:
    void cancel() { m_cancelled.store(true); }
    bool cancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled { false };
};

class Thumbnailer {
public:
    using Callback = std::function<void(const ThumbnailResult&)>;

    // The program's instance, made on first use with the default options.
    static Thumbnailer& shared();

    explicit Thumbnailer(ThumbnailerOptions options = {});
    ~Thumbnailer();
    Thumbnailer(const Thumbnailer&) = delete;
    Thumbnailer& operator=(const Thumbnailer&) = delete;

    // Asks for a thumbnail of the local file at path that fits in pixels ×
    // pixels (at most 1024). `done` runs on the main thread unless the
    // ticket was dropped or cancelled, or the context is gone.
    [[nodiscard]] std::shared_ptr<ThumbnailTicket> request(
        const QString& path, int pixels, QObject* context, Callback done);

    // Requests waiting for a worker (tests and the benchmark).
    int waiting() const;
    // Helpers started so far, restarts included.
    int helpersStarted() const;
    // Helpers alive now.
    int helpersRunning() const;
    // The shared cache it uses now.
    ThumbnailStore store() const;

    // The helper program the default options find.
    static QString defaultHelperProgram();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tarnwick::media
