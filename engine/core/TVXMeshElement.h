#pragma once
// Mesh elements: one index buffer of a mesh, a list of primitives of one type (triangles, a
// triangle strip, lines or points) whose indices, each 1, 2 or 4 bytes wide in host byte order,
// select vertices of the mesh's sources. Every read of an index stays inside the index data: a
// position past its end reads 0.
//
// An element that a render engine made resident (hold count above 0) announces its death on the
// platform's process-local centre (kTVXNotificationMeshElementWillDie, its address as a number).

#include <cstdint>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXMeshSource.h"

enum TVXMeshElementType : uint32_t {
    kTVXMeshElementTypeTriangles = 0,
    kTVXMeshElementTypeTriangleStrip = 1,
    kTVXMeshElementTypeLines = 2,
    kTVXMeshElementTypePoints = 3,
};

struct TVXMeshElementBody {
    TVXEntityPart entity;
    RfTypeRef indexes;  // RfData or RfMutableData, retained, or null
    uint32_t primitiveCount;
    uint32_t type;
    uint32_t bytesPerIndex;
    uint8_t doubleSided;
    TVXMeshSource* primitiveNormals;  // retained; made on demand by the mesh
    TVXVector3 boundingBoxMin, boundingBoxMax;
    uint32_t holdCount;  // raised by each render engine that makes the element resident; never lowered
};
using TVXMeshElement = RfInstanceOf<TVXMeshElementBody>;

RfTypeID TVXMeshElementGetTypeID();
// An empty element of type triangles.
Ref<TVXMeshElement> VXTVX_MeshElementCreate();
// Sharing the index data, and with a copy of it. Both copy the width, count, type, double-sided
// flag and attributes; not the primitive normals, the box or the hold count.
Ref<TVXMeshElement> VXTVX_MeshElementCreateCopy(TVXMeshElement* element);
Ref<TVXMeshElement> VXTVX_MeshElementCreateDeepCopy(TVXMeshElement* element);

uint32_t TVXMeshElementGetType(TVXMeshElement* element);
void TVXMeshElementSetType(TVXMeshElement* element, uint32_t type);
uint32_t TVXMeshElementGetCount(TVXMeshElement* element);
void TVXMeshElementSetCount(TVXMeshElement* element, uint32_t count);
bool TVXMeshElementGetDoubleSided(TVXMeshElement* element);
void TVXMeshElementSetDoubleSided(TVXMeshElement* element, bool doubleSided);
TVXMeshSource* TVXMeshElementGetPrimitiveNormals(TVXMeshElement* element);
void TVXMeshElementSetPrimitiveNormals(TVXMeshElement* element, TVXMeshSource* normals);
// When the data differs from the element's, the width and the data are taken; the same data with
// another width changes nothing.
void VXTVX_MeshElementSetIndexes(TVXMeshElement* element, RfTypeRef data, uint32_t bytesPerIndex);
RfTypeRef VXTVX_MeshElementGetIndexes(TVXMeshElement* element, uint32_t* bytesPerIndex);
// 3, 1, 2, 1 by type; 0 for another type.
uint32_t VXTVX_MeshElementGetIndexCountPerPrimitive(TVXMeshElement* element);
// 3n, n + 2, 2n, n; another type logs "VXTVX_MeshElementGetIndexCount:primitive
// type not handled" and answers 0.
uint64_t VXTVX_MeshElementGetIndexCount(TVXMeshElement* element);
// The index at indices-per-primitive × primitive + vertex, read at the element's width.
uint32_t VXTVX_MeshElementGetIndex(TVXMeshElement* element, int64_t primitive, int64_t vertex);
// The index at a position of the index data, at the element's width; 0 past the end.
uint32_t TVXMeshElementGetIndexAtPosition(TVXMeshElement* element, uint64_t position);
// A new element of `count` primitives copied from primitive `first` on; null for a run outside the
// element ("VXTVX_MeshElementCreateSplittedElement: invalid range").
Ref<TVXMeshElement> VXTVX_MeshElementCreateSplittedElement(TVXMeshElement* element, int64_t first, int64_t count);
// A strip with 2-byte indices becomes a list of its triangles, every odd one turned to keep its
// facing and triangles with two equal corners dropped; any other element is left as it is.
bool TVXMeshElementConvertStripToTriangleList(TVXMeshElement* element);
// The largest index the element holds, and whether it holds any.
bool TVXMeshElementGetMaximumIndex(TVXMeshElement* element, uint32_t* maximum);
// The finalisation check of document indices: a width of 1, 2 or 4 and index data of at least the
// index count × width.
bool TVXMeshElementIndexesAreConsistent(TVXMeshElement* element);

// A walk over the primitives' indices.
struct TVXPrimitiveIndexesEnumerator {
    int64_t primitive;
    TVXMeshElement* element;  // retained
    uint64_t position;        // byte position in the index data
};
TVXPrimitiveIndexesEnumerator* TVXPrimitiveIndexesCreateEnumeratorForMeshElement(TVXMeshElement* element);
// True with the next primitive's indices (as many as its type has, up to 3); false once the
// primitive count is reached.
bool TVXPrimitiveIndexesEnumeratorNextPrimitiveIndexes(TVXPrimitiveIndexesEnumerator* enumerator, uint32_t indexes[3]);
uint32_t TVXPrimitiveIndexesEnumeratorPerPrimitiveVerticesCount(TVXPrimitiveIndexesEnumerator* enumerator);
void TVXPrimitiveIndexesDeleteEnumerator(TVXPrimitiveIndexesEnumerator* enumerator);
