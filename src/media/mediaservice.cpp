/*
 * Reads and rewrites the metadata of media files through a helper process that the whole program
 * shares and one mutex guards. fields() sends a single read request. edit() has the helper write a
 * new file beside the original, compares the fields read back with those asked for, and only then
 * lets the storage service put the copy in the original's place. A failure before that step
 * throws, leaves the original alone and removes the copy.
 */
#include "media/mediaservice.h"

#include "media/metadataprotocol.h"
#include "platform/filemove.h"
#include "platform/filestatus.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/processservice.h"
#include "platform/sandbox.h"
#include "platform/sandboxedhelper.h"
#include "storage/storageservice.h"

#include <QFileInfo>
#include <QStringList>

#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::media::MediaService {

namespace {

using platform::CommandFailure;
namespace protocol = metadataprotocol;

const QStringList imageExtensions { "jpg", "jpeg", "png", "tif", "tiff", "heic", "heif" };
const QStringList avExtensions { "m4a", "m4v", "mp4", "mov" };

QString extension(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

// The one helper of the program, one call at a time.
struct Helper {
    std::mutex mutex;
    HelperSettings settings;
    std::unique_ptr<platform::SandboxedHelper> process;

    // Creates the helper on first use and keeps it for later calls. The caller must hold `mutex`,
    // here and in the two methods below. If the settings ask for a sandbox and none is available,
    // it refuses instead of running without one.
    platform::SandboxedHelper& running()
    {
        if (!process) {
            QString program = settings.program;
            if (program.isEmpty())
                program = platform::Modules::find(QStringLiteral("tarnwick-media-metadata"));
            if (program.isEmpty())
                throw CommandFailure(QStringLiteral("The media metadata helper is missing from the installation."));
            if (settings.sandboxed && !platform::Sandbox::available())
                throw CommandFailure(platform::Sandbox::unavailableReason());
            process = std::make_unique<platform::SandboxedHelper>(
                platform::SandboxedHelperOptions { program, {}, settings.memoryLimitMB, std::chrono::seconds(20),
                    settings.sandboxed, true });
        }
        return *process;
    }

    platform::HelperMessage call(const platform::HelperMessage& request, int descriptor, std::chrono::milliseconds limit)
    {
        auto answer = running().call(request, descriptor, limit);
        if (const QString* failure = std::get_if<QString>(&answer))
            throw CommandFailure(QStringLiteral("The media metadata helper stopped: %1").arg(*failure));
        return std::get<platform::HelperMessage>(answer);
    }

    // A failure that the helper reports itself leaves it running, while an answer that cannot be
    // parsed stops it. `process` is set by then because call() went through running().
    MediaFields fields(const platform::HelperMessage& request, int descriptor, std::chrono::milliseconds limit)
    {
        const auto parsed = protocol::parseAnswer(call(request, descriptor, limit));
        if (!parsed) {
            process->stop();
            throw CommandFailure(QStringLiteral("The media metadata helper answered with something else than fields."));
        }
        if (const QString* failure = std::get_if<QString>(&*parsed))
            throw CommandFailure(*failure);
        return std::get<MediaFields>(*parsed);
    }
};

Helper& helper()
{
    static Helper shared;
    return shared;
}

platform::FileDescriptor openOriginal(const QString& path)
{
    auto input = platform::SandboxedHelper::openInput(platform::Paths::encode(path));
    if (const QString* failure = std::get_if<QString>(&input))
        throw CommandFailure(*failure);
    return std::move(std::get<platform::FileDescriptor>(input));
}

// Brings a keyword text to the form used for comparing: "a, ,b,," becomes "a, b".
QString keywordsOf(const QString& text)
{
    QStringList list;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const QString trimmed = piece.trimmed(); !trimmed.isEmpty())
            list << trimmed;
    return list.join(QStringLiteral(", "));
}

// The labels of the fields the copy did not keep, in the form's order.
QStringList lost(const MediaFields& wanted, const MediaFields& got, bool image)
{
    QStringList labels;
    const auto check = [&](QString MediaFields::*field, const char* label) {
        if (wanted.*field != got.*field)
            labels << QString::fromLatin1(label);
    };
    check(&MediaFields::title, "title");
    check(&MediaFields::artist, "artist");
    if (!image)
        check(&MediaFields::album, "album");
    check(&MediaFields::copyright, "copyright");
    check(&MediaFields::comment, "description");
    // Only the wanted text is brought into form here, so the one read back has to come as items
    // joined by a comma and a space already, or it counts as lost.
    if (image && keywordsOf(wanted.keywords) != got.keywords)
        labels << QStringLiteral("keywords");
    return labels;
}

} // namespace

