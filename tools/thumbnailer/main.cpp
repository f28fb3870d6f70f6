// tarnwick-thumbnailer: answers thumbnail requests on its standard input
// (a stream socket shared with standard output) until the program closes it.
//
// It limits its own memory before it reads anything and dies with the
// program. Options:
//   --memory-limit-mb=N  address space limit (default 2048)
//   --hang-on=SUFFIX     (tests) never answer for a path with this ending
//   --crash-on=SUFFIX    (tests) crash on a path with this ending

#include "media/thumbnaildecoder.h"
#include "media/thumbnailprotocol.h"
#include "platform/paths.h"

#include <QGuiApplication>
#include <QThreadPool>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray option(int argc, char** argv, const char* name)
{
    const QByteArray prefix = QByteArray(name) + '=';
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith(prefix))
            return QByteArray(argv[i]).mid(prefix.size());
    return {};
}

void limitMemory(rlim_t megabytes)
{
    const rlimit memory { megabytes * 1024 * 1024, megabytes * 1024 * 1024 };
    ::setrlimit(RLIMIT_AS, &memory);
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
}

} // namespace

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const QByteArray limit = option(argc, argv, "--memory-limit-mb");
    limitMemory(limit.isEmpty() ? 2048 : rlim_t(limit.toULongLong()));
    const QByteArray hangOn = option(argc, argv, "--hang-on");
    const QByteArray crashOn = option(argc, argv, "--crash-on");

    qputenv("QT_QPA_PLATFORM", "offscreen");
    int appArgc = 1;
    QGuiApplication app(appArgc, argv);
    if (!tarnwick::media::protocol::writeReady(STDOUT_FILENO))
        return 1;

    // Qt splits the scaling and conversion of large images over the global
    // thread pool and waits for the parts; near the memory limit a pool
    // thread may fail to start, and that wait would never end. On a thread
    // of the pool itself Qt does the whole image there: decode on the one
    // pool thread, started once and kept.
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);

    while (const auto request = tarnwick::media::protocol::readRequest(STDIN_FILENO)) {
        if (!hangOn.isEmpty() && request->path.endsWith(hangOn))
            ::pause();
        if (!crashOn.isEmpty() && request->path.endsWith(crashOn))
            std::abort();
        std::variant<QImage, QString> answer;
        pool.start([&answer, &request] {
            answer
                = tarnwick::media::decodeThumbnail(tarnwick::platform::Paths::decode(request->path), request->pixels);
        });
        pool.waitForDone();
        if (!tarnwick::media::protocol::writeAnswer(STDOUT_FILENO, answer))
            return 1;
    }
    return 0;
}
