#include "helper.h"

#include "media/thumbnaildecoder.h"
#include "media/thumbnailprotocol.h"
#include "platform/helperchild.h"
#include "platform/pdfdocument.h"
#include "platform/sandboxedhelper.h"
#include "platform/systemcallfilter.h"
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

// Lowers the address space limit; the sandbox may have set a lower one
// already, which stays.
void limitMemory(rlim_t megabytes)
{
    rlimit memory {};
    ::getrlimit(RLIMIT_AS, &memory);
    const rlim_t wanted = megabytes * 1024 * 1024;
    if (memory.rlim_max == RLIM_INFINITY || wanted < memory.rlim_max)
        memory = { wanted, wanted };
    ::setrlimit(RLIMIT_AS, &memory);
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
}

struct Decoding {
    InputHook hook;
    QByteArray hangOn;
    QByteArray crashOn;
};

// The answer to one request for the file open as `input`; nullopt for a
// request that is not one.
std::optional<platform::HelperMessage> answerFor(
    const platform::HelperMessage& message, int input, const Decoding& decoding)
{
    if (message.kind != media::protocol::requestMessage({}).kind)
        return storage::ContentReading::answer(message, input);
    const auto request = media::protocol::parseRequest(message);
    if (!request)
        return std::nullopt;
    if (!decoding.hangOn.isEmpty() && request->nameSuffix.endsWith(decoding.hangOn))
        ::pause();
    if (!decoding.crashOn.isEmpty() && request->nameSuffix.endsWith(decoding.crashOn))
        std::abort();
    std::variant<QImage, QString> answer;
    if (const auto said = decoding.hook ? decoding.hook(input) : std::nullopt) {
        answer = *said;
    } else {
        // Qt splits the scaling and conversion of large images over the
        // global thread pool and waits for the parts; near the memory limit
        // a pool thread may fail to start, and that wait would never end. On
        // a thread of the pool itself Qt does the whole image there: decode
        // on the one pool thread.
        QThreadPool& pool = *QThreadPool::globalInstance();
        pool.start([&answer, &request, &input] {
            answer = media::decodeThumbnail(input, request->nameSuffix, request->pixels);
        });
        pool.waitForDone();
    }
    return media::protocol::answerMessage(answer);
}

} // namespace

int run(int argc, char** argv, const InputHook& hook)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const QByteArray limit = platform::HelperWire::option(argc, argv, "--memory-limit-mb");
    limitMemory(limit.isEmpty() ? 2048 : rlim_t(limit.toULongLong()));
    const Decoding decoding { hook, platform::HelperWire::option(argc, argv, "--hang-on"),
        platform::HelperWire::option(argc, argv, "--crash-on") };
    bool oneProcess = false;
    for (int i = 1; i < argc; ++i)
        oneProcess |= QByteArray(argv[i]) == "--one-process";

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

    // One pool thread, kept: see answerFor. Only a decoding process starts it.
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
        const auto pass = [](const platform::HelperMessage& answer) {
            return platform::HelperWire::write(STDOUT_FILENO, answer);
        };
        if (oneProcess) {
            const auto answer = answerFor(*message, input.get(), decoding);
            if (!answer || !pass(*answer))
                return 1;
            continue;
        }
        // One answer per request, whatever the child wrote: checked for size
        // before it is passed on.
        std::optional<platform::HelperMessage> answer;
        std::vector<platform::FileDescriptor> held;
        const int descriptor = input.get();
        held.push_back(std::move(input));
        platform::HelperChild::run(
            [&] {
                const auto decoded = answerFor(*message, descriptor, decoding);
                return decoded && pass(*decoded);
            },
            std::move(held),
            [&](const platform::HelperMessage& said) {
                if (answer)
                    return false;
                answer = said;
                return true;
            });
        if (!pass(answer.value_or(platform::HelperMessage {
                'F', QByteArrayLiteral("The helper stopped while reading the file.") })))
            return 1;
    }
}

} // namespace tarnwick::thumbnailer
