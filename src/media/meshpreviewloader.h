#pragma once
// Loads a 3D model file for the preview. The file is parsed only by our
// sandboxed loader (tools/meshloader, over assimp), which gets it as a
// descriptor, runs with limits on memory and time, and hands back flat
// triangle arrays; the program checks every count before it allocates and
// every coordinate before it keeps the mesh. Cameras, lights and animations
// of the file never come across.
//
// One load at a time for the whole program (later callers wait); blocking:
// call it off the main thread. Failures are thrown as MeshPreviewFailure
// with the message to show.

#include "platform/cancel.h"
#include "platform/processservice.h"

#include <QSet>
#include <QString>
#include <QVector3D>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace tarnwick::media {

class MeshPreviewFailure : public platform::CommandFailure {
public:
    using CommandFailure::CommandFailure;
};

// One corner of a triangle in world space: its position and its unit
// normal in signed bytes (127 for 1), as the preview draws them.
struct MeshVertex {
    float position[3];
    qint8 normal[3];
    qint8 unused = 0;
};
static_assert(sizeof(MeshVertex) == 16);

// The triangles of one mesh of the file: three vertices a triangle, and
// the mesh's colour (r, g, b, a, each 0…1).
struct MeshPart {
    std::vector<MeshVertex> vertices;
    std::array<float, 4> colour {};
    qint64 triangles() const { return qint64(vertices.size()) / 3; }
};

struct LoadedMesh {
    std::shared_ptr<const std::vector<MeshPart>> parts;
    qint64 triangles = 0;
    qint64 vertices = 0;
    // The bounding box of every position.
    QVector3D minimum;
    QVector3D maximum;
};

struct MeshLoaderSettings {
    // Empty finds tarnwick-mesh-loader beside the program.
    QString program;
    int memoryLimitMB = 768;
    std::chrono::milliseconds timeLimit { 30000 };
    bool sandboxed = true;
};

namespace MeshPreviewLoader {

// obj, fbx, stl, ply, dae, and usd, usda, usdc, usdz and scn, which are
// recognised but have no reader here.
const QSet<QString>& extensions();
// Whether the path's lower-cased extension is one of them.
bool isModel(const QString& path);

// Files over 128 MiB are refused before they are read.
inline constexpr qint64 maxFileBytes = 128 * 1024 * 1024;

LoadedMesh load(const QString& path, const platform::CancelToken& cancel = {});

void setSettings(const MeshLoaderSettings& settings);

} // namespace MeshPreviewLoader
} // namespace tarnwick::media
