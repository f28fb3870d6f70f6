#include "media/thumbnailer.h"

#include "media/thumbnailprotocol.h"
#include "platform/modules.h"
#include "platform/paths.h"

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

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::media {

namespace {

const QString helperName = QStringLiteral("tarnwick-thumbnailer");
constexpr std::chrono::seconds helperStartLimit { 20 };

// One helper process and our end of its socket.
class Helper {
public:
    Helper() = default;
    ~Helper() { stop(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool running() const { return m_pid > 0; }
    int socket() const { return m_socket; }

    bool start(const QString& program, const QStringList& arguments)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        std::vector<QByteArray> argumentBytes { platform::Paths::encode(program) };
        for (const QString& argument : arguments)
            argumentBytes.push_back(argument.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& argument : argumentBytes)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        // The decoders' complaints are not ours to show.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = -1;
        const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (failed != 0) {
            ::close(ends[0]);
            return false;
        }
        m_pid = pid;
        m_socket = ends[0];
        return true;
    }

    // Ends a wait for an answer from another thread; the owner then stops.
    void interrupt()
    {
        if (m_socket >= 0)
            ::shutdown(m_socket, SHUT_RDWR);
    }

    void stop()
    {
        if (m_socket >= 0)
            ::close(std::exchange(m_socket, -1));
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_socket = -1;
};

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
    std::vector<Helper*> helpers;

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

    std::variant<QImage, QString> decode(Helper& helper, const QString& path, int pixels)
    {
        if (!helper.running()) {
            QStringList arguments = options.helperArguments;
            arguments << QStringLiteral("--memory-limit-mb=%1").arg(options.memoryLimitMB);
            {
                std::lock_guard lock(mutex);
                if (!helper.start(options.helperProgram, arguments))
                    return QStringLiteral("The thumbnail helper cannot be started.");
            }
            ++started;
            // Starting is not decoding: a slow start under load must not
            // count against the file.
            if (!protocol::readReady(helper.socket(), protocol::Clock::now() + helperStartLimit)) {
                std::lock_guard lock(mutex);
                helper.stop();
                return QStringLiteral("The thumbnail helper cannot be started.");
            }
        }
        const auto deadline = protocol::Clock::now() + options.timeLimit;
        bool timedOut = false;
        std::optional<std::variant<QImage, QString>> answer;
        if (protocol::writeRequest(helper.socket(), { platform::Paths::encode(path), pixels }))
            answer = protocol::readAnswer(helper.socket(), deadline, &timedOut);
        if (answer)
            return *answer;
        {
            std::lock_guard lock(mutex);
            helper.stop();
        }
        return timedOut ? QStringLiteral("Making the thumbnail took too long.")
                        : QStringLiteral("The thumbnail helper stopped while reading the file.");
    }

    ThumbnailResult make(Helper& helper, const Job& job)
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

        auto answer = decode(helper, job.path, pixelsOf(size));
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

    void work()
    {
        Helper helper;
        {
            std::lock_guard lock(mutex);
            helpers.push_back(&helper);
        }
        const auto leave = qScopeGuard([&] {
            std::lock_guard lock(mutex);
            std::erase(helpers, &helper);
        });
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            if (!live(job))
                continue;
            ThumbnailResult result = make(helper, job);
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
        for (Helper* helper : m_state->helpers)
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
    m_state->wake.notify_one();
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

ThumbnailStore Thumbnailer::store() const
{
    return m_state->store();
}

} // namespace tarnwick::media
