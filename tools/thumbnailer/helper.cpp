#include "helper.h"

#include "media/thumbnaildecoder.h"
#include "media/thumbnailprotocol.h"
#include "platform/pdfdocument.h"
#include "platform/sandboxedhelper.h"
#include "storage/contentreading.h"

#include <QGuiApplication>
#include <QThreadPool>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" tarnwick::platform::PdfDocument* tarnwick_open_pdf(const char* path);

namespace tarnwick::thumbnailer {

namespace {

void limitMemory(rlim_t megabytes)
{
    const rlimit memory { megabytes * 1024 * 1024, megabytes * 1024 * 1024 };
    ::setrlimit(RLIMIT_AS, &memory);
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
}

} // namespace

int run(int argc, char** argv, const InputHook& hook)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const QByteArray limit = platform::HelperWire::option(argc, argv, "--memory-limit-mb");
    limitMemory(limit.isEmpty() ? 2048 : rlim_t(limit.toULongLong()));
    const QByteArray hangOn = platform::HelperWire::option(argc, argv, "--hang-on");
    const QByteArray crashOn = platform::HelperWire::option(argc, argv, "--crash-on");

    // Before Qt reads the system locale.
    if (const QByteArray locale = platform::HelperWire::option(argc, argv, "--locale"); !locale.isEmpty())
        qputenv("LC_ALL", locale);
    // The sandbox shows no modules: the PDF reader is linked in.
    platform::usePdfReader(tarnwick_open_pdf);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int appArgc = 1;
    QGuiApplication app(appArgc, argv);
    if (!platform::HelperWire::write(STDOUT_FILENO, { 'R', {} }))
        return 1;

    // Qt splits the scaling and conversion of large images over the global
    // thread pool and waits for the parts; near the memory limit a pool
    // thread may fail to start, and that wait would never end. On a thread
    // of the pool itself Qt does the whole image there: decode on the one
    // pool thread, started once and kept.
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);

    for (;;) {
        platform::FileDescriptor input;
        const auto message = platform::HelperWire::read(STDIN_FILENO, {}, nullptr, &input);
        if (!message)
            return 0;
        if (!input)
            return 1;
        if (message->kind != media::protocol::requestMessage({}).kind) {
            const auto said = storage::ContentReading::answer(*message, input.get());
            if (!said || !platform::HelperWire::write(STDOUT_FILENO, *said))
                return 1;
            continue;
        }
        const auto request = media::protocol::parseRequest(*message);
        if (!request)
            return 1;
        if (!hangOn.isEmpty() && request->nameSuffix.endsWith(hangOn))
            ::pause();
        if (!crashOn.isEmpty() && request->nameSuffix.endsWith(crashOn))
            std::abort();
        std::variant<QImage, QString> answer;
        if (const auto said = hook ? hook(input.get()) : std::nullopt) {
            answer = *said;
        } else {
            pool.start([&answer, &request, &input] {
                answer = media::decodeThumbnail(input.get(), request->nameSuffix, request->pixels);
            });
            pool.waitForDone();
        }
        if (!platform::HelperWire::write(STDOUT_FILENO, media::protocol::answerMessage(answer)))
            return 1;
    }
}

} // namespace tarnwick::thumbnailer