bool isImage(const QString& path)
{
    return imageExtensions.contains(extension(path));
}

bool isEditable(const QString& path)
{
    return isImage(path) || avExtensions.contains(extension(path));
}

// Waits for a call in progress, then drops the helper, so the next call creates one with the new
// settings.
void setHelperSettings(const HelperSettings& settings)
{
    Helper& shared = helper();
    const std::lock_guard lock(shared.mutex);
    shared.settings = settings;
    shared.process.reset();
}

MediaFields fields(const QString& path)
{
    // Opened before taking the lock, so a file that cannot be opened fails without waiting for
    // another call.
    const platform::FileDescriptor input = openOriginal(path);
    Helper& shared = helper();
    const std::lock_guard lock(shared.mutex);
    return shared.fields(protocol::readMessage(protocol::kindOf(path)), input.get(), shared.settings.readLimit);
}

// An empty `clockwise` means no turn and empty `fields` means the request carries none. For songs
// and movies a turn is ignored if fields come with it and refused if it comes alone.
storage::OperationReport edit(const QString& path, std::optional<bool> clockwise,
    const std::optional<MediaFields>& fields, storage::StorageService& storage, const platform::CancelToken& cancel)
{
    // Taken before the content is read, so what installStaged gets describes the original as it
    // was when the edit began.
    const platform::FileStatus status = platform::fileStatus(path);
    const auto identity = storage::FileIdentity::ofPath(path);
    if (status.isSymbolicLink() || status.isDirectory() || platform::isPackage(path))
        throw CommandFailure(QStringLiteral("Select a regular media file."));
    const bool image = isImage(path);
    if (!image && !fields)
        throw CommandFailure(QStringLiteral("Only images can be rotated."));
    cancel.check();
    const platform::FileDescriptor input = openOriginal(path);

    // The copy is made beside the original so that installing it is one
    // rename on the same file system.
    const QString staged = platform::Paths::parentOf(path) + QLatin1Char('/') + platform::FileMove::stagingName();
    const QByteArray stagedBytes = platform::Paths::encode(staged);
    // O_EXCL refuses a name already in use, so no existing file is overwritten. Mode 0600 keeps
    // the copy to its owner until the original's mode is set at the end.
    platform::FileDescriptor output(::open(stagedBytes.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!output)
        platform::SystemError::throwErrno(staged);
    // Removes the copy on every exit by exception until it has been installed.
    struct Cleanup {
        QByteArray path;
        bool armed = true;
        ~Cleanup()
        {
            if (armed)
                ::unlink(path.constData());
        }
    } cleanup { stagedBytes };

    protocol::WriteRequest request { protocol::kindOf(path), protocol::Turn::none, fields };
    if (image && clockwise)
        request.turn = *clockwise ? protocol::Turn::clockwise : protocol::Turn::counterClockwise;
    MediaFields readBack;
    {
        // One lock spans both calls: the helper first gets the output file and then the request
        // that fills it, and another thread's call must not come between.
        Helper& shared = helper();
        const std::lock_guard lock(shared.mutex);
        const auto ready = shared.call(protocol::outputMessage(), output.get(), shared.settings.readLimit);
        if (ready.kind != 'K') {
            shared.process->stop();
            throw CommandFailure(QStringLiteral("The media metadata helper answered with something else than fields."));
        }
        readBack = shared.fields(protocol::writeMessage(request), input.get(), shared.settings.writeLimit);
    }
    if (fields) {
        if (const QStringList labels = lost(*fields, readBack, image); !labels.isEmpty())
            throw CommandFailure(QStringLiteral("The media container did not retain: %1. The original was kept.")
                                     .arg(labels.join(QStringLiteral(", "))));
    }
    cancel.check();

    // The content is in: now the copy may become read-only like its original.
    // The one sync of the copy (the helper does not sync) comes before it
    // can take the original's place.
    if (::fchown(output.get(), status.uid, status.gid) != 0 && errno != EPERM)
        platform::SystemError::throwErrno(staged);
    // The mode follows the owner because changing the owner can clear the set-user-ID and
    // set-group-ID bits. An EPERM from fchown is let pass, since an ordinary user cannot give
    // files away. The mask drops the file type bits.
    if (::fchmod(output.get(), status.mode & 07777) != 0 || ::fsync(output.get()) != 0)
        platform::SystemError::throwErrno(staged);
    output.reset();

    storage::OperationReport report = storage
                                          .installStaged(platform::Paths::fileUrl(staged),
                                              platform::Paths::fileUrl(path), identity, status.modified(), status.size)
                                          .result();
    // Reached only when the install did not throw; the staged name is then no longer this
    // function's to remove.
    cleanup.armed = false;
    return report;
}

} // namespace tarnwick::media::MediaService
