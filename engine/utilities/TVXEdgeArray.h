#pragma once
// The topology that subdivision and edge antialiasing need of triangle meshes: the distinct edges
// of a triangle element (sorted by smaller vertex, then larger), which triangles use a vertex or
// share an edge and which three edges a triangle has, and an editor of a copy of a triangle
// element's indices that splits and subdivides triangles in place, keeping their winding.

#include <cstdint>
#include <vector>

#include "engine/core/TVXMesh.h"
#include "engine/foundation/TVXIndexSet.h"

struct TVXEdge {
    uint64_t _vertex[2];
};

struct TVXEdgeArrayBody {
    TVXEdge* edges;  // owned
    int64_t _count;
    int64_t capacity;
};
using TVXEdgeArray = RfInstanceOf<TVXEdgeArrayBody>;

RfTypeID TVXEdgeArrayGetTypeID();
// The distinct edges of the element's triangles, each as (smaller, larger) vertex; a triangle with
// two equal corners contributes the edge (i, i). Made from sorted pairs: memory grows with the
// triangles, not with the square of the vertices. Null for an element index outside the mesh.
Ref<TVXEdgeArray> TVXEdgeArrayCreateFromMeshElement(TVXMesh* mesh, int64_t elementIndex);
Ref<TVXEdgeArray> TVXEdgeArrayCreateMutableWithCapacity(int64_t capacity);
const TVXEdge* TVXEdgeArrayGetEdges(TVXEdgeArray* edges);
int64_t TVXEdgeArrayGetCount(TVXEdgeArray* edges);
// The edge (0, 0), reported, for an index outside the array.
TVXEdge TVXEdgeArrayGetEdgeAtIndex(TVXEdgeArray* edges, int64_t index);
// Stored in the order given; nothing (logged) at full capacity.
void TVXEdgeArrayAddEdge(TVXEdgeArray* edges, uint64_t first, uint64_t second);

struct TVXTriangulationInfoData;
struct TVXTriangulationInfoBody {
    TVXTriangulationInfoData* data;  // owned
    int64_t vertexCount, edgeCount, triangleCount;
};
using TVXTriangulationInfo = RfInstanceOf<TVXTriangulationInfoBody>;

RfTypeID TVXTriangulationInfoGetTypeID();
// Null without vertices. Without edges (or with none) only the triangles at each vertex are known.
// Corners outside the vertex source are left out.
Ref<TVXTriangulationInfo> TVXTriangulationInfoCreateFromMeshElement(TVXMeshElement* element, TVXMeshSource* vertices,
                                                                    TVXEdgeArray* edges);
// Null for a vertex no triangle uses (or outside the info).
TVXIndexSet* TVXTriangulationInfoGetFacesAtVertexIndex(TVXTriangulationInfo* info, int64_t vertex);
TVXIndexSet* TVXTriangulationInfoGetFacesAtEdgeIndex(TVXTriangulationInfo* info, int64_t edge);
// Three edge indexes (−1 where a triangle has fewer edges), or null outside the info.
const int64_t* TVXTriangulationInfoGetEdgesAtFaceIndex(TVXTriangulationInfo* info, int64_t triangle);
// For each edge whose entry m is above it, both edges share the union of their face sets.
void TVXTriangulationInfoMergeEdgesWithEquivalenceMapTable(TVXTriangulationInfo* info, const int64_t* map);

struct TVXMeshElementEditorBody {
    TVXMeshElement* element;    // retained
    TVXMeshElement* generated;  // owned, or null
    RfMutableData* indexes;     // 3 × triangle count indexes
    uint32_t bytesPerIndex;
    int64_t triangleCount;
};
using TVXMeshElementEditor = RfInstanceOf<TVXMeshElementEditorBody>;

RfTypeID TVXMeshElementEditorGetTypeID();
Ref<TVXMeshElementEditor> TVXMeshElementEditorCreate();
// Null for an element that is no triangle list. The capacity (in triangles, 0 for none) is a
// hint: the storage grows past it when edits need more.
Ref<TVXMeshElementEditor> TVXMeshElementEditorCreateWithMeshElementAndCapacity(TVXMeshElement* element,
                                                                               int64_t capacity);
Ref<TVXMeshElementEditor> TVXMeshElementEditorCreateWithMeshElement(TVXMeshElement* element);
int64_t TVXMeshElementEditorGetTriangleCount(TVXMeshElementEditor* editor);
// All bits set for a triangle or corner outside the editor or an unknown width.
uint64_t TVXMeshElementEditorGetIndex(TVXMeshElementEditor* editor, int64_t triangle, int corner);
void _TVXMeshElementEditorSetIndex(TVXMeshElementEditor* editor, int64_t triangle, int corner, uint64_t index);
// (a, b, c) becomes (a, p, c) with (a, b, p) and (p, b, c) appended; answers the first appended
// triangle, or −1 for a triangle outside the editor.
int64_t TVXMeshElementEditorSplitTriangleAtIndex(TVXMeshElementEditor* editor, int64_t triangle, uint64_t vertex);
// Splits edge 0 (a–b), 1 (b–c) or 2 (c–a) at the vertex; answers the appended triangle, or −1
// (also for another edge number).
int64_t TVXMeshElementEditorSplitTriangleEdgeAtIndex(TVXMeshElementEditor* editor, int64_t triangle, uint64_t vertex,
                                                     int edge);
// One to four with the vertices on the edges c–a, a–b and b–c: the triangle becomes its corner at
// a, the three others are appended.
void TVXMeshElementEditorSubdivideTriangleAtIndex(TVXMeshElementEditor* editor, int64_t triangle, uint64_t onCA,
                                                  uint64_t onAB, uint64_t onBC);
// A triangle element of the edits (kept by the editor until the next edit).
TVXMeshElement* TVXMeshElementEditorGenerateMeshElement(TVXMeshElementEditor* editor);
