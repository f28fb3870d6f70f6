#include "media/thumbnailer.h"

#include "media/thumbnailprotocol.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/sandbox.h"
#include "platform/sandboxedhelper.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace tarnwick::media {

namespace {

const QString helperName = QStringLiteral("tarnwick-thumbnailer");

struct Job {
    QString path;
    int pixels = 0;
    std::weak_ptr<ThumbnailTicket> ticket;
    QPointer<QObject> context;
    Thumbnailer::Callback done;
};

std::int64_t modificationTime(const struct stat& status)
{
    return std::int64_t(status.st_mtim.tv_sec);
}

} // namespace

struct Thumbnailer::State {
    ThumbnailerOptions options;
    // Without a root of its own the store follows the environment of the
    // moment (as the shared cache's users do).
    ThumbnailStore fixedStore;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::atomic<bool> stopping { false };
    std::atomic<int> started { 0 };
    std::vector<std::thread> workers;
    // The workers' helpers, so that stopping can end a helper's answer at once.
    std::vector<platform::SandboxedHelper*> helpers;
    // Workers whose helper runs and that wait for a job.
    int idleHelpers = 0;

    explicit State(ThumbnailerOptions given)
        : options(std::move(given))
        , fixedStore(options.cacheRoot.isEmpty() ? ThumbnailStore::defaultRoot() : options.cacheRoot)
    {
    }

    ThumbnailStore store() const
    {
        return options.cacheRoot.isEmpty() ? ThumbnailStore() : fixedStore;
    }

    static bool live(const Job& job)
    {
        const auto ticket = job.ticket.lock();
        return ticket && !ticket->cancelled();
    }

    void deliver(const Job& job, ThumbnailResult result)
    {
        if (!live(job))
            return;
        if (!result.image.isNull() && (result.image.width() > job.pixels || result.image.height() > job.pixels))
            result.image = result.image.scaled(job.pixels, job.pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        // The context is only looked at on the main thread, where it lives.
        QMetaObject::invokeMethod(
            application,
            [ticket = job.ticket, context = job.context, done = job.done, result] {
                // Checked again here: the caller may have let go meanwhile.
                const auto held = ticket.lock();
                if (held && !held->cancelled() && context)
                    done(result);
            },
            Qt::QueuedConnection);
    }

    platform::SandboxedHelperOptions helperOptions() const
    {
        QStringList arguments = options.helperArguments;
        if (!options.childPerInput)
            arguments << QStringLiteral("--one-process");
        return { options.helperProgram, arguments, options.memoryLimitMB, std::chrono::seconds(20), options.sandboxed,
            true };
    }

    std::variant<QImage, QString> decode(
        platform::SandboxedHelper& helper, const QByteArray& path, int pixels)
    {
        auto input = platform::SandboxedHelper::openInput(path);
        if (const QString* failure = std::get_if<QString>(&input))
            return *failure;
        const int before = helper.started();
        auto answer = helper.call(protocol::requestMessage({ pixels, protocol::nameSuffix(path) }),
            std::get<platform::FileDescriptor>(input).get(), options.timeLimit);
        started += helper.started() - before;
        if (const QString* failure = std::get_if<QString>(&answer))
            return *failure;
        if (auto picture = protocol::parseAnswer(std::get<platform::HelperMessage>(answer)))
            return *picture;
        helper.stop();
        return QStringLiteral("The thumbnail helper answered with something else than a picture.");
    }

    ThumbnailResult make(platform::SandboxedHelper& helper, const Job& job)
    {
        const ThumbnailStore store = this->store();
        struct stat status {};
        const QByteArray bytes = platform::Paths::encode(job.path);
        if (::stat(bytes.constData(), &status) != 0)
            return { {}, QString::fromLocal8Bit(std::strerror(errno)), false };
        if (!S_ISREG(status.st_mode))
            return { {}, QStringLiteral("Only files have thumbnails."), false };
        if (store.contains(job.path))
            return { {}, QStringLiteral("Thumbnails have no thumbnails."), false };

        const QByteArray uri = ThumbnailStore::uriOf(job.path);
        const std::int64_t mtime = modificationTime(status);
        const ThumbnailSize size = sizeFor(job.pixels);
        for (int larger = int(size); larger <= int(ThumbnailSize::xxLarge); ++larger)
            if (auto cached = store.read(uri, mtime, ThumbnailSize(larger)))
                return { *cached, {}, true };
        if (store.failed(uri, mtime))
            return { {}, QStringLiteral("The file could not be made into a thumbnail before."), true };
        // Without the sandbox nothing is decoded, and nothing is recorded:
        // the file may be made once the sandbox works.
        if (options.sandboxed && !platform::Sandbox::available())
            return { {}, platform::Sandbox::unavailableReason(), false, true };

        auto answer = decode(helper, bytes, pixelsOf(size));
        // A stop ends the helper's answer: that says nothing about the file,
        // and at exit nothing may be written any more.
        if (stopping)
            return { {}, QStringLiteral("Stopped."), false };
        if (QImage* image = std::get_if<QImage>(&answer)) {
            store.write(uri, mtime, size, *image);
            return { *image, {}, false };
        }
        store.writeFailure(uri, mtime);
        return { {}, std::get<QString>(answer), false };
    }

    // A helper idle for idleTime ends while another one runs, so that a
    // finished folder leaves one helper resident, not one per worker.
    void work()
    {
        platform::SandboxedHelper helper(helperOptions());
        {
            std::lock_guard lock(mutex);
            helpers.push_back(&helper);
        }
        const auto leave = qScopeGuard([&] {
            std::lock_guard lock(mutex);
            std::erase(helpers, &helper);
            helper.stop();
        });
        // Whether this worker is counted among those whose helper waits. It
        // is counted from before it answers until it takes the next job or
        // its helper ends, the lock held in between: a job handed over while
        // it was not counted would go to a worker without a helper and start
        // one more.
        bool counted = false;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                if (!helper.running()) {
                    if (counted) {
                        --idleHelpers;
                        counted = false;
                    }
                    // A job goes to a worker whose helper waits, if any does.
                    wake.wait(lock, [this] { return stopping || queue.size() > size_t(idleHelpers); });
                } else {
                    if (!counted)
                        ++idleHelpers;
                    while (!wake.wait_for(lock, options.idleTime, [this] { return stopping || !queue.empty(); })) {
                        const bool another = std::any_of(helpers.begin(), helpers.end(),
                            [&](const platform::SandboxedHelper* other) { return other != &helper && other->running(); });
                        if (another) {
                            helper.stop();
                            break;
                        }
                    }
                    --idleHelpers;
                    counted = false;
                    if (!helper.running())
                        continue;
                }
                if (stopping)
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            // The waiting count changed: a worker without a helper may now
            // be the one to take what is left.
            wake.notify_all();
            if (!live(job))
                continue;
            ThumbnailResult result = make(helper, job);
            if (helper.running()) {
                std::lock_guard lock(mutex);
                ++idleHelpers;
                counted = true;
            }
            if (!stopping)
                deliver(job, std::move(result));
        }
    }
};

