#pragma once
// Edge antialiasing: every vertex of a mesh gets a two-component attribute (a source of the
// edge-antialiasing semantic at input set 0) that is 0 on border edges and 1 away from them, so
// that the renderer can fade fragments across about one pixel of an open border. A border edge is
// an edge of exactly one triangle once the two sides of a seam (edges on top of each other, where
// the mesh duplicates vertices) are joined. The values are solved greedily, triangles with two
// border edges first; conflicts at shared vertices keep the values reached.

#include "engine/core/TVXGeometry.h"
#include "engine/utilities/TVXEdgeArray.h"

struct TVXEdgeAntialiasingCacheBody {
    TVXEdgeArray* edges;         // retained, or null
    TVXTriangulationInfo* info;  // retained, or null; seams joined
    uint8_t valid;
};
using TVXEdgeAntialiasingCache = RfInstanceOf<TVXEdgeAntialiasingCacheBody>;
RfTypeID TVXEdgeAntialiasingCacheGetTypeID();

// The mesh's settings; with `create`, a new record (trim factor 1) when it has none.
TVXEdgeAntialiasingSettings* TVXMeshGetEdgeAntialiasingSettings(TVXMesh* mesh, bool create);
// Makes the cache of the geometry's mesh invalid and brings it up to date.
void TVXGeometryUpdateEdgeAntialiasingSettings(TVXGeometry* geometry);
// Recomputes the attribute when the settings are enabled and the cache is not valid; disabled
// settings free the cache and the attribute. Each recomputation or removal posts
// kTVXNotificationGeometryDidChange with "edgeAA" 1 in its user information.
void TVXGeometryUpdateEdgeAntialiasingCacheIfNeeded(TVXGeometry* geometry, TVXMesh* mesh);
// The cache and the attribute source go.
void TVXMeshFreeEdgeAntialiasingCacheIfNeeded(TVXMesh* mesh);
