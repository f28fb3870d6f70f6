/*
 * Reduces a mesh by vertex clustering. clustered() first sends each corner to a grid cell and sums
 * places and normals there, then averages each cell into one vertex, then rebuilds the triangles
 * from the cell numbers noted per corner. standIn() repeats this with coarser grids until the
 * triangle count fits.
 */
#include "media/meshlevels.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tarnwick::media::MeshLevels {

namespace {

// Running sums over the corners that fell into one cell. Places are summed as doubles so that many
// additions lose little precision.
struct Cell {
    double position[3] = { 0, 0, 0 };
    float normal[3] = { 0, 0, 0 };
    quint32 corners = 0;
};

// Maps -1..1 to -127..127, so 0.5 becomes 64. The clamp keeps rounding errors from overflowing the
// qint8.
qint8 packed(float value)
{
    return qint8(std::lround(std::clamp(value, -1.0f, 1.0f) * 127));
}

} // namespace

std::vector<MeshPart> clustered(const LoadedMesh& mesh, int cells)
{
    std::vector<MeshPart> out;
    if (!mesh.parts)
        return out;
    cells = std::clamp(cells, 1, 1024);
    const QVector3D extent = mesh.maximum - mesh.minimum;
    // The tiny floor avoids a division by zero when all corners coincide.
    const float longest = std::max({ extent.x(), extent.y(), extent.z(), 1e-30f });
    int size[3];
    float scale[3];
    // A box of 10 by 5 by 0 with 8 cells gives sizes 8, 4, 1 and scales 0.8, 0.8, 0. A flat axis
    // still has one cell, which takes every corner.
    for (int axis = 0; axis < 3; ++axis) {
        size[axis] = std::max(1, int(std::ceil(extent[axis] / longest * float(cells))));
        scale[axis] = extent[axis] > 0 ? float(size[axis]) / extent[axis] : 0.0f;
    }
    const auto cellOf = [&](const MeshVertex& vertex) {
        quint64 index = 0;
        for (int axis = 2; axis >= 0; --axis) {
            // Compared as a float first: a box of almost no depth scales by
            // a huge factor, and the product may not fit an int.
            const float place = (vertex.position[axis] - mesh.minimum[axis]) * scale[axis];
            // A corner on the far face would land one past the end, so it goes into the last cell:
            // place 8 of 8 becomes 7.
            const int at = place >= 0 ? int(std::min(place, float(size[axis] - 1))) : 0;
            // Numbers cells with x fastest: in an 8 by 4 by 1 grid, cell (3, 2, 0) is 2 * 8 + 3 =
            // 19.
            index = index * quint64(size[axis]) + quint64(at);
        }
        return index;
    };

    // Cells of the grid that hold a corner, numbered as they are met.
    std::vector<quint32> number(std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]), 0);
    std::vector<Cell> used;
    std::vector<std::vector<quint32>> cornerCells(mesh.parts->size());
    for (std::size_t p = 0; p < mesh.parts->size(); ++p) {
        const MeshPart& part = (*mesh.parts)[p];
        cornerCells[p].reserve(part.vertices.size());
        for (const MeshVertex& vertex : part.vertices) {
            quint32& slot = number[cellOf(vertex)];
            // Zero means not met yet, so slots hold the index into used plus one.
            if (slot == 0) {
                used.emplace_back();
                slot = quint32(used.size());
            }
            Cell& cell = used[slot - 1];
            for (int axis = 0; axis < 3; ++axis) {
                cell.position[axis] += vertex.position[axis];
                cell.normal[axis] += float(vertex.normal[axis]);
            }
            ++cell.corners;
            cornerCells[p].push_back(slot - 1);
        }
    }
    std::vector<MeshVertex> places(used.size());
    for (std::size_t i = 0; i < used.size(); ++i) {
        const Cell& cell = used[i];
        const float length = std::sqrt(cell.normal[0] * cell.normal[0] + cell.normal[1] * cell.normal[1]
            + cell.normal[2] * cell.normal[2]);
        for (int axis = 0; axis < 3; ++axis) {
            places[i].position[axis] = float(cell.position[axis] / cell.corners);
            // Normals that cancel out have no direction, so the cell gets the y axis.
            places[i].normal[axis] = length > 0 ? packed(cell.normal[axis] / length) : qint8(axis == 1 ? 127 : 0);
        }
    }

    for (std::size_t p = 0; p < mesh.parts->size(); ++p) {
        MeshPart part;
        part.colour = (*mesh.parts)[p].colour;
        std::unordered_set<quint64> seen;
        const std::vector<quint32>& corners = cornerCells[p];
        for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
            quint32 a = corners[t];
            quint32 b = corners[t + 1];
            quint32 c = corners[t + 2];
            if (a == b || b == c || a == c)
                continue;
            // Sorted for the key only, so the same cells match in any order while the kept
            // triangle retains its winding.
            quint32 sorted[3] = { a, b, c };
            std::sort(sorted, sorted + 3);
            // Cells are numbered below 2^21 only when the grid is small
            // enough; a wider key would not fit, so such triangles are kept.
            if (sorted[2] < (1u << 21)
                && !seen.insert(quint64(sorted[0]) << 42 | quint64(sorted[1]) << 21 | sorted[2]).second)
                continue;
            part.vertices.insert(part.vertices.end(), { places[a], places[b], places[c] });
        }
        // Added even when no triangle is left, so parts keep the indices of the source.
        out.push_back(std::move(part));
    }
    return out;
}

std::vector<MeshPart> standIn(const LoadedMesh& mesh, qint64 triangles)
{
    if (mesh.triangles <= triangles)
        return {};
    // Tries 128, 64, 32 and 16 cells, finest first, so the most detailed fit wins.
    for (int cells = 128; cells >= 16; cells /= 2) {
        std::vector<MeshPart> parts = clustered(mesh, cells);
        qint64 count = 0;
        for (const MeshPart& part : parts)
            count += part.triangles();
        if (count <= triangles)
            return parts;
    }
    return {};
}

} // namespace tarnwick::media::MeshLevels
