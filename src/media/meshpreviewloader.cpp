/*
 * Loads 3D models by handing an open file to a helper process and assembling the vertices it
 * streams back. load() checks the extension and size and opens the file, then takes the shared
 * loader's mutex for the whole exchange. receive() reads a header with the triangle counts, fills
 * the parts in that order and grows the bounding box until the end message. The helper is kept
 * between loads, so each answer must be read to its end or the helper stopped before the next
 * request.
 */
#include "media/meshpreviewloader.h"

#include "media/meshprotocol.h"
#include "platform/filestatus.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/sandbox.h"
#include "platform/sandboxedhelper.h"

#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <mutex>

namespace tarnwick::media::MeshPreviewLoader {

namespace {

namespace protocol = meshprotocol;

const QString notAModel = QStringLiteral("This file cannot be previewed as a 3D model.");

// The mutex guards both other members. running() does not lock, so its caller must hold it.
struct Loader {
    std::mutex mutex;
    MeshLoaderSettings settings;
    std::unique_ptr<platform::SandboxedHelper> process;

    platform::SandboxedHelper& running()
    {
        // Settings are read only when the helper object is made, which is why setSettings() drops
        // the existing one.
        if (!process) {
            QString program = settings.program;
            if (program.isEmpty())
                program = platform::Modules::find(QStringLiteral("tarnwick-mesh-loader"));
            if (program.isEmpty())
                throw MeshPreviewFailure(QStringLiteral("The 3D model loader is missing from the installation."));
            // Fails rather than running the helper without the sandbox that was asked for.
            if (settings.sandboxed && !platform::Sandbox::available())
                throw MeshPreviewFailure(platform::Sandbox::unavailableReason());
            process = std::make_unique<platform::SandboxedHelper>(platform::SandboxedHelperOptions {
                program, {}, settings.memoryLimitMB, std::chrono::seconds(20), settings.sandboxed, true });
        }
        return *process;
    }
};

Loader& loader()
{
    static Loader shared;
    return shared;
}

[[noreturn]] void unexpected(platform::SandboxedHelper& helper)
{
    // The rest of the answer can no longer be made sense of, so the helper is stopped before
    // anything could take it for the next answer.
    helper.stop();
    throw MeshPreviewFailure(QStringLiteral("The 3D model loader answered with something unexpected."));
}

// The bounding box of what arrived, grown as it arrives.
struct Bounds {
    // Starting from opposite infinities lets the first vertex set both ends: a lone x of 3 gives
    // low 3 and high 3.
    static constexpr float inf = std::numeric_limits<float>::infinity();
    float low[3] = { inf, inf, inf };
    float high[3] = { -inf, -inf, -inf };
};

std::vector<MeshPart> receive(platform::SandboxedHelper& helper, const platform::CancelToken& cancel,
    std::chrono::milliseconds limit, Bounds& bounds)
{
    // One deadline covers the whole answer, so a helper that sends small pieces slowly cannot
    // extend it.
    const auto deadline = platform::HelperWire::Clock::now() + limit;
    const auto next = [&] {
        // Looked at before each message; a read already waiting goes on until a message, a broken
        // connection or the deadline ends it.
        if (cancel.isCancelled()) {
            helper.stop();
            throw platform::Cancelled();
        }
        bool timedOut = false;
        auto message = platform::HelperWire::read(helper.socket(), deadline, &timedOut);
        if (!message) {
            helper.stop();
            throw MeshPreviewFailure(timedOut ? QStringLiteral("The model took too long to load.")
                                              : QStringLiteral("The model could not be loaded within the preview's memory limit."));
        }
        return *message;
    };
    const platform::HelperMessage first = next();
    // This message is taken as a complete answer, so the helper is not stopped.
    if (first.kind == 'F')
        throw MeshPreviewFailure(QString::fromUtf8(first.bytes));
    const auto meshes = first.kind == 'H' ? protocol::decodeHeader(first.bytes) : std::nullopt;
    if (!meshes)
        unexpected(helper);
    // Counts are checked against the cap before anything is allocated.
    std::vector<MeshPart> parts(meshes->size());
    std::vector<std::size_t> wanted(meshes->size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Corners are not shared between triangles: 2 triangles mean 6 vertices. Reserving them
        // here spares the later resizes a reallocation.
        wanted[i] = std::size_t((*meshes)[i].triangles) * 3;
        parts[i].vertices.reserve(wanted[i]);
        parts[i].colour = (*meshes)[i].colour;
    }
    // Read to the end even past a bad coordinate: a helper left in the
    // middle of its answer would answer the next request with the rest.
    bool invalid = false;
    std::size_t part = 0;
    for (;;) {
        const platform::HelperMessage message = next();
        if (message.kind == 'E')
            break;
        if (message.kind != 'D' || message.bytes.size() % protocol::bytesPerVertex != 0)
            unexpected(helper);
        const char* from = message.bytes.constData();
        qsizetype left = message.bytes.size() / protocol::bytesPerVertex;
        while (left > 0) {
            // Messages need not end where parts do. If the parts want 6, 0 and 3 vertices, a
            // message of 8 puts 6 in the first, skips the second and puts 2 in the third, which
            // waits for one more.
            while (part < parts.size() && parts[part].vertices.size() == wanted[part])
                ++part;
            if (part == parts.size())
                unexpected(helper);
            std::vector<MeshVertex>& into = parts[part].vertices;
            const qsizetype take = std::min<qsizetype>(left, qsizetype(wanted[part] - into.size()));
            const std::size_t start = into.size();
            into.resize(start + std::size_t(take));
            // Copies the wire bytes straight into the structs, so MeshVertex must keep the layout
            // and size of the protocol's vertex.
            std::memcpy(static_cast<void*>(into.data() + start), from, std::size_t(take) * sizeof(MeshVertex));
            // Checking stops after the first bad vertex, leaving the bounds incomplete; they are
            // not used then, as the function throws at the end.
            for (std::size_t at = start; at < into.size() && !invalid; ++at)
                for (int axis = 0; axis < 3; ++axis) {
                    const float value = into[at].position[axis];
                    invalid = invalid || !std::isfinite(value) || std::fabs(value) > 1e20f;
                    bounds.low[axis] = std::min(bounds.low[axis], value);
                    bounds.high[axis] = std::max(bounds.high[axis], value);
                }
            from += take * protocol::bytesPerVertex;
            left -= take;
        }
    }
    // Surplus vertices were refused above; this refuses an answer that ended too early.
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i].vertices.size() != wanted[i])
            unexpected(helper);
    if (invalid)
        throw MeshPreviewFailure(QStringLiteral("Mesh has invalid vertex coordinates."));
    return parts;
}

} // namespace

