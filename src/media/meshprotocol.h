#pragma once
// What the program and the 3D model loader (tools/meshloader) say to each
// other, in platform::HelperWire messages. The model file travels only as
// the request's descriptor.
//
//   request 'L' + the file's descriptor; bytes: its lower-case extension.
//   answers 'F' + UTF-8 reason, alone; or
//           'H' u32 meshes, then per mesh u64 triangles;
//           'D' vertex records, 40 bytes each (position x, y, z, normal x, y,
//               z, colour r, g, b, a: 32-bit floats), three a triangle, the
//               meshes one after another, in as many messages as needed;
//           'E' at the end.
//
// Numbers are little-endian. Any thread.

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace tarnwick::media::meshprotocol {

inline constexpr qsizetype floatsPerVertex = 10;
inline constexpr qsizetype bytesPerVertex = floatsPerVertex * 4;
inline constexpr qsizetype bytesPerTriangle = 3 * bytesPerVertex;
// The most a preview draws; more is refused before anything is made.
inline constexpr qint64 maxTriangles = 1000000;
inline constexpr qint64 maxMeshes = 100000;
// Vertex records per 'D' message.
inline constexpr qsizetype verticesPerMessage = 65536;

inline QByteArray encodeHeader(const std::vector<qint64>& triangles)
{
    QByteArray bytes;
    const auto put = [&bytes](quint64 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(char(value >> (8 * i)));
    };
    put(triangles.size(), 4);
    for (const qint64 count : triangles)
        put(quint64(count), 8);
    return bytes;
}

// The triangles of each mesh; nullopt when malformed or past the limits.
inline std::optional<std::vector<qint64>> decodeHeader(const QByteArray& bytes)
{
    const auto take = [&bytes](qsizetype at, int size) {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value |= quint64(quint8(bytes[at + i])) << (8 * i);
        return value;
    };
    if (bytes.size() < 4)
        return std::nullopt;
    const quint64 meshes = take(0, 4);
    if (meshes > quint64(maxMeshes) || quint64(bytes.size()) != 4 + meshes * 8)
        return std::nullopt;
    std::vector<qint64> triangles;
    quint64 total = 0;
    for (quint64 i = 0; i < meshes; ++i) {
        const quint64 count = take(qsizetype(4 + i * 8), 8);
        total += std::min<quint64>(count, quint64(maxTriangles) + 1);
        if (total > quint64(maxTriangles))
            return std::nullopt;
        triangles.push_back(qint64(count));
    }
    return triangles;
}

} // namespace tarnwick::media::meshprotocol
