#pragma once
// What the program and the 3D model loader (tools/meshloader) say to each
// other, in platform::HelperWire messages. The model file travels only as
// the request's descriptor.
//
//   request 'L' + the file's descriptor; bytes: its lower-case extension.
//   answers 'F' + UTF-8 reason, alone; or
//           'H' u32 meshes, then per mesh u64 triangles and its colour
//               (r, g, b, a: 32-bit floats);
//           'D' vertex records, 16 bytes each (position x, y, z: 32-bit
//               floats; unit normal x, y, z: signed bytes, 127 for 1; a zero
//               byte), three a triangle, the meshes one after another, in as
//               many messages as needed;
//           'E' at the end.
//
// Numbers are little-endian. Any thread.

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace tarnwick::media::meshprotocol {

inline constexpr qsizetype bytesPerVertex = 16;
inline constexpr qsizetype bytesPerTriangle = 3 * bytesPerVertex;
// The most a preview draws; more is refused before anything is made.
inline constexpr qint64 maxTriangles = 1000000;
inline constexpr qint64 maxMeshes = 100000;
// Vertex records per 'D' message.
inline constexpr qsizetype verticesPerMessage = 65536;

struct MeshHeader {
    qint64 triangles = 0;
    std::array<float, 4> colour {};
};

inline QByteArray encodeHeader(const std::vector<MeshHeader>& meshes)
{
    QByteArray bytes;
    const auto put = [&bytes](quint64 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(char(value >> (8 * i)));
    };
    put(meshes.size(), 4);
    for (const MeshHeader& mesh : meshes) {
        put(quint64(mesh.triangles), 8);
        for (const float channel : mesh.colour) {
            quint32 bits = 0;
            std::memcpy(&bits, &channel, 4);
            put(bits, 4);
        }
    }
    return bytes;
}

// Each mesh's triangles and colour; nullopt when malformed or past the
// limits. Colours are clamped to 0…1 (not a number gives 0).
inline std::optional<std::vector<MeshHeader>> decodeHeader(const QByteArray& bytes)
{
    constexpr qsizetype perMesh = 8 + 16;
    const auto take = [&bytes](qsizetype at, int size) {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value |= quint64(quint8(bytes[at + i])) << (8 * i);
        return value;
    };
    if (bytes.size() < 4)
        return std::nullopt;
    const quint64 meshes = take(0, 4);
    if (meshes > quint64(maxMeshes) || quint64(bytes.size()) != 4 + meshes * perMesh)
        return std::nullopt;
    std::vector<MeshHeader> out;
    quint64 total = 0;
    for (quint64 i = 0; i < meshes; ++i) {
        const qsizetype at = qsizetype(4 + i * perMesh);
        const quint64 count = take(at, 8);
        total += std::min<quint64>(count, quint64(maxTriangles) + 1);
        if (total > quint64(maxTriangles))
            return std::nullopt;
        MeshHeader mesh { qint64(count), {} };
        for (int c = 0; c < 4; ++c) {
            const quint32 bits = quint32(take(at + 8 + 4 * c, 4));
            float channel = 0;
            std::memcpy(&channel, &bits, 4);
            mesh.colour[c] = channel >= 0 ? std::min(channel, 1.0f) : 0.0f;
        }
        out.push_back(mesh);
    }
    return out;
}

} // namespace tarnwick::media::meshprotocol
