#pragma once
// A coarse stand-in for a large model, drawn while the model moves so that
// a turn stays fluid on a software renderer; the full model is drawn when
// it stops. Vertices are gathered into the cells of a grid over the model's
// bounding box (each cell's corners become one vertex at their mean place,
// with their mean normal); triangles whose corners share a cell vanish, and
// a triangle between the same three cells is kept once. Each part keeps its
// colour.
//
// Pure; any thread.

#include "media/meshpreviewloader.h"

namespace tarnwick::media::MeshLevels {

// `cells` along the longest side of the box (at most 1024); the others in
// proportion.
std::vector<MeshPart> clustered(const LoadedMesh& mesh, int cells);

// A stand-in of at most `triangles` triangles, or nothing when the model is
// small enough already or no grid gets it under that.
std::vector<MeshPart> standIn(const LoadedMesh& mesh, qint64 triangles);

} // namespace tarnwick::media::MeshLevels
