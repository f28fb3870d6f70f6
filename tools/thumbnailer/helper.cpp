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

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" tarnwick::platform::PdfDocument* tarnwick_open_pdf(const char* path);

namespace tarnwick::thumbnailer {

namespace {

// What decoding a photo writes into, made by each child before its input.
constexpr size_t scratchBytes = 2 << 20;
// How far into a child's decoding the next child is forked.
constexpr std::chrono::milliseconds forkDelay { 1 };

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
// request that is not one. `poolStarted`: the pool's one thread already runs.
std::optional<platform::HelperMessage> answerFor(
    const platform::HelperMessage& message, int input, const Decoding& decoding, bool poolStarted)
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
    } else if (poolStarted) {
        // Nothing left to start (see below): decoded here, without handing
        // over to another thread and back.
        answer = media::decodeThumbnail(input, request->nameSuffix, request->pixels);
    } else {
        // Qt splits the scaling and conversion of large images over the
        // global thread pool and waits for the parts; near the memory limit
        // a pool thread may fail to start, and that wait would never end. On
        // a thread of the pool itself Qt does the whole image there: decode
        // on the one pool thread, or once it runs, anywhere.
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
    // Memory a decode frees stays for the next one, and a photo's buffers
    // come from the heap: no page of theirs is made and dropped per file.
    ::mallopt(M_MMAP_THRESHOLD, 16 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    int appArgc = 1;
    QGuiApplication app(appArgc, argv);
    // One pool thread, kept: see answerFor. Only a decoding process starts it.
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
    // Before any input: what each child would otherwise load again.
    media::prepareDecoders();
    if (!platform::HelperWire::write(STDOUT_FILENO, { 'R', {} }))
        return 1;

    const auto pass = [](const platform::HelperMessage& answer) {
        return platform::HelperWire::write(STDOUT_FILENO, answer);
    };
    if (oneProcess) {
        for (;;) {
            platform::FileDescriptor input;
            const auto message = platform::HelperWire::read(STDIN_FILENO, {}, nullptr, &input);
            if (!message)
                return 0;
            const auto answer = input ? answerFor(*message, input.get(), decoding, false) : std::nullopt;
            if (!answer || !pass(*answer))
                return 1;
        }
    }

    // What a child does before its input comes, while the input before it
    // decodes: it starts the pool thread, so that its input is decoded on
    // its own thread (see answerFor), and makes the pages a photo's decoding
    // writes into, which the allocator then keeps.
    const auto prepareChild = [&pool] {
        pool.start([] {});
        pool.waitForDone();
        media::prepareDecoders();
        if (char* scratch = static_cast<char*>(std::malloc(scratchBytes))) {
            ::explicit_bzero(scratch, scratchBytes);
            std::free(scratch);
        }
    };
    const platform::HelperChild::Ahead::Decode decodeInChild = [&](const platform::HelperMessage& request, int input) {
        if (const auto decoded = answerFor(request, input, decoding, true))
            pass(*decoded);
    };
    const auto fork = [&] { return platform::HelperChild::Ahead(prepareChild, decodeInChild); };
    platform::HelperChild::Ahead next = fork();
    for (;;) {
        platform::FileDescriptor input;
        const auto message = platform::HelperWire::read(STDIN_FILENO, {}, nullptr, &input);
        if (!message)
            return 0;
        if (!input)
            return 1;
        platform::HelperChild::Ahead child = next.waiting() ? std::move(next) : fork();
        const bool handed = child.hand(*message, std::move(input));
        // The next input's child forks and prepares while this one decodes,
        // once this one is under way: a fork as it wakes holds it back.
        if (handed && !child.answering(forkDelay))
            next = fork();
        // One answer per request, whatever the child wrote: checked for size
        // before it is passed on.
        const auto answer = handed ? child.answer() : std::nullopt;
        if (!pass(answer.value_or(platform::HelperMessage {
                'F', QByteArrayLiteral("The helper stopped while reading the file.") })))
            return 1;
        if (!next.waiting())
            next = fork();
    }
}

} // namespace tarnwick::thumbnailer
