// tarnwick-media-metadata: reads and writes the descriptive metadata of
// pictures, songs and movies for the program, in the sandbox
// (media/metadataprotocol.h). Files arrive as descriptors; the helper never
// sees a path. Its standard input and output are one stream socket.
//
// Options:
//   --memory-limit-mb=N  address space limit (default 1024)

#include "avfields.h"
#include "imagefields.h"

#include "media/metadataprotocol.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/helperchild.h"
#include "platform/processservice.h"
#include "platform/sandboxedhelper.h"

#include <QGuiApplication>

#include <exiv2/exiv2.hpp>
extern "C" {
#include <libavutil/log.h>
}

#include <csignal>
#include <new>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
namespace protocol = media::metadataprotocol;
using platform::CommandFailure;
using platform::FileDescriptor;

namespace {

// Pictures are edited in memory; larger ones are refused before reading.
constexpr qint64 maxImageBytes = 256 * 1024 * 1024;

// Must list the same kinds as known() in imagefields.cpp. A kind missing here would be handled as
// sound or film; one missing there is refused.
bool isImage(const QByteArray& kind)
{
    return kind == "jpg" || kind == "jpeg" || kind == "png" || kind == "tif" || kind == "tiff" || kind == "heic"
        || kind == "heif";
}

// Reads with pread at explicit offsets, so the descriptor's position neither matters nor moves.
// write() depends on this: it reads the output back from the start right after filling it.
QByteArray readWhole(int file)
{
    struct stat status {};
    if (::fstat(file, &status) != 0)
        platform::SystemError::throwErrno();
    if (status.st_size > maxImageBytes)
        throw CommandFailure(QStringLiteral("The image is too large to edit."));
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(file, bytes.data() + got, size_t(bytes.size() - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            platform::SystemError::throwErrno();
        // The file became shorter than fstat said; the buffer is cut to what was really read, so
        // no uninitialised bytes get out.
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

media::MediaFields readFields(int file, const QByteArray& kind)
{
    return isImage(kind) ? mediametadata::readImage(readWhole(file), kind) : mediametadata::readAV(file);
}

media::MediaFields write(int input, int output, const protocol::WriteRequest& request)
{
    // Emptied and rewound first: after a shorter result, the tail of any earlier content would
    // otherwise remain behind it.
    if (::ftruncate(output, 0) != 0 || ::lseek(output, 0, SEEK_SET) != 0)
        platform::SystemError::throwErrno();
    if (isImage(request.kind)) {
        const QByteArray written
            = mediametadata::writeImage(readWhole(input), request.kind, request.turn, request.fields);
        platform::writeAll(output, written.constData(), size_t(written.size()), {}, 0);
    } else {
        // Without fields the request can be for a turn alone, which sound and film do not support.
        // The check also guards the dereference below.
        if (!request.fields)
            throw CommandFailure(QStringLiteral("Only images can be rotated."));
        mediametadata::writeAV(input, output, request.kind, *request.fields);
    }
    // The answer is read back from the new file instead of repeating the request, so the program
    // sees the fields as stored.
    return readFields(output, request.kind);
}

// Turns exceptions into a text to show, so that a failed job still sends its one reply. bad_alloc
// has to be caught before std::exception, its base, or its own message would not be reached.
template<typename Work>
std::variant<media::MediaFields, QString> answer(Work work)
{
    try {
        return work();
    } catch (const platform::Error& error) {
        return error.localizedDescription();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("The file needs more memory than the editor may use.");
    } catch (const std::exception&) {
        return QStringLiteral("The file cannot be read.");
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const QByteArray limit = platform::HelperWire::option(argc, argv, "--memory-limit-mb");
    const rlim_t megabytes = limit.isEmpty() ? 1024 : rlim_t(limit.toULongLong());
    // Soft and hard limit are equal, so the process cannot raise it again without privileges, and
    // children inherit it.
    const rlimit memory { megabytes * 1024 * 1024, megabytes * 1024 * 1024 };
    ::setrlimit(RLIMIT_AS, &memory);
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    av_log_set_level(AV_LOG_QUIET);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // Has to be set before the application object is built, which picks its platform then;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is shown the program name and none of the helper's options. It keeps a reference to this
    // count, which must therefore live as long as app.
    int appArgc = 1;
    QGuiApplication app(appArgc, argv);

    if (!platform::HelperWire::write(STDOUT_FILENO, { 'R', {} }))
        return 1;
    // Kept across rounds of the loop: the output arrives in a message of its own, acknowledged
    // with K, before the write request that uses it.
    FileDescriptor output;
    for (;;) {
        FileDescriptor input;
        const auto message = platform::HelperWire::read(STDIN_FILENO, {}, nullptr, &input);
        if (!message)
            return 0;
        if (!input)
            return 1;
        const auto pass = [](const platform::HelperMessage& said) { return platform::HelperWire::write(STDOUT_FILENO, said); };
        if (message->kind == protocol::outputMessage().kind) {
            output = std::move(input);
            if (!pass({ 'K', {} }))
                return 1;
            continue;
        }
        const auto kind = protocol::parseRead(*message);
        const auto request = kind ? std::nullopt : protocol::parseWrite(*message);
        // A message that is neither request, or a write without an output before it, breaks the
        // protocol and ends the helper.
        if (!kind && (!request || !output))
            return 1;
        // Each file is read, and each copy written, by a child of its own
        // that holds only that file (and the copy); one that fails without an
        // answer (out of memory, a crash) ends this helper too.
        const int in = input.get();
        // The plain numbers are taken before the owners are moved into held; the child's work uses
        // them while held keeps the files open.
        const int out = request ? output.get() : -1;
        std::vector<FileDescriptor> held;
        held.push_back(std::move(input));
        if (request)
            held.push_back(std::move(output));
        const auto outcome = platform::HelperChild::run(
            [&] {
                return pass(protocol::answerMessage(
                    kind ? answer([&] { return readFields(in, *kind); })
                         : answer([&] { return write(in, out, *request); })));
            },
            std::move(held), pass);
        // Exactly one reply belongs to each request; none or several would leave the program out
        // of step with the helper.
        if (!outcome.clean || outcome.passed != 1)
            return 1;
    }
}
