// The coarse stand-in of a large model, on a sphere of two coloured halves.

#include "media/meshlevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

using namespace tarnwick;
using media::LoadedMesh;
using media::MeshPart;
using media::MeshVertex;

namespace {

// phi runs from 0 at the +y pole to pi at the -y pole, and theta turns round the y axis. On a unit
// sphere the position is also the outward normal, stored here in steps of 1/127.
MeshVertex vertex(double theta, double phi)
{
    MeshVertex v {};
    const float p[3] = { float(std::sin(phi) * std::cos(theta)), float(std::cos(phi)), float(std::sin(phi) * std::sin(theta)) };
    for (int axis = 0; axis < 3; ++axis) {
        v.position[axis] = p[axis];
        v.normal[axis] = qint8(std::lround(p[axis] * 127));
    }
    return v;
}

// A unit sphere of columns × rows quads, its upper half red, the lower blue.
LoadedMesh sphere(int columns, int rows)
{
    auto parts = std::make_shared<std::vector<MeshPart>>(2);
    (*parts)[0].colour = { 1, 0, 0, 1 };
    (*parts)[1].colour = { 0, 0, 1, 1 };
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const auto at = [&](int c, int r) { return vertex(2 * M_PI * c / columns, M_PI * r / rows); };
            // Row 0 touches the +y pole, so the first half of the rows is the upper, red part.
            MeshPart& part = (*parts)[row < rows / 2 ? 0 : 1];
            part.vertices.insert(part.vertices.end(), { at(column, row), at(column + 1, row), at(column + 1, row + 1) });
            part.vertices.insert(part.vertices.end(), { at(column, row), at(column + 1, row + 1), at(column, row + 1) });
        }
    LoadedMesh mesh;
    // Corners are not shared between triangles: 400 × 200 quads give 160,000 triangles and 480,000
    // vertices.
    mesh.triangles = qint64(columns) * rows * 2;
    mesh.vertices = mesh.triangles * 3;
    mesh.minimum = QVector3D(-1, -1, -1);
    mesh.maximum = QVector3D(1, 1, 1);
    mesh.parts = parts;
    return mesh;
}

} // namespace

TEST(MeshLevelsTest, ALargeModelGetsAStandInOfItsOwnShapeAndColours)
{
    const LoadedMesh mesh = sphere(400, 200);
    const std::vector<MeshPart> coarse = media::MeshLevels::standIn(mesh, 20000);
    ASSERT_EQ(coarse.size(), 2u);
    qint64 triangles = 0;
    // Both start outside the sphere on the wrong side, so the first vertex replaces them.
    QVector3D low(9, 9, 9);
    QVector3D high(-9, -9, -9);
    for (std::size_t p = 0; p < coarse.size(); ++p) {
        EXPECT_EQ(coarse[p].colour, (*mesh.parts)[p].colour);
        EXPECT_GT(coarse[p].triangles(), 1000) << "each half keeps a surface";
        triangles += coarse[p].triangles();
        std::set<std::tuple<float, float, float>> seen;
        for (std::size_t t = 0; t < coarse[p].vertices.size(); t += 3) {
            // A set drops equal positions, so a triangle with two corners in the same place would
            // count fewer than three.
            std::set<std::tuple<float, float, float>> corners;
            for (std::size_t c = 0; c < 3; ++c) {
                const MeshVertex& v = coarse[p].vertices[t + c];
                const QVector3D at(v.position[0], v.position[1], v.position[2]);
                corners.insert({ at.x(), at.y(), at.z() });
                // Cell means of points on the sphere stay near it, and their
                // normals still point outwards.
                EXPECT_NEAR(at.length(), 1.0, 0.05);
                // A unit normal pointing straight out gives about 127 here; 100 leaves room for a
                // tilt of some 38 degrees.
                EXPECT_GT(at.x() * v.normal[0] + at.y() * v.normal[1] + at.z() * v.normal[2], 100);
                for (int axis = 0; axis < 3; ++axis) {
                    low[axis] = std::min(low[axis], at[axis]);
                    high[axis] = std::max(high[axis], at[axis]);
                }
            }
            EXPECT_EQ(corners.size(), 3u) << "no triangle collapses to a line";
        }
    }
    EXPECT_LE(triangles, 20000);
    EXPECT_GT(triangles, 5000);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_LT(low[axis], -0.95f);
        EXPECT_GT(high[axis], 0.95f);
    }
}

TEST(MeshLevelsTest, ASmallModelOrAnImpossibleBudgetGetsNone)
{
    // 40 × 20 quads are 1,600 triangles, already within the budget. The next case has a large
    // model but room for only 10 triangles, and the last has no model data at all.
    EXPECT_TRUE(media::MeshLevels::standIn(sphere(40, 20), 20000).empty());
    EXPECT_TRUE(media::MeshLevels::standIn(sphere(400, 200), 10).empty());
    EXPECT_TRUE(media::MeshLevels::standIn(LoadedMesh {}, 10).empty());
}

// Squashed to a depth that scales past any int: gathered flat, not wrapped.
TEST(MeshLevelsTest, AModelOfAlmostNoDepthIsGatheredOnItsFlatSide)
{
    // The parts are copied before they are flattened, and the copy then replaces the shared
    // original.
    LoadedMesh mesh = sphere(400, 200);
    auto parts = std::make_shared<std::vector<MeshPart>>(*mesh.parts);
    for (MeshPart& part : *parts)
        for (MeshVertex& v : part.vertices)
            v.position[1] *= 1e-44f;
    mesh.parts = parts;
    // The box has to shrink with the vertices. A float holds 1e-44 only as a subnormal, and
    // dividing even 100 cells by the depth of 2e-44 exceeds the largest float.
    mesh.minimum.setY(-1e-44f);
    mesh.maximum.setY(1e-44f);
    const std::vector<MeshPart> coarse = media::MeshLevels::standIn(mesh, 20000);
    qint64 triangles = 0;
    for (const MeshPart& part : coarse)
        triangles += part.triangles();
    // An empty result would also satisfy the budget, so some surface is required as well.
    EXPECT_GT(triangles, 0);
    EXPECT_LE(triangles, 20000);
}