const QSet<QString>& extensions()
{
    static const QSet<QString> set { "obj", "fbx", "stl", "ply", "usd", "usda", "usdc", "usdz", "dae", "scn" };
    return set;
}

// Goes by the extension alone and accepts more than load() reads: usd, usda, usdc, usdz and scn
// pass here but load() refuses them.
bool isModel(const QString& path)
{
    return extensions().contains(QFileInfo(path).suffix().toLower());
}

void setSettings(const MeshLoaderSettings& settings)
{
    Loader& shared = loader();
    // Waits for a load in progress, so its helper is not destroyed under it. The next load starts
    // one with the new settings.
    const std::lock_guard lock(shared.mutex);
    shared.settings = settings;
    shared.process.reset();
}

LoadedMesh load(const QString& path, const platform::CancelToken& cancel)
{
    cancel.check();
    const QString extension = QFileInfo(path).suffix().toLower();
    static const QSet<QString> readable { "obj", "fbx", "stl", "ply", "dae" };
    if (!readable.contains(extension))
        throw MeshPreviewFailure(notAModel);
    // Links are followed, so the limit applies to the file that is read and not to the link.
    const platform::FileStatus status = platform::fileStatus(path, platform::FollowLinks::yes);
    if (status.size > maxFileBytes)
        throw MeshPreviewFailure(QStringLiteral("This model exceeds the 128 MiB preview limit."));
    // Opened before the lock is taken, so a file that cannot be opened neither waits for another
    // load nor starts the helper.
    auto input = platform::SandboxedHelper::openInput(platform::Paths::encode(path));
    if (const QString* failure = std::get_if<QString>(&input))
        throw MeshPreviewFailure(*failure);

    Loader& shared = loader();
    // Held until the mesh is complete, because two requests on one socket would mix their answers.
    // Other loads wait here.
    const std::lock_guard lock(shared.mutex);
    platform::SandboxedHelper& helper = shared.running();
    if (!helper.send({ 'L', extension.toUtf8() }, std::get<platform::FileDescriptor>(input).get()))
        throw MeshPreviewFailure(QStringLiteral("The 3D model loader could not start."));
    Bounds bounds;
    std::vector<MeshPart> parts = receive(helper, cancel, shared.settings.timeLimit, bounds);
    // Catches a cancel that came after the last check between messages.
    cancel.check();

    LoadedMesh mesh;
    for (const MeshPart& part : parts)
        mesh.triangles += part.triangles();
    // Covers a header without meshes and one whose counts are all zero. The bounds would still be
    // infinite in both cases.
    if (mesh.triangles == 0)
        throw MeshPreviewFailure(QStringLiteral("No mesh was found in this file."));
    mesh.vertices = mesh.triangles * 3;
    mesh.minimum = QVector3D(bounds.low[0], bounds.low[1], bounds.low[2]);
    mesh.maximum = QVector3D(bounds.high[0], bounds.high[1], bounds.high[2]);
    // Moved, not copied, into a shared constant vector, so copies of the mesh share the vertices
    // and none can change them through it.
    mesh.parts = std::make_shared<const std::vector<MeshPart>>(std::move(parts));
    return mesh;
}

} // namespace tarnwick::media::MeshPreviewLoader
