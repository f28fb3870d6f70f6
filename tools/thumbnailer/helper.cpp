#include "helper.h"

#include "media/thumbnaildecoder.h"
#include "media/thumbnailprotocol.h"
#include "platform/pdfdocument.h"
#include "platform/sandboxedhelper.h"
#include "platform/systemcallfilter.h"
#include "storage/contentreading.h"

#include <QGuiApplication>
#include <QThreadPool>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
    const platform::HelperMessage& message, const platform::FileDescriptor& input, const Decoding& decoding)
{
    if (message.kind != media::protocol::requestMessage({}).kind)
        return storage::ContentReading::answer(message, input.get());
    const auto request = media::protocol::parseRequest(message);
    if (!request)
        return std::nullopt;
    if (!decoding.hangOn.isEmpty() && request->nameSuffix.endsWith(decoding.hangOn))
        ::pause();
    if (!decoding.crashOn.isEmpty() && request->nameSuffix.endsWith(decoding.crashOn))
        std::abort();
    std::variant<QImage, QString> answer;
    if (const auto said = decoding.hook ? decoding.hook(input.get()) : std::nullopt) {
        answer = *said;
    } else {
        // Qt splits the scaling and conversion of large images over the
        // global thread pool and waits for the parts; near the memory limit
        // a pool thread may fail to start, and that wait would never end. On
        // a thread of the pool itself Qt does the whole image there: decode
        // on the one pool thread.
        QThreadPool& pool = *QThreadPool::globalInstance();
        pool.start([&answer, &request, &input] {
            answer = media::decodeThumbnail(input.get(), request->nameSuffix, request->pixels);
        });
        pool.waitForDone();
    }
    return media::protocol::answerMessage(answer);
}

// Decodes in a child that holds nothing but this input and a channel of its
// own for the answer: whatever a hostile file does to it, the next file is
// decoded by a fresh child, and this one can neither read another input, nor
// answer for another request, nor signal or trace its parent, nor write any
// file (its input included, which the decoders reopen through /proc/self/fd
// for reading). Its answer is checked for size before it is passed on.
platform::HelperMessage answerInChild(
    const platform::HelperMessage& message, platform::FileDescriptor input, const Decoding& decoding)
{
    const platform::HelperMessage stopped { 'F', QByteArrayLiteral("The helper stopped while reading the file.") };
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return stopped;
    const pid_t child = ::fork();
    if (child == 0) {
        // The program's socket is standard input and output: replaced by the
        // answer channel, so no later request ever reaches this child.
        if (::dup2(channel[1], STDOUT_FILENO) < 0 || ::close(STDIN_FILENO) != 0)
            ::_exit(1);
        ::close(channel[0]);
        ::close(channel[1]);
        if (!platform::forbidFileChanges() || !platform::restrictSignalsToSelf())
            ::_exit(1);
        const auto answer = answerFor(message, input, decoding);
        ::_exit(answer && platform::HelperWire::write(STDOUT_FILENO, *answer) ? 0 : 1);
    }
    ::close(channel[1]);
    input.reset();
    std::optional<platform::HelperMessage> answer;
    if (child > 0)
        answer = platform::HelperWire::read(channel[0]);
    ::close(channel[0]);
    if (child > 0) {
        // Once it answered it has nothing more to do.
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    }
    return answer.value_or(stopped);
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
        std::optional<platform::HelperMessage> answer;
        if (oneProcess)
            answer = answerFor(*message, input, decoding);
        else
            answer = answerInChild(*message, std::move(input), decoding);
        if (!answer || !platform::HelperWire::write(STDOUT_FILENO, *answer))
            return 1;
    }
}

} // namespace tarnwick::thumbnailer
