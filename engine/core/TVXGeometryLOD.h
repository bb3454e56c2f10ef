#pragma once
// Geometry levels of detail: several versions of a mesh, each for viewing distances up to its own
// distance, kept sorted by distance; the set picks the level of a distance. An empty set has no
// level for any distance.

#include "engine/core/TVXMesh.h"

struct TVXGeometryLODEntryBody {
    TVXMesh* mesh;  // retained
    double distance;
};
using TVXGeometryLODEntry = RfInstanceOf<TVXGeometryLODEntryBody>;

struct TVXGeometryLODBody {
    RfArray* levels;  // of TVXGeometryLODEntry, by ascending distance
    double nearest;   // starts at the largest 32-bit float
    double farthest;
};
using TVXGeometryLOD = RfInstanceOf<TVXGeometryLODBody>;

RfTypeID TVXGeometryLODEntryGetTypeID();
Ref<TVXGeometryLODEntry> TVXGeometryLODEntryCreate(TVXMesh* mesh, double distance);
RfTypeID TVXGeometryLODGetTypeID();
Ref<TVXGeometryLOD> TVXGeometryLODCreate();

void TVXGeometryLODAddMeshLevel(TVXGeometryLOD* set, TVXMesh* mesh, double distance);
int64_t TVXGeometryLODGetMeshLevelsCount(TVXGeometryLOD* set);
// Null out of range.
TVXMesh* TVXGeometryLODGetMeshLevelAtIndex(TVXGeometryLOD* set, int64_t index);
// The only level; 0 up to the nearest distance; the last from the farthest on; else the first
// level whose distance reaches the distance past the one before. −1 when none does, and for an
// empty set.
int64_t TVXGeometryLODGetMeshLevelIndexForDistance(TVXGeometryLOD* set, double distance);
TVXMesh* TVXGeometryLODGetMeshLevelForDistance(TVXGeometryLOD* set, double distance);