Thumbnailer& Thumbnailer::shared()
{
    // Qt's image plugin loaders and codecs keep process statics made on first
    // use; used once here, before the instance, they are destroyed after it
    // at exit, so no worker ever writes a picture with parts that are gone.
    static const bool loadersMade = [] {
        QImage probe(1, 1, QImage::Format_ARGB32);
        probe.fill(Qt::transparent);
        return !QImage::fromData(ThumbnailStore::encode(probe, "file:///", 0)).isNull();
    }();
    Q_UNUSED(loadersMade);
    static Thumbnailer instance;
    return instance;
}

QString Thumbnailer::defaultHelperProgram()
{
    return platform::Modules::find(helperName);
}

Thumbnailer::Thumbnailer(ThumbnailerOptions options)
{
    if (options.helperProgram.isEmpty())
        options.helperProgram = defaultHelperProgram();
    if (options.workers <= 0)
        options.workers = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 4);
    m_state = std::make_shared<State>(std::move(options));
    for (int i = 0; i < m_state->options.workers; ++i)
        m_state->workers.emplace_back([state = m_state.get()] { state->work(); });
}

Thumbnailer::~Thumbnailer()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->queue.clear();
        for (platform::SandboxedHelper* helper : m_state->helpers)
            helper->interrupt();
    }
    m_state->wake.notify_all();
    for (std::thread& worker : m_state->workers)
        worker.join();
}

std::shared_ptr<ThumbnailTicket> Thumbnailer::request(const QString& path, int pixels, QObject* context, Callback done)
{
    auto ticket = std::make_shared<ThumbnailTicket>();
    {
        std::lock_guard lock(m_state->mutex);
        // Requests that were let go leave the queue here, so scrolling
        // through a large folder never piles up work.
        std::erase_if(m_state->queue, [](const Job& job) { return !State::live(job); });
        m_state->queue.push_back(
            { path, std::clamp(pixels, 1, protocol::maxPixels), ticket, QPointer<QObject>(context), std::move(done) });
    }
    m_state->wake.notify_all();
    return ticket;
}

int Thumbnailer::waiting() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->queue.size());
}

int Thumbnailer::helpersStarted() const
{
    return m_state->started.load();
}

int Thumbnailer::helpersRunning() const
{
    std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->helpers.begin(), m_state->helpers.end(),
        [](const platform::SandboxedHelper* helper) { return helper->running(); }));
}

ThumbnailStore Thumbnailer::store() const
{
    return m_state->store();
}

} // namespace tarnwick::media
